import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { defaultWorkspace, newRequest } from '../../model/model';
import { newTab } from '../../model/tab';
import type { Collection } from '../../model/types';
import { createRootStore, type RootStore } from '../../state/rootState';
import type { LeakFinding, TextFinding } from './findings';
import { createLeakGuard, type GuardOptions, type LeakGuard } from './guard';
import { IGNORED_KEY } from './ignoreList';
import { LeakGuardHost } from './LeakGuardHost';

const KEY = `AKIA${'Q7RT2XKZ'.repeat(2)}`;
const MASKED = 'AKIAQ7…••••';
const SAVE: GuardOptions = { title: 'Before saving for git', when: 'in the request files you commit', continueLabel: 'Save anyway', fixLabel: 'Move to secrets and save' };

const awsFinding = (over: Partial<LeakFinding> = {}): LeakFinding => ({
  id: 'f1', rule: 'aws-access-key', label: 'AWS access key', severity: 'high', ownerKind: 'request', ownerId: 'r',
  ownerName: 'Upload', place: 'URL', field: { kind: 'url' }, masked: MASKED, value: KEY, ...over,
});
const textFinding: TextFinding = { id: 'f1', rule: 'aws-access-key', label: 'AWS access key', severity: 'high', masked: MASKED };

let ipc: IpcDouble;
let store: RootStore;
let guard: LeakGuard;

function setup(findings: (c: Collection) => LeakFinding[] | Promise<never>) {
  const request = newRequest({ id: 'r', name: 'Upload', url: `https://s3/?k=${KEY}` });
  const c: Collection = { id: 'c', name: 'Files', requests: [request], variables: [], path: '/tmp/files' };
  ipc = installIpcDouble({
    leaks_scan_collection: (a) => findings(a.collection as Collection),
    leaks_scan_text: () => [textFinding],
  });
  store = createRootStore();
  store.actions.loaded({ ...defaultWorkspace(), collections: [c] }, null);
  const tab = newTab(structuredClone(request), { collectionId: 'c', requestId: 'r' });
  store.actions.updateTabs(() => ({ tabs: [tab], activeId: tab.id }));
  guard = createLeakGuard(store);
  render(<Host />);
}

function Host() {
  const w = store.snapshot().workspace;
  return <LeakGuardHost guard={guard} collections={w?.collections ?? []} />;
}

const stored = () => store.peek().workspace!.collections[0];
/** Findings while the URL still holds the key. */
const whileLiteral = (c: Collection) => (c.requests[0].url.includes(KEY) ? [awsFinding()] : []);

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  ipc.uninstall();
  vi.restoreAllMocks();
});

