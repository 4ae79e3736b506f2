import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { newRequest } from '../../model/model';
import type { Collection } from '../../model/types';
import { createRootStore } from '../../state/rootState';
import { mount, tick, unmountAll } from '../../test/render';
import { createLeakGuard, type LeakGuard } from './guard';
import { IGNORED_KEY } from './ignoreList';
import { useLeakCounts } from './leakCounts';

let ipc: IpcDouble;
let setCollections: (c: Collection[]) => void;

const folderBacked = (id: string, url: string, over: Partial<Collection> = {}): Collection => ({
  id, name: id, path: `/tmp/${id}`, requests: [newRequest({ id: `${id}-r`, url })], ...over,
});

function Counts({ guard, initial }: { guard: LeakGuard; initial: Collection[] }) {
  const [collections, set] = useState(initial);
  setCollections = set;
  return <output>{JSON.stringify(useLeakCounts(collections, guard))}</output>;
}

const shown = (m: { container: HTMLElement }) => JSON.parse(m.container.textContent!);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.removeItem(IGNORED_KEY);
  // One finding per "leak" in the first request's URL; "boom" fails the scan.
  ipc = installIpcDouble({
    leaks_scan_collection: (a) => {
      const url = (a.collection as Collection).requests[0]?.url ?? '';
      if (url.includes('boom')) return Promise.reject('scan failed');
      return url.split('leak').slice(1).map((_, i) => ({ id: `id${i}`, rule: 'jwt' }));
    },
  });
});
afterEach(() => {
  unmountAll();
  ipc.uninstall();
  vi.useRealTimers();
});

describe('leak counts', () => {
  it('scan folder-backed collections without a load error 700 ms after the last change', async () => {
    const guard = createLeakGuard(createRootStore());
    const m = mount(
      <Counts
        guard={guard}
        initial={[
          folderBacked('a', 'leak leak'),
          folderBacked('b', 'clean'),
          folderBacked('c', 'leak', { error: 'unreadable' }),
          { ...folderBacked('d', 'leak'), path: undefined },
          folderBacked('e', 'boom leak'),
        ]}
      />,
    );
    await tick(699);
    expect(ipc.callsOf('leaks_scan_collection')).toHaveLength(0);
    await tick(1);
    expect(shown(m)).toEqual({ a: 2 });
    expect(ipc.callsOf('leaks_scan_collection').map((c) => c.args.scope)).toEqual([{ kind: 'git' }, { kind: 'git' }, { kind: 'git' }]);
  });

  it('a change within the wait restarts it; an ignore counts again', async () => {
    const guard = createLeakGuard(createRootStore());
    const m = mount(<Counts guard={guard} initial={[folderBacked('a', 'leak')]} />);
    await tick(500);
    act(() => setCollections([folderBacked('a', 'leak leak leak')]));
    await tick(500);
    expect(ipc.callsOf('leaks_scan_collection')).toHaveLength(0);
    await tick(200);
    expect(shown(m)).toEqual({ a: 3 });
    act(() => guard.ignore('id0'));
    await tick(700);
    expect(shown(m)).toEqual({ a: 2 });
  });

  it('scan again only the collection that changed; an ignore recounts what the scans found', async () => {
    const guard = createLeakGuard(createRootStore());
    const a = folderBacked('a', 'leak leak');
    const b = folderBacked('b', 'leak');
    const m = mount(<Counts guard={guard} initial={[a, b]} />);
    await tick(700);
    expect(shown(m)).toEqual({ a: 2, b: 1 });
    expect(ipc.callsOf('leaks_scan_collection')).toHaveLength(2);

    const edited = { ...b, requests: [{ ...b.requests[0], url: 'leak leak leak' }] };
    act(() => setCollections([a, edited, { id: 'inline', name: 'Inline', requests: [] }]));
    await tick(700);
    expect(shown(m)).toEqual({ a: 2, b: 3 });
    expect(ipc.callsOf('leaks_scan_collection').slice(2).map((c) => (c.args.collection as Collection).id)).toEqual(['b']);

    act(() => guard.ignore('id1'));
    await tick(700);
    expect(shown(m)).toEqual({ a: 1, b: 2 });
    expect(ipc.callsOf('leaks_scan_collection')).toHaveLength(3);
  });
});
