import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { ContractReport, ContractIssue } from '../../model/tab';
import { newRequest } from '../../model/model';
import type { Collection } from '../../model/types';
import { ContractTab } from './ContractTab';
import { DriftDialog } from './DriftDialog';
import { DriftBanner, EndpointList } from './parts';
import { ContractSettings } from './ContractSettings';
import { changeGroups, counted, driftMark, driftSummary, specPathFor, withNewRequests, type ContractStatus, type Drift } from './model';

afterEach(() => cleanup());

const ep = (method: string, path: string, summary?: string) => ({ method, path, ...(summary ? { summary } : {}) });
const drift = (over: Partial<Drift>): Drift => ({ from: 'Shop 1', to: 'Shop 2', added: [], removed: [], changes: [], breaking: 0, ...over });
const change = (method: string, path: string, message: string, breaking = false) => ({ method, path, message, breaking });
const issue = (over: Partial<ContractIssue>): ContractIssue => ({
  path: '$.id', kind: 'type', severity: 'error', expected: 'integer', actual: 'string', message: 'Expected integer, got string', count: 1, ...over,
});
const report = (issues: ContractIssue[], over: Partial<ContractReport> = {}): ContractReport => ({
  spec: 'Shop 1',
  operation: { method: 'GET', path: '/pets/{id}' },
  response: '200',
  bodyChecked: true,
  issues,
  errors: issues.filter((i) => i.severity === 'error').reduce((n, i) => n + i.count, 0),
  warnings: issues.filter((i) => i.severity === 'warning').reduce((n, i) => n + i.count, 0),
  infos: issues.filter((i) => i.severity === 'info').reduce((n, i) => n + i.count, 0),
  ...over,
});

describe('words', () => {
  it('counts words', () => {
    expect([counted(1, 'endpoint'), counted(2, 'endpoint'), counted(0, 'error')]).toEqual(['1 endpoint', '2 endpoints', '0 errors']);
  });
  it.each([
    [drift({ added: [ep('GET', '/a')], changes: [change('GET', '/b', 'x'), change('GET', '/b', 'y')] }), '+1 endpoint · 2 changes'],
    [drift({ removed: [ep('GET', '/a')], breaking: 1 }), '−1 endpoint · 1 breaking change'],
    [drift({ changes: [change('GET', '/b', 'x', true)], breaking: 1 }), '1 breaking change'],
  ])('summarises a drift', (d, text) => expect(driftSummary(d)).toBe(text));
  it.each([
    [undefined, 'ok'],
    [{ status: null, error: 'boom', loading: false }, 'error'],
    [{ status: { drift: drift({ breaking: 2 }) } as ContractStatus, error: null, loading: false }, 'breaking'],
    [{ status: { drift: drift({}) } as ContractStatus, error: null, loading: false }, 'changed'],
    [{ status: { drift: null } as ContractStatus, error: null, loading: true }, 'ok'],
  ])('derives the drift flag', (state, mark) => expect(driftMark(state)).toBe(mark));
  it.each([
    ['/home/u/shop/specs/api.yaml', '/home/u/shop', 'specs/api.yaml'],
    ['/home/u/shop/specs/api.yaml', '/home/u/shop//', 'specs/api.yaml'],
    ['/home/u/shopping/api.yaml', '/home/u/shop', '/home/u/shopping/api.yaml'],
    ['C:\\shop\\api.json', 'C:\\shop\\', 'api.json'],
    ['/elsewhere/api.yaml', undefined, '/elsewhere/api.yaml'],
  ])('stores %s relative to %s', (chosen, folder, stored) => expect(specPathFor(chosen, folder)).toBe(stored));
  it('groups three changes of one operation as one entry', () => {
    const groups = changeGroups([change('GET', '/a', '1'), change('POST', '/a', '2'), change('GET', '/a', '3'), change('GET', '/a', '4')]);
    expect(groups.map((g) => `${g.method} ${g.path} ${g.changes.length}`)).toEqual(['GET /a 3', 'POST /a 1']);
  });
  it('adds requests in a new folder and keeps the existing ones', () => {
    let n = 0;
    const c: Collection = { id: 'c', name: 'C', requests: [newRequest({ id: 'r0', name: 'old' })], folders: [] };
    const out = withNewRequests(c, [newRequest({ id: 'imp', url: '{{baseUrl}}/a' })], () => `id${++n}`, '5/1/2026');
    expect(out.folders).toEqual([{ id: 'id1', name: 'From spec · 5/1/2026', parentId: null, auth: { type: 'inherit' }, headers: [] }]);
    expect(out.requests.map((r) => `${r.id} ${r.folderId ?? ''}`)).toEqual(['r0 ', 'id2 id1']);
    expect(withNewRequests(c, [], () => 'x', 'd')).toBe(c);
  });
});

