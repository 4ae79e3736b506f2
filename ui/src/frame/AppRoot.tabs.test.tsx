// The root's tab and save flows against the command double, with hostile stored input.
import { fireEvent } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace, newRequest } from '../model/model';
import type { Collection, Workspace } from '../model/types';
import { DEFAULT_EDITOR_SIZE, SPLIT_KEY } from '../state/split';
import { mount, tick } from '../test/render';
import { AppRoot } from './AppRoot';
import { useRootSlate } from '../test/rootSlate';

let ipc: IpcDouble | undefined;
useRootSlate(() => {
  ipc?.uninstall();
  ipc = undefined;
});

const folder = (id: string, parentId: string | null, name = id) => ({ id, name, parentId, auth: { type: 'inherit' }, headers: [] });
// Folders in a cycle, an orphan and two folders and two requests sharing ids.
const tangled: Collection = {
  id: 'c',
  name: 'Tangled',
  folders: [folder('x', 'y'), folder('y', 'x'), folder('o', 'gone'), folder('d', null, 'D1'), folder('d', null, 'D2'), folder('k', 'd', 'Kid')],
  requests: [newRequest({ id: 'r', name: 'In cycle', folderId: 'x' }), newRequest({ id: 'r', name: 'Twin', folderId: 'o' })],
};

/** SAVED, a save's workspace, with what came as {id, unchanged} taken from the save before (BEFORE), as the core does. */
function madeWhole(saved: Workspace, before: Workspace | null): Workspace {
  const unchanged = (x: unknown) => (x as { unchanged?: boolean }).unchanged === true;
  const collections = saved.collections.map((c) => {
    const old = before?.collections.find((o) => o.id === c.id);
    if (unchanged(c)) return old!;
    return { ...c, requests: c.requests.map((r) => (unchanged(r) ? old!.requests.find((o) => o.id === r.id)! : r)) };
  });
  return { ...saved, collections };
}

async function start(workspace: Partial<Workspace> = {}) {
  let saved: Workspace | null = null;
  let whole: Workspace | null = null;
  ipc = installIpcDouble({
    load_workspace: () => ({ ...defaultWorkspace(), ...workspace }),
    save_workspace: (args) => ((saved = args.workspace as Workspace), (whole = madeWhole(saved, whole)), null),
    import_curl: (args) => (String(args.command).includes('bad') ? Promise.reject("curl: unknown option '--bad'") : newRequest({ url: 'https://from.curl/x' })),
    // Ctrl+S over the disk banner asks before it writes over the disk's version: the user says yes.
    dialog_message: () => true,
  });
  const view = mount(<AppRoot />);
  await tick(0);
  const $ = (sel: string) => view.container.querySelector<HTMLElement>(sel);
  const $$ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
  const click = (el: Element | null) => act(() => void fireEvent.click(el!));
  const labels = () => $$('.tab .tab-title').map((e) => e.textContent);
  const typeUrl = async (text: string) => {
    const field = $('[aria-label="URL"]') as HTMLInputElement;
    field.value = text;
    act(() => void fireEvent.input(field));
    await tick(0);
  };
  const field = (label: string) =>
    $$('.save-dialog label').find((l) => l.firstElementChild!.textContent === label)?.querySelector<HTMLInputElement & HTMLSelectElement>('input, select') ?? null;
  return { ...view, $, $$, click, labels, typeUrl, field, saved: () => saved, whole: () => whole };
}

