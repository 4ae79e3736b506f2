import { describe, expect, it } from 'vitest';
import type { HttpResponse } from '../../model/response';
import { effectiveView, statusChip, statusClass, viewAfterChange, viewTabs, type ViewFacts, type ViewId } from './views';

const response = (extra: Partial<HttpResponse> = {}): HttpResponse => ({
  status: 200, statusText: 'OK', headers: [['content-type', 'application/json']], body: '{}', bodyIsBase64: false,
  sizeBytes: 2, timeMs: 5, finalUrl: 'http://h/', ...extra,
});

const facts = (extra: Partial<ViewFacts> = {}): ViewFacts => ({
  response: response(), tabular: true, streamText: false, checks: null, checksError: null, hasContract: false,
  contractReport: null, pinned: false, tableAvailable: true, suggestOffered: false, aiOffered: false, ...extra,
});

describe('statusClass', () => {
  it.each([
    [101, 'ok'], [200, 'ok'], [299, 'ok'], [300, 'redirect'], [304, 'redirect'], [399, 'redirect'], [404, 'fail'], [500, 'fail'],
  ])('%i is %s', (status, cls) => expect(statusClass(status)).toBe(cls));
});

describe('statusChip', () => {
  it.each<[string, Partial<HttpResponse>, { text: string; tone: string }]>([
    ['an HTTP answer by its HTTP status', {}, { text: '200 OK', tone: 'ok' }],
    ['a gRPC result that ended OK by its gRPC code', { statusText: 'OK', headers: [['content-type', 'application/grpc'], ['grpc-status', '0']] }, { text: '0 OK', tone: 'ok' }],
    ['a failed gRPC call by its gRPC code and name', { status: 400, statusText: 'INVALID_ARGUMENT', headers: [['grpc-status', '3'], ['grpc-message', 'bad id']] }, { text: '3 INVALID_ARGUMENT', tone: 'fail' }],
    ['a gRPC code that maps to an HTTP success is still a failure', { status: 200, statusText: 'CANCELLED', headers: [['grpc-status', '1']] }, { text: '1 CANCELLED', tone: 'fail' }],
  ])('%s', (_name, extra, chip) => expect(statusChip(response(extra))).toEqual(chip));
});

describe('view tabs', () => {
  const sse = { events: [{ event: 'message', data: 'a', comment: false, atMs: 1 }, { event: '', data: 'c', comment: true, atMs: 2 }], stopped: false };
  const hop = { method: 'GET', url: 'http://h/', requestHeaders: [], statusText: 'OK', responseHeaders: [], resolved: [], reused: false, timing: {} as never };
  it.each<[string, Partial<ViewFacts>, string[]]>([
    ['a plain JSON object', {}, ['Pretty', 'Table', 'Raw', 'Headers (1)']],
    ['a JSON scalar', { tabular: false }, ['Pretty', 'Raw', 'Headers (1)']],
    ['no table view placed', { tableAvailable: false }, ['Pretty', 'Raw', 'Headers (1)']],
    ['an event stream, comments not counted', { response: response({ sse }), tabular: false }, ['Events (1)', 'Pretty', 'Raw', 'Headers (1)']],
    ['a timeline with hops', { response: response({ timeline: { exchanges: [hop] } }), tabular: false }, ['Pretty', 'Raw', 'Headers (1)', 'Timeline']],
    ['a timeline without hops', { response: response({ timeline: { exchanges: [] } }), tabular: false }, ['Pretty', 'Raw', 'Headers (1)']],
    ['checks with assertions', { tabular: false, checks: { variables: {}, assertions: [{ assertion: { op: 'eq' }, passed: true, message: 'm' }, { assertion: { op: 'eq' }, passed: false, message: 'n' }] } },
      ['Pretty', 'Raw', 'Headers (1)', 'Tests 1/2']],
    ['checks that only set variables', { tabular: false, checks: { variables: { a: '1' }, assertions: [] } }, ['Pretty', 'Raw', 'Headers (1)', 'Vars']],
    ['checks that failed to run', { tabular: false, checksError: 'not built' }, ['Pretty', 'Raw', 'Headers (1)', 'Tests']],
    ['a contract with warnings, and a pin', { tabular: false, hasContract: true, pinned: true, contractReport: { errors: 0, warnings: 3 } as never },
      ['Pretty', 'Raw', 'Headers (1)', 'Contract · 3', 'Diff']],
  ])('%s', (_, f, labels) => expect(viewTabs(facts(f)).map((t) => t.label)).toEqual(labels));
});

describe('view selection', () => {
  const none = { responseChanged: false, pinnedChanged: false, streamTextChanged: false, hasSse: false, streamText: false, comparing: false };
  it.each<[string, ViewId, Partial<typeof none>, ViewId]>([
    ['a new plain response keeps Raw', 'raw', { responseChanged: true }, 'raw'],
    ['a stream with model text opens Text', 'pretty', { responseChanged: true, hasSse: true, streamText: true }, 'text'],
    ['another stream opens Events', 'raw', { responseChanged: true, hasSse: true }, 'events'],
    ['a plain response after a stream returns to Pretty', 'events', { responseChanged: true }, 'pretty'],
    ['sending again after pinning opens Diff', 'raw', { responseChanged: true, comparing: true }, 'diff'],
    ['Diff wins over the stream rule', 'pretty', { responseChanged: true, hasSse: true, comparing: true }, 'diff'],
    ['pinning the shown response itself changes nothing', 'raw', { pinnedChanged: true, comparing: false }, 'raw'],
    ['a tab whose pin differs from its response selects Diff', 'headers', { responseChanged: true, pinnedChanged: true, comparing: true }, 'diff'],
    ['nothing changed', 'headers', {}, 'headers'],
  ])('%s', (_, from, change, to) => expect(viewAfterChange(from, { ...none, ...change })).toBe(to));

  it.each<[ViewId, ViewId[], ViewId]>([
    ['table', ['pretty', 'raw'], 'pretty'],
    ['events', ['pretty'], 'pretty'],
    ['text', ['events', 'pretty'], 'events'],
    ['table', ['pretty', 'table'], 'table'],
    ['diff', ['pretty'], 'pretty'],
    ['tests', ['pretty'], 'pretty'],
    ['tests', ['pretty', 'tests'], 'tests'],
    // The Contract view chosen on an answer with a contract, then an answer without one.
    ['contract', ['pretty', 'table', 'raw', 'headers'], 'pretty'],
    ['contract', ['pretty', 'contract'], 'contract'],
    ['contract', ['events', 'pretty'], 'events'],
    ['ai', ['text', 'events', 'pretty'], 'text'],
  ])('selected %s with %j offered shows %s', (selected, ids, shown) =>
    expect(effectiveView(selected, ids.map((id) => ({ id, label: id })))).toBe(shown));
});