describe('views', () => {
  it('styles the banner by breaking changes', () => {
    const { container, getByText } = render(<DriftBanner drift={drift({ removed: [ep('GET', '/a')], breaking: 1 })} onReview={() => {}} />);
    expect(container.querySelector('.contract-banner.warn')).not.toBeNull();
    expect(getByText('Spec changed')).toBeTruthy();
    expect(getByText('Review changes')).toBeTruthy();
  });
  it('cuts an endpoint list after its limit', () => {
    const list = Array.from({ length: 12 }, (_, i) => ep('GET', `/e${i}`));
    const { container, getByText } = render(<EndpointList endpoints={list} limit={8} />);
    expect(container.querySelectorAll('li').length).toBe(9);
    expect(getByText('and 4 more')).toBeTruthy();
  });
  it('shows the issues, errors first, with labels and counts', () => {
    const r = report([issue({ severity: 'warning', kind: 'header', path: '', expected: 'X-Rate', actual: 'missing', message: 'Required header X-Rate is missing' }), issue({ count: 3 })]);
    const { container, getByText } = render(<ContractTab result={{ report: r, error: null }} drift={null} onReviewDrift={() => {}} onSettings={() => {}} />);
    expect(getByText('Response breaks the contract')).toBeTruthy();
    expect(getByText('3 errors · 1 warning')).toBeTruthy();
    const rows = [...container.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      ['$.id', 'integer', 'string', 'Wrong type · 3×'],
      ['—', 'X-Rate', 'missing', 'Header'],
    ]);
    expect(getByText('response 200')).toBeTruthy();
  });
  it.each([
    [report([], { bodyChecked: true }), 'Status, content type and body follow the spec.'],
    [report([], { bodyChecked: false }), 'Status follows the spec. The spec has no JSON schema for this body.'],
    [report([issue({ severity: 'info', kind: 'undeclared' })]), 'Response has fields the spec does not declare'],
  ])('titles a report', (r, text) => {
    const { getByText } = render(<ContractTab result={{ report: r, error: null }} drift={null} onReviewDrift={() => {}} onSettings={() => {}} />);
    expect(getByText(text)).toBeTruthy();
  });
  it('shows a failed check and a running one', () => {
    let settings = 0;
    const failed = render(<ContractTab result={{ report: null, error: 'no spec set' }} drift={null} onReviewDrift={() => {}} onSettings={() => settings++} />);
    fireEvent.click(failed.getByText('Spec settings…'));
    expect(settings).toBe(1);
    cleanup();
    const running = render(<ContractTab result={{ report: null, error: null }} drift={null} onReviewDrift={() => {}} onSettings={() => {}} />);
    expect(running.getByText(/Checking against the spec/)).toBeTruthy();
  });
  it('lists the drift and marks it as seen', async () => {
    const status: ContractStatus = {
      spec: 'Shop 2', endpoints: 3, acceptedAtMs: 0,
      uncovered: [ep('PUT', '/pets/{id}')],
      drift: drift({ added: [ep('PUT', '/pets/{id}')], removed: [ep('DELETE', '/pets/{petId}')], changes: [change('GET', '/pets', 'Response 200 removed', true), change('GET', '/pets', 'New optional parameter query q')], breaking: 2 }),
      affected: [{ requestId: 'r1', name: 'List', method: 'GET', path: '/pets', removed: false, breaking: true }],
    };
    const added: unknown[] = [];
    const opened: string[] = [];
    let accepted = 0;
    const view = render(
      <DriftDialog collectionName="Shop" status={status} onClose={() => {}} onAccept={async () => void accepted++}
        onAddRequests={async (e) => void added.push(...e)} onOpenRequest={(id) => opened.push(id)} />,
    );
    expect(view.getByText('Spec changes · Shop')).toBeTruthy();
    expect(view.getByText('Compared with the copy seen earlier.')).toBeTruthy();
    expect(view.getByText('2 breaking changes')).toBeTruthy();
    expect(view.getByText('Changed endpoints (1)')).toBeTruthy();
    expect(view.getByText('Requests to review (1)')).toBeTruthy();
    fireEvent.click(view.getByText('List'));
    expect(opened).toEqual(['r1']);
    fireEvent.click(view.getByText('Add 1 new request'));
    await view.findByText('Added');
    expect(added).toEqual([ep('PUT', '/pets/{id}')]);
    fireEvent.click(view.getByText('Mark as seen'));
    await Promise.resolve();
    expect(accepted).toBe(1);
  });
  it('says when nothing changed', () => {
    const status = { spec: 'S', endpoints: 0, uncovered: [], drift: null, affected: [], acceptedAtMs: 5 } as ContractStatus;
    const view = render(<DriftDialog collectionName="C" status={status} onClose={() => {}} onAccept={async () => {}} onAddRequests={async () => {}} onOpenRequest={() => {}} />);
    expect(view.getByText('The spec has not changed since you last looked.')).toBeTruthy();
  });
  it('commits the spec field on Enter only when it changed, and shows the figures', () => {
    const changes: string[] = [];
    const status = { spec: 'Shop 1', endpoints: 12, uncovered: Array.from({ length: 12 }, (_, i) => ep('GET', `/e${i}`)), drift: null, affected: [], acceptedAtMs: 1 } as ContractStatus;
    const view = render(
      <ContractSettings contract="openapi.json" folder="/shop" state={{ status, error: null, loading: false }} onChange={(c) => changes.push(c)}
        onRefresh={() => {}} onReviewDrift={() => {}} onAddRequests={async () => {}} />,
    );
    const input = view.getByPlaceholderText('openapi.yaml or https://api.example.com/openapi.json') as HTMLInputElement;
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.input(input, { target: { value: '  spec.yaml ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    // A typed absolute path inside the collection folder is saved relative to it.
    fireEvent.input(input, { target: { value: '/shop/specs/api.yaml' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(input.value).toBe('specs/api.yaml');
    expect(changes).toEqual(['spec.yaml', 'specs/api.yaml']);
    expect(view.getByText('Not covered yet (12)')).toBeTruthy();
    expect(view.getByText('Add 12 requests')).toBeTruthy();
    expect(view.getByText('and 4 more')).toBeTruthy();
    expect(view.getByText(/saved relative to it/)).toBeTruthy();
    expect(view.container.querySelector('.contract-settings p')!.textContent).toBe(
      'Every response of this collection is checked against this OpenAPI 3 or Swagger 2 spec (JSON or YAML). The collection runner and molvek run use it too: contract errors fail the request. A path inside the collection folder is saved relative to it.',
    );
    expect(view.container.querySelector('.contract-settings p code')!.textContent).toBe('molvek run');
  });
});