describe('guardCollection', () => {
  it('answers the collection at once when nothing would leak', async () => {
    setup(() => []);
    await expect(guard.guardCollection('c', { kind: 'git' }, SAVE)).resolves.toBe(stored());
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('answers nothing for a collection that is gone', async () => {
    setup(whileLiteral);
    await expect(guard.guardCollection('gone', { kind: 'git' }, SAVE)).resolves.toBeNull();
    expect(ipc.callsOf('leaks_scan_collection')).toHaveLength(0);
  });

  it('shows the findings masked, never the value, and passes the scope', async () => {
    setup(whileLiteral);
    const answer = guard.guardCollection('c', { kind: 'docs', hideSecrets: true, includeExamples: false }, SAVE);
    await screen.findByRole('dialog');
    expect(ipc.callsOf('leaks_scan_collection')[0].args.scope).toEqual({ kind: 'docs', hideSecrets: true, includeExamples: false });
    expect(document.body.textContent).toContain('1 secret would leak in the request files you commit. 1 looks like a live credential.');
    expect(document.body.textContent).toContain(MASKED);
    expect(document.body.textContent).not.toContain(KEY);
    expect(document.body.textContent).toContain('The request keeps working: {{secret:aws_access_key}} is a collection variable named secret:aws_access_key. A teammate who clones the folder sees it as missing and fills in their own.');
    expect(document.body.textContent).toContain('Moved values go to the folder’s .env, which git ignores.');
    fireEvent.click(screen.getByText('Cancel'));
    await expect(answer).resolves.toBeNull();
    expect(stored().requests[0].url).toContain(KEY);
  });

  it('a move by hand changes the workspace and the clean tab, rescans, and continue saves that', async () => {
    setup(whileLiteral);
    const answer = guard.guardCollection('c', { kind: 'git' }, SAVE);
    fireEvent.click(await screen.findByText('Move to secret'));
    await screen.findByText(/No secrets left that would leak in the request files you commit\./);
    expect(ipc.callsOf('leaks_scan_collection')).toHaveLength(2);
    expect(stored().requests[0].url).toBe('https://s3/?k={{secret:aws_access_key}}');
    expect(stored().variables).toEqual([{ key: 'secret:aws_access_key', value: KEY, enabled: true }]);
    expect(store.peek().tabs[0].request.url).toBe('https://s3/?k={{secret:aws_access_key}}');
    fireEvent.click(screen.getByText('Save anyway'));
    const out = await answer;
    expect(out?.requests[0].url).toBe('https://s3/?k={{secret:aws_access_key}}');
  });

  it('the fix button moves every finding shown and answers that collection', async () => {
    setup(whileLiteral);
    const answer = guard.guardCollection('c', { kind: 'git' }, SAVE);
    fireEvent.click(await screen.findByText('Move to secrets and save'));
    const out = await answer;
    expect(out?.variables?.map((v) => v.key)).toEqual(['secret:aws_access_key']);
    expect(stored()).toBe(out);
  });

  it('a dirty tab keeps its own request when its stored one is rewritten', async () => {
    setup(whileLiteral);
    store.actions.updateTabs((s) => ({ ...s, tabs: s.tabs.map((t) => ({ ...t, dirty: true })) }));
    const answer = guard.guardCollection('c', { kind: 'git' }, SAVE);
    fireEvent.click(await screen.findByText('Move to secrets and save'));
    await answer;
    expect(store.peek().tabs[0].request.url).toContain(KEY);
  });

  it('a failed scan is not taken for a clean one: could not be checked, continue or cancel', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    setup(() => Promise.reject('argument collection: expected an object'));
    const answer = guard.guardCollection('c', { kind: 'git' }, SAVE);
    await screen.findByText('“Files” could not be checked for secrets that would leak in the request files you commit.');
    screen.getByText('argument collection: expected an object');
    expect(log).toHaveBeenCalledWith('leak scan failed', 'argument collection: expected an object');
    fireEvent.click(screen.getByText('Save anyway'));
    await expect(answer).resolves.toBe(stored());

    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const again = guard.guardCollection('c', { kind: 'git' }, SAVE);
    fireEvent.click(await screen.findByTitle('Close (Esc)'));
    await expect(again).resolves.toBeNull();
  });

  it('the review opens without findings and offers only Close', async () => {
    setup(() => []);
    const answer = guard.guardCollection('c', { kind: 'git' }, { title: 'Secrets in this collection', when: 'in your next commit', always: true });
    await screen.findByText('No secrets left that would leak in your next commit.');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['', 'Close']);
    fireEvent.click(screen.getByText('Close'));
    await expect(answer).resolves.toBeNull();
  });

  it('ignoring a value stores its id, bumps the counter and silences it in the next scan', async () => {
    setup(whileLiteral);
    const answer = guard.guardCollection('c', { kind: 'git' }, SAVE);
    fireEvent.click(await screen.findByTitle('Not a secret: don’t warn about this value again'));
    await screen.findByText(/No secrets left/);
    expect(JSON.parse(localStorage.getItem(IGNORED_KEY)!)).toEqual(['f1']);
    expect(guard.ignores.get()).toBe(1);
    fireEvent.click(screen.getByText('Save anyway'));
    await answer;
    await expect(guard.guardCollection('c', { kind: 'git' }, SAVE)).resolves.toBe(stored());
  });
});

describe('guardText', () => {
  it('continues only on the continue button; text findings cannot be moved', async () => {
    setup(() => []);
    const copy = guard.guardText('curl -H x', { title: 'Copy as cURL', when: 'in the copied command', continueLabel: 'Copy anyway' });
    await screen.findByText('Generated code');
    expect(screen.queryByText('Move to secret')).toBeNull();
    screen.getByText('Generated code always carries the values. Paste it only where you trust.');
    fireEvent.click(screen.getByText('Copy anyway'));
    await expect(copy).resolves.toBe(true);

    const again = guard.guardText('curl -H x', { title: 'Copy as cURL', when: 'in the copied command', continueLabel: 'Copy anyway' });
    fireEvent.click(await screen.findByText('Cancel'));
    await expect(again).resolves.toBe(false);
  });

  it('answers true at once for a clean text, and asks when the scan fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setup(() => []);
    ipc.handle('leaks_scan_text', () => []);
    await expect(guard.guardText('plain', { title: 'T', when: 'in it', continueLabel: 'Go' })).resolves.toBe(true);
    ipc.handle('leaks_scan_text', () => Promise.reject('scanner gone'));
    const failed = guard.guardText('plain', { title: 'T', when: 'in it', continueLabel: 'Go' });
    await screen.findByText('This text could not be checked for secrets that would leak in it.');
    fireEvent.click(screen.getByText('Go'));
    await expect(failed).resolves.toBe(true);
  });
});

