// Closing dirty tabs and quitting with them asks first; a blank tab closes without a word.
import { fireEvent } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace, newRequest } from '../model/model';
import type { Collection, Workspace } from '../model/types';
import { mount, tick } from '../test/render';
import { AppRoot } from './AppRoot';
import { useRootSlate } from '../test/rootSlate';

let ipc: IpcDouble | undefined;
useRootSlate(() => {
  ipc?.uninstall();
  ipc = undefined;
});

const stored: Collection = {
  id: 'c',
  name: 'Shop',
  folders: [],
  requests: [newRequest({ id: 'r', name: 'Orders', url: 'https://h/orders' })],
};

/** The program on `stored`; with HOLD, the core answers a save only once `release` is called. */
async function start(hold = false) {
  let saved: Workspace | null = null;
  const held: (() => void)[] = [];
  ipc = installIpcDouble({
    load_workspace: () => ({ ...defaultWorkspace(), collections: [stored] }),
    save_workspace: (args) => {
      saved = args.workspace as Workspace;
      return hold ? new Promise((answer) => held.push(() => answer(null))) : null;
    },
  });
  const view = mount(<AppRoot />);
  await tick(0);
  const $ = (sel: string) => view.container.querySelector<HTMLElement>(sel);
  const $$ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
  const click = (el: Element | null | undefined) => act(() => void fireEvent.click(el!));
  const key = (init: KeyboardEventInit) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));
  const labels = () => $$('.tab .tab-title').map((e) => e.textContent);
  const typeUrl = async (text: string) => {
    const field = $('[aria-label="URL"]') as HTMLInputElement;
    field.value = text;
    act(() => void fireEvent.input(field));
    await tick(0);
  };
  const openStored = async () => {
    click($('.request-row'));
    await tick(0);
  };
  const dialog = () => $('.close-confirm');
  const answer = async (text: string) => {
    click($$('.close-confirm .modal-footer button').find((b) => b.textContent === text));
    await tick(0);
  };
  const storedUrl = () => saved?.collections[0].requests[0].url;
  const release = async () => {
    for (const answerSave of held.splice(0)) answerSave();
    await tick(0);
  };
  return { $, $$, click, key, labels, typeUrl, openStored, dialog, answer, storedUrl, release };
}

type Ui = Awaited<ReturnType<typeof start>>;
const ways: { name: string; close(ui: Ui): void }[] = [
  { name: 'close button', close: (ui) => ui.click(ui.$('.tab.active button[aria-label="Close tab"]')) },
  { name: 'middle click', close: (ui) => act(() => void fireEvent(ui.$('.tab.active')!, new MouseEvent('auxclick', { bubbles: true, button: 1 }))) },
  { name: 'Ctrl+W', close: (ui) => ui.key({ key: 'w', ctrlKey: true }) },
  {
    name: 'tab menu',
    close: (ui) => {
      act(() => void fireEvent.contextMenu(ui.$('.tab.active')!));
      ui.click(ui.$$('.menu-item').find((b) => b.textContent?.startsWith('Close') && !b.textContent.includes('other') && !b.textContent.includes('right')));
    },
  },
];

