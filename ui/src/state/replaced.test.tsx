// An answer replaced by the next send in the same tab is reachable from nothing the page keeps:
// not the store, the request log, the history, nor the response pane that showed it.
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { ResponseViewer } from '../features/response-viewer';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace, newRequest } from '../model/model';
import type { HttpResponse } from '../model/response';
import { mount, unmountAll } from '../test/render';
import { createConfirmer } from './confirm';
import { createRequestLog } from './requestLog';
import { createRootStore } from './rootState';
import { createSendFlow } from './send';

setFlagsFromString('--expose-gc');
const collect = runInNewContext('gc') as () => void;

let ipc: IpcDouble | undefined;
afterEach(() => {
  unmountAll();
  ipc?.uninstall();
  ipc = undefined;
});

/** An answer whose body names its send, so a copy of it can be told from the next one's. */
const answer = (n: number): HttpResponse => {
  const body = JSON.stringify({ send: `send-${n}`, items: Array.from({ length: 200 }, (_, i) => ({ i })) });
  return { status: 200, statusText: 'OK', headers: [['content-type', 'application/json']], body, bodyIsBase64: false, sizeBytes: body.length, timeMs: 1, finalUrl: 'http://h/' };
};

/** Every string anywhere under `root` (own properties, arrays, maps and sets). */
function stringsUnder(root: unknown): string[] {
  const out: string[] = [];
  const seen = new Set<object>();
  const walk = (v: unknown) => {
    if (typeof v === 'string') out.push(v);
    if (!v || typeof v !== 'object' || seen.has(v)) return;
    seen.add(v);
    const values = v instanceof Map ? [...v.keys(), ...v.values()] : v instanceof Set ? [...v] : Object.values(v);
    values.forEach(walk);
  };
  walk(root);
  return out;
}

/** A full collection once the current job's strong hold on new WeakRef targets has ended. */
async function collected(ref: WeakRef<object>): Promise<boolean> {
  for (let round = 0; round < 5 && ref.deref() !== undefined; round += 1) {
    await new Promise((resolve) => setImmediate(resolve));
    collect();
  }
  return ref.deref() === undefined;
}

describe('a replaced answer', () => {
  it('is no longer reachable from the page once the next answer shows in its tab', async () => {
    let sends = 0;
    let first: WeakRef<HttpResponse> | undefined;
    ipc = installIpcDouble({
      send_streaming: () => {
        sends += 1;
        const r = answer(sends);
        if (sends === 1) first = new WeakRef(r);
        return r;
      },
    });
    const store = createRootStore();
    store.actions.loaded(defaultWorkspace(), null);
    const tabId = store.peek().activeTabId;
    store.actions.updateTab(tabId, { request: newRequest({ name: 'r', url: 'http://h/' }) });
    const log = createRequestLog();
    const flow = createSendFlow({ store, log, confirmer: createConfirmer() });
    const shown = () => store.peek().tabs.find((t) => t.id === tabId)!.response;
    const pane = mount(<ResponseViewer response={shown()} />);
    const show = () => act(() => render(<ResponseViewer response={shown()} />, pane.container));

    await flow.send();
    show();
    expect(pane.container.textContent).toContain('send-1');
    await flow.send();
    show();
    expect(pane.container.textContent).toContain('send-2');

    expect(shown()?.body).toContain('send-2');
    const kept = stringsUnder({ state: store.peek(), log: log.store.get(), sendIds: store.sendIds, compares: store.compares });
    expect(kept.filter((s) => s.includes('send-1'))).toEqual([]);
    expect(await collected(first!)).toBe(true);
  });
});