describe('tabs in the root', () => {
  it('opens, renames, duplicates and closes tabs, always keeping one', async () => {
    const ui = await start();
    expect(ui.labels()).toEqual(['Untitled request']);
    ui.click(ui.$('button[title="New tab (Ctrl/⌘+T)"]'));
    await ui.typeUrl('https://h/a/b/c?q=1');
    expect(ui.labels()).toEqual(['Untitled request', '…/b/c']);
    act(() => void fireEvent.contextMenu(ui.$$('.tab')[1]));
    ui.click(ui.$$('.menu-item').find((b) => b.textContent === 'Duplicate')!);
    expect(ui.labels()).toEqual(['Untitled request', '…/b/c', '…/b/c']);
    expect(ui.$$('.tab').map((t) => t.className)).toEqual(['tab', 'tab dirty', 'tab active dirty']);
    // The two dirty tabs ask first; their edits are dropped.
    for (let i = 0; i < 3; i++) {
      ui.click(ui.$$('.tab button[aria-label="Close tab"]')[0]);
      const dropEdits = ui.$$('.close-confirm .modal-footer button').find((x) => x.textContent === "Don't save");
      if (dropEdits) ui.click(dropEdits);
      await tick(0);
    }
    expect(ui.labels()).toEqual(['Untitled request']);
  }, 20_000);

  it('Ctrl+T and the new-tab button put the keyboard in the new tab\'s URL field', async () => {
    const ui = await start();
    const key = (init: KeyboardEventInit) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));
    for (const open of [() => key({ key: 't', ctrlKey: true }), () => ui.click(ui.$('button[title="New tab (Ctrl/⌘+T)"]'))]) {
      (ui.$('.tab') as HTMLElement).focus();
      open();
      await tick(0);
      expect(document.activeElement).toBe(ui.$('[aria-label="URL"]'));
    }
    expect(ui.labels()).toHaveLength(3);
  });

  it('shows a failed curl paste as the tab error and fills the tab with a good one', async () => {
    const ui = await start();
    const field = ui.$('[aria-label="URL"]') as HTMLInputElement;
    const paste = (text: string) => {
      const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
      event.clipboardData = { getData: () => text };
      act(() => void field.dispatchEvent(event));
    };
    paste('curl --bad https://x');
    await tick(0);
    expect(ui.$('.error-box pre')!.textContent).toBe("curl: unknown option '--bad'");
    expect(ipc!.callsOf('import_curl')).toEqual([{ cmd: 'import_curl', args: { command: 'curl --bad https://x' } }]);
    paste('curl https://from.curl/x');
    await tick(0);
    expect(ui.labels()).toEqual(['/x']);
    expect(ui.$('.error-box')).toBeNull();
  });
});

describe('saving from the root', () => {
  it('a workspace with folder cycles, orphans and repeated ids opens, labels and saves tabs', async () => {
    const ui = await start({ collections: [tangled] });
    await ui.typeUrl('https://h/one');
    ui.click(ui.$('button[title="Save (Ctrl/⌘+S)"]'));
    const options = [...ui.field('Folder')!.querySelectorAll('option')].map((o) => o.textContent);
    expect(options).toEqual(['(collection root)', 'D1', '\u00a0\u00a0Kid']);
    ui.field('Folder')!.value = 'k';
    act(() => void fireEvent.change(ui.field('Folder')!));
    ui.click(ui.$$('.modal-footer button').find((b) => b.textContent === 'Save')!);
    expect(ui.$('.modal')).toBeNull();
    // Shown unsaved until the core answers that it holds the request.
    expect(ui.$$('.tab')[0].className).toBe('tab active dirty');
    await tick(0);
    expect(ui.$$('.tab')[0].className).toBe('tab active');
    await tick(400);
    const requests = ui.saved()!.collections[0].requests;
    expect(requests.map((r) => [r.name, r.folderId])).toEqual([['In cycle', 'x'], ['Twin', 'o'], ['h/one', 'k']]);
  });

  it('Save of a tab whose stored request is gone opens the save dialog and keeps the edits', async () => {
    const ui = await start({ collections: [{ ...tangled, folders: [] }] });
    await ui.typeUrl('https://h/kept');
    ui.click(ui.$('button[title="Save (Ctrl/⌘+S)"]'));
    ui.click(ui.$$('.modal-footer button').find((b) => b.textContent === 'Save')!);
    await tick(400);
    // An agent replaces the collection without the request.
    act(() => ipc!.emit('mcp-change', { list: 'collections', item: { ...tangled, requests: [] } }));
    await ui.typeUrl('https://h/kept/more');
    ui.click(ui.$('button[title="Save (Ctrl/⌘+S)"]'));
    expect(ui.$('.save-dialog')).not.toBeNull();
    expect(ui.labels()).toEqual(['h/kept']);
    ui.click(ui.$$('.modal-footer button').find((b) => b.textContent === 'Save')!);
    await tick(400);
    expect(ui.saved()!.collections[0].requests.map((r) => r.url)).toEqual(['https://h/kept/more']);
  });
});