describe('closing a tab with unsaved edits', () => {
  for (const way of ways) {
    it(`${way.name}: Escape cancels, Enter saves and closes`, async () => {
      const ui = await start();
      await ui.openStored();
      await ui.typeUrl('https://h/orders/2');
      way.close(ui);
      expect(ui.dialog()?.textContent).toContain('Save the changes to "Orders" before closing?');
      ui.key({ key: 'Escape' });
      await tick(0);
      expect(ui.dialog()).toBeNull();
      expect(ui.labels()).toEqual(['Orders']);
      way.close(ui);
      ui.key({ key: 'Enter' });
      await tick(0);
      await tick(400);
      expect(ui.dialog()).toBeNull();
      expect(ui.labels()).toEqual(['Untitled request']);
      expect(ui.storedUrl()).toBe('https://h/orders/2');
    });
  }

  it("Don't save closes and leaves the stored request as it was; a blank tab closes without asking", async () => {
    const ui = await start();
    ui.click(ui.$('button[title="New tab (Ctrl/⌘+T)"]'));
    expect(ui.labels()).toEqual(['Untitled request', 'Untitled request']);
    ui.key({ key: 'w', ctrlKey: true });
    expect(ui.dialog()).toBeNull();
    expect(ui.labels()).toEqual(['Untitled request']);
    await ui.openStored();
    await ui.typeUrl('https://h/changed');
    ui.key({ key: 'w', ctrlKey: true });
    await ui.answer("Don't save");
    await tick(400);
    expect(ui.labels()).toEqual(['Untitled request']);
    expect(ui.storedUrl() ?? 'https://h/orders').toBe('https://h/orders');
  });

  it('Save on a never-saved tab opens the save dialog and keeps the tab', async () => {
    const ui = await start();
    await ui.typeUrl('https://h/new');
    ui.key({ key: 'w', ctrlKey: true });
    await ui.answer('Save');
    expect(ui.$('.save-dialog')).not.toBeNull();
    expect(ui.labels()).toEqual(['/new']);
  });

  it('close other tabs asks once for all dirty ones', async () => {
    const ui = await start();
    await ui.typeUrl('https://h/one');
    ui.click(ui.$('button[title="New tab (Ctrl/⌘+T)"]'));
    await ui.typeUrl('https://h/two');
    ui.click(ui.$('button[title="New tab (Ctrl/⌘+T)"]'));
    act(() => void fireEvent.contextMenu(ui.$('.tab.active')!));
    ui.click(ui.$$('.menu-item').find((b) => b.textContent?.startsWith('Close other tabs')));
    expect(ui.dialog()?.textContent).toContain('Save the changes to 2 tabs before closing?');
    await ui.answer("Don't save");
    expect(ui.labels()).toEqual(['Untitled request']);
  });
});

