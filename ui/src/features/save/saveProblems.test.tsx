// What a save could not write is shown until a later save of it succeeds, with "Retry" and
// "Save elsewhere…"; quitting with it asks first.
import { fireEvent } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { SaveFailure } from '../../ipc/commands';
import { defaultWorkspace, newRequest } from '../../model/model';
import type { Collection, Workspace } from '../../model/types';
import { mount, tick } from '../../test/render';
import { useRootSlate } from '../../test/rootSlate';
import { AppRoot } from '../../frame/AppRoot';
import { afterFailedSave, afterSave, NO_PROBLEMS } from './saveProblems';

let ipc: IpcDouble | undefined;
useRootSlate(() => {
  ipc?.uninstall();
  ipc = undefined;
});

const folderBacked = (id: string, name: string, path: string, extra: Partial<Collection> = {}): Collection => ({
  id,
  name,
  path,
  folders: [],
  requests: [newRequest({ id: `${id}-r`, name: `${name} request`, url: `https://h/${id}` })],
  ...extra,
});
const failure = (c: Collection, error: string): SaveFailure => ({ id: c.id, name: c.name, path: c.path!, error });

describe('afterSave', () => {
  const a = folderBacked('a', 'Orders', '~/plain/inside');
  const b = folderBacked('b', 'Billing', '~/b');
  const broken = folderBacked('x', 'Unreadable', '~/x', { error: 'could not read' });
  const ws = (...collections: Collection[]): Workspace => ({ ...defaultWorkspace(), collections });
  const cases: { name: string; prev: SaveFailure[]; saved: Workspace; answer: unknown; want: string[] }[] = [
    { name: 'all written', prev: [], saved: ws(a, b), answer: null, want: [] },
    { name: 'one failed', prev: [], saved: ws(a, b), answer: { failed: [failure(a, 'Not a directory')] }, want: ['a'] },
    { name: 'a later good save clears it', prev: [failure(a, 'e')], saved: ws(a, b), answer: null, want: [] },
    { name: 'still failing: the newest reason', prev: [failure(a, 'old')], saved: ws(a), answer: { failed: [failure(a, 'new')] }, want: ['a'] },
    { name: 'a collection the save did not try keeps its mark', prev: [failure(broken, 'e')], saved: ws(broken), answer: null, want: ['x'] },
    { name: 'a removed collection loses its mark', prev: [failure(a, 'e')], saved: ws(b), answer: null, want: [] },
    { name: 'an unexpected answer is no failure', prev: [], saved: ws(a), answer: { failed: 'x' }, want: [] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const next = afterSave({ collections: c.prev, workspace: 'was' }, c.saved, c.answer);
      expect(next.collections.map((f) => f.id)).toEqual(c.want);
      expect(next.workspace).toBeNull();
    });
  }
  it('keeps the marks and names the error when the whole save failed', () => {
    const next = afterFailedSave({ ...NO_PROBLEMS, collections: [failure(a, 'e')] }, 'disk full');
    expect(next).toEqual({ collections: [failure(a, 'e')], workspace: 'disk full' });
  });
});

describe('the save banner in the page', () => {
  const orders = folderBacked('a', 'Orders', '~/plain/inside');
  const billing = folderBacked('b', 'Billing', '~/b');
  const error = '/home/u/plain/inside: Not a directory (os error 20)';

  async function start(answers: unknown[]) {
    const sent: Workspace[] = [];
    ipc = installIpcDouble({
      load_workspace: () => ({ ...defaultWorkspace(), collections: [orders, billing] }),
      save_workspace: (args) => {
        sent.push(args.workspace as Workspace);
        return answers.length > 1 ? answers.shift() : answers[0];
      },
      collection_folders_watch: () => null,
      collection_git_status: () => null,
    });
    const view = mount(<AppRoot />);
    await tick(0);
    const $ = (sel: string) => view.container.querySelector<HTMLElement>(sel);
    const $$ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
    const click = (el: Element | null | undefined) => act(() => void fireEvent.click(el!));
    const button = (text: string, within = '') => $$(`${within} button`).find((b) => b.textContent === text);
    const edit = async () => {
      click($$('.request-row').find((r) => r.textContent?.includes('Orders request')));
      await tick(0);
      const field = $('[aria-label="URL"]') as HTMLInputElement;
      field.value = 'https://h/a/mine';
      act(() => void fireEvent.input(field));
      act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true })));
      await tick(500);
    };
    return { $, $$, click, button, edit, sent };
  }

  it('names the collection and the error until a retry writes it', async () => {
    const ui = await start([{ failed: [failure(orders, error)] }, { failed: [failure(orders, error)] }, null]);
    const consoleLines = vi.spyOn(console, 'error').mockImplementation(() => {});
    await ui.edit();
    expect(consoleLines).toHaveBeenCalledWith('save failed', `“Orders” (~/plain/inside): ${error}`);
    consoleLines.mockRestore();
    expect(ui.sent.length).toBeGreaterThan(0);
    expect(ui.$$('.save-problem').map((e) => e.textContent)).toEqual([`Could not save “Orders”: ${error}RetrySave elsewhere…`]);

    // A retry that fails again keeps the banner; one that writes it clears it.
    const before = ui.sent.length;
    ui.click(ui.button('Retry', '.save-problem'));
    await tick(0);
    expect(ui.sent.length).toBe(before + 1);
    expect(ui.sent.at(-1)!.collections[0].requests[0].url).toBe('https://h/a/mine');
    expect(ui.$$('.save-problem')).toHaveLength(1);
    ui.click(ui.button('Retry', '.save-problem'));
    await tick(0);
    expect(ui.$$('.save-problem')).toHaveLength(0);
  });

  it('asks before quitting while a collection could not be saved', async () => {
    const ui = await start([{ failed: [failure(orders, error)] }]);
    await ui.edit();
    expect(ui.$$('.save-problem')).toHaveLength(1);
    act(() => ipc!.emit('quit-requested', {}));
    await tick(0);
    expect(ui.$('.close-confirm')?.textContent).toContain('“Orders” could not be saved; its newest changes are not on disk.');
    ui.click(ui.button('Save', '.close-confirm'));
    await tick(0);
    expect(ipc!.callsOf('tray_quit')).toHaveLength(0);
    // The try again fails too: the page says which collection and why, and offers to stay.
    expect(ui.$('.quit-problems')?.textContent).toContain(`“Orders”: could not be written: ${error}.`);
    ui.click(ui.button('Stay', '.quit-problems'));
    await tick(0);
    expect(ipc!.callsOf('tray_quit')).toHaveLength(0);
    act(() => ipc!.emit('quit-requested', {}));
    await tick(0);
    ui.click(ui.button("Don't save", '.close-confirm'));
    await tick(0);
    expect(ipc!.callsOf('tray_quit')).toHaveLength(1);
  });

  it('tells of a whole save that failed, and clears it once one succeeds', async () => {
    const ui = await start([null]);
    let fail = true;
    ipc!.handle('save_workspace', () => (fail ? Promise.reject('workspace.json: No space left on device (os error 28)') : null));
    await ui.edit();
    expect(ui.$('.save-problem')?.textContent).toContain('The workspace could not be saved: workspace.json: No space left on device (os error 28)');
    fail = false;
    ui.click(ui.button('Retry', '.save-problem'));
    await tick(0);
    expect(ui.$$('.save-problem')).toHaveLength(0);
  });
});