describe("an agent's edit beside the user's tabs", () => {
  const shop: Collection = {
    id: 's',
    name: 'Shop',
    requests: [newRequest({ id: 'r1', name: 'One', url: 'https://shop/one' }), newRequest({ id: 'r2', name: 'Two', url: 'https://shop/two' })],
  };
  const agentEdit = (url: string, base: unknown, seq = 1, more: object = {}) =>
    act(() => ipc!.emit('mcp-change', { list: 'requests', collection: 's', item: { ...(base as object), url, ...more }, base, folders: [], seq }));
  const open = async (ui: Awaited<ReturnType<typeof start>>, name: string) => {
    ui.click(ui.$$('.sidebar .tree-row .row-name').find((e) => e.textContent?.trim() === name)!.closest('.tree-row'));
    await tick(0);
  };
  const url = (ui: Awaited<ReturnType<typeof start>>) => (ui.$('[aria-label="URL"]') as HTMLInputElement).value;

  it('a tab holding a draft of the request keeps it, offers the choice, and Load disk version takes the agent\'s', async () => {
    const ui = await start({ collections: [shop] });
    await open(ui, 'One');
    await ui.typeUrl('https://shop/one-draft');
    agentEdit('https://agent/one', shop.requests[0]);
    expect(url(ui)).toBe('https://shop/one-draft');
    expect(ui.$('.disk-banner')).not.toBeNull();
    expect(ui.$$('.tab')[ui.$$('.tab').length - 1].className).toContain('dirty');
    ui.click(ui.$$('.disk-banner button').find((b) => b.textContent?.trim() === 'Load disk version')!);
    expect(url(ui)).toBe('https://agent/one');
    expect(ui.$('.disk-banner')).toBeNull();
  });

  it("a draft's save keeps the fields the agent changed and the user did not", async () => {
    const ui = await start({ collections: [shop] });
    await open(ui, 'One');
    await ui.typeUrl('https://shop/one-draft');
    agentEdit(shop.requests[0].url, shop.requests[0], 1, { name: "Agent's one" });
    expect(ui.$('.disk-banner')).not.toBeNull();
    expect(url(ui)).toBe('https://shop/one-draft');
    expect(ui.labels()).toContain("Agent's one");
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true })));
    await tick(400);
    expect(ui.whole()!.collections[0].requests.map((r) => [r.name, r.url])).toEqual([["Agent's one", 'https://shop/one-draft'], ['Two', 'https://shop/two']]);
  });

  it("the user's save that an agent's edit of the same request crossed shows unsaved, with the banner", async () => {
    const ui = await start({ collections: [shop] });
    await open(ui, 'One');
    await ui.typeUrl('https://shop/one-mine');
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true })));
    // The agent's edit was made on the request before the user's save reached the core.
    agentEdit('https://agent/one', shop.requests[0]);
    await tick(0);
    expect(url(ui)).toBe('https://shop/one-mine');
    expect(ui.$('.disk-banner')).not.toBeNull();
    expect(ui.$('.tab.active')!.className).toContain('dirty');
    await tick(400);
    expect(ui.whole()!.collections[0].requests.map((r) => r.url)).toEqual(['https://agent/one', 'https://shop/two']);
  });

  it("an agent's edit of another request leaves the user's saved one saved, and a clean tab takes the agent's", async () => {
    const ui = await start({ collections: [shop] });
    await open(ui, 'Two');
    await open(ui, 'One');
    await ui.typeUrl('https://shop/one-mine');
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true })));
    await tick(0);
    agentEdit('https://agent/two', shop.requests[1]);
    await tick(0);
    expect(ui.$('.disk-banner')).toBeNull();
    expect(ui.$$('.tab.dirty')).toEqual([]);
    await tick(400);
    expect(ui.whole()!.collections[0].requests.map((r) => r.url)).toEqual(['https://shop/one-mine', 'https://agent/two']);
    await open(ui, 'Two');
    expect(url(ui)).toBe('https://agent/two');
  });
});

describe('stored split', () => {
  it.each([
    ['95', DEFAULT_EDITOR_SIZE],
    ['not a number', DEFAULT_EDITOR_SIZE],
    ['30', '30%'],
  ])('a stored %s starts at %s', async (stored, size) => {
    localStorage.setItem(SPLIT_KEY, stored);
    const ui = await start();
    expect(ui.$('.work-split')!.style.getPropertyValue('--editor-size')).toBe(size);
  });

  it('moves by 5 with the arrow keys, resets to the default on double click and stores one decimal', async () => {
    const ui = await start();
    const handle = ui.$('[aria-label="Resize request and response"]')!;
    act(() => void fireEvent.keyDown(handle, { key: 'ArrowUp' }));
    expect(localStorage.getItem(SPLIT_KEY)).toBe('40.0');
    expect(handle.getAttribute('aria-valuenow')).toBe('40');
    act(() => void fireEvent.dblClick(handle));
    expect(localStorage.getItem(SPLIT_KEY)).toBe(null);
    expect(ui.$('.work-split')!.style.getPropertyValue('--editor-size')).toBe(DEFAULT_EDITOR_SIZE);
  });
});