describe('quitting from the tray', () => {
  it('tells the core while edits are unsaved and asks once for all of them', async () => {
    const ui = await start();
    await ui.openStored();
    await ui.typeUrl('https://h/orders/1');
    ui.click(ui.$('button[title="New tab (Ctrl/⌘+T)"]'));
    await ui.typeUrl('https://h/other');
    act(() => ipc!.emit('quit-requested', {}));
    expect(ui.dialog()?.textContent).toContain('Save the changes to 2 tabs before quitting?');
    await ui.answer('Cancel');
    expect(ipc!.callsOf('tray_quit')).toHaveLength(0);
    act(() => ipc!.emit('quit-requested', {}));
    await ui.answer("Don't save");
    await tick(0);
    expect(ipc!.callsOf('tray_quit')).toHaveLength(1);
  });

  it('saves the kept edits before it quits, the quit waiting for the core', async () => {
    const ui = await start();
    await ui.openStored();
    await ui.typeUrl('https://h/orders/2');
    act(() => ipc!.emit('quit-requested', {}));
    await ui.answer('Save');
    await tick(0);
    const order = ipc!.calls.map((c) => c.cmd).filter((c) => c === 'save_workspace' || c === 'tray_quit');
    expect(order).toEqual(['save_workspace', 'tray_quit']);
    expect(ui.storedUrl()).toBe('https://h/orders/2');
  });

  const order = () => ipc!.calls.map((c) => c.cmd).filter((c) => c === 'save_workspace' || c === 'tray_quit');

  it('Ctrl+S sends at once and shows the tab saved only once the core answered; a second waits, and goes before the quit', async () => {
    const ui = await start(true);
    await ui.openStored();
    await ui.typeUrl('https://h/orders/2');
    ui.key({ key: 's', ctrlKey: true });
    await tick(0);
    expect(ipc!.callsOf('save_workspace')).toHaveLength(1);
    // A crash now would lose the edit: the tab says so.
    expect(ui.$('.tab.active')?.classList.contains('dirty')).toBe(true);
    expect(ui.$('.tab.active .tab-dot')).toBeTruthy();
    await ui.typeUrl('https://h/orders/3');
    ui.key({ key: 's', ctrlKey: true });
    await tick(0);
    expect(ipc!.callsOf('save_workspace')).toHaveLength(1); // after the save in flight has answered
    // Saved tabs ask nothing: the quit sends what waits and ends once the core answered both.
    act(() => ipc!.emit('quit-requested', {}));
    await tick(0);
    expect(ui.dialog()).toBeFalsy();
    expect(order()).toEqual(['save_workspace', 'save_workspace']);
    await ui.release();
    await tick(0);
    expect(order()).toEqual(['save_workspace', 'save_workspace', 'tray_quit']);
    expect(ui.storedUrl()).toBe('https://h/orders/3');
    expect(ui.$('.tab.active')?.classList.contains('dirty')).toBe(false);
  });

  it('a quit that cannot ask (a signal) waits for the save in flight and quits, leaving unsaved tabs unasked', async () => {
    const ui = await start(true);
    await ui.openStored();
    await ui.typeUrl('https://h/orders/4');
    ui.key({ key: 's', ctrlKey: true });
    await ui.typeUrl('https://h/orders/4/draft');
    await tick(0);
    expect(ipc!.callsOf('save_workspace')).toHaveLength(1);
    act(() => ipc!.emit('quit-requested', { ask: false }));
    await tick(0);
    expect(ui.dialog()).toBeFalsy();
    expect(order()).toEqual(['save_workspace']);
    await ui.release();
    expect(order()).toEqual(['save_workspace', 'tray_quit']);
    expect(ui.storedUrl()).toBe('https://h/orders/4');
  });

  it('Save places every never-saved tab through the Save dialog in turn, then quits', async () => {
    const ui = await start();
    await ui.openStored();
    await ui.typeUrl('https://h/orders/5');
    for (const url of ['https://h/draft/one', 'https://h/draft/two']) {
      ui.click(ui.$('button[title="New tab (Ctrl/⌘+T)"]'));
      await ui.typeUrl(url);
    }
    act(() => ipc!.emit('quit-requested', {}));
    await ui.answer('Save');
    for (const name of ['One', 'Two']) {
      const field = ui.$('.save-dialog input') as HTMLInputElement;
      expect(field, `no Save dialog for ${name}`).toBeTruthy();
      field.value = name;
      act(() => void fireEvent.input(field));
      ui.click(ui.$$('.save-dialog .modal-footer button').find((b) => b.textContent === 'Save'));
      await tick(0);
    }
    await tick(0);
    expect(ipc!.callsOf('tray_quit')).toHaveLength(1);
    expect(ui.$('.quit-problems')).toBeNull();
  });

  it('names the tab whose Save dialog was closed; "Stay" keeps the window, "Quit anyway" ends it', async () => {
    const ui = await start();
    await ui.typeUrl('https://h/draft/one');
    act(() => ipc!.emit('quit-requested', {}));
    await ui.answer('Save');
    ui.key({ key: 'Escape' });
    await tick(0);
    expect(ui.$('.quit-problems')?.textContent).toContain('/draft/one: it is in no collection yet, and the Save dialog was closed without saving it.');
    const problem = (text: string) => ui.click(ui.$$('.quit-problems .modal-footer button').find((b) => b.textContent === text));
    problem('Stay');
    await tick(0);
    expect(ui.$('.quit-problems')).toBeNull();
    expect(ipc!.callsOf('tray_quit')).toHaveLength(0);
    act(() => ipc!.emit('quit-requested', {}));
    await ui.answer('Save');
    ui.key({ key: 'Escape' });
    await tick(0);
    problem('Quit anyway');
    await tick(0);
    expect(ipc!.callsOf('tray_quit')).toHaveLength(1);
  });

  it('quits at once without unsaved edits', async () => {
    await start();
    act(() => ipc!.emit('quit-requested', {}));
    await tick(0);
    expect(ipc!.callsOf('tray_quit')).toHaveLength(1);
  });
});
