// The send road through the root: Send and Ctrl+Enter, the protected confirmation's keys.
import { fireEvent } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace } from '../model/model';
import type { Workspace } from '../model/types';
import { mount, tick, unmountAll } from '../test/render';
import { AppRoot } from './AppRoot';

let ipc: IpcDouble | undefined;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  unmountAll();
  ipc?.uninstall();
  ipc = undefined;
  vi.useRealTimers();
});

const workspace: Workspace = {
  ...defaultWorkspace(),
  environments: [{ id: 'p', name: 'prod', variables: [{ key: 'host', value: 'prod.example' }], protected: true, color: 'red' }],
  activeEnvironmentId: 'p',
};

async function start() {
  ipc = installIpcDouble({
    load_workspace: () => workspace,
    save_workspace: () => null,
    send_streaming: () => ({ status: 200, statusText: 'OK', headers: [], body: 'hello', bodyIsBase64: false, sizeBytes: 5, timeMs: 1, finalUrl: 'http://prod.example/' }),
  });
  const view = mount(<AppRoot />);
  await tick(0);
  const $ = (sel: string) => document.querySelector<HTMLElement>(sel);
  const field = $('[aria-label="URL"]') as HTMLInputElement;
  field.value = 'http://{{host}}/x';
  act(() => void fireEvent.input(field));
  await tick(0);
  const key = (init: KeyboardEventInit) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));
  return { ...view, $, key };
}

describe('sending from the root', () => {
  it('Ctrl+Enter asks first; Escape answers no and nothing goes out', async () => {
    const ui = await start();
    ui.key({ key: 'Enter', ctrlKey: true });
    await tick(0);
    expect(ui.$('[aria-label="Send to a protected environment?"]')!.textContent).toContain('prod is marked as protected.GET http://prod.example/x');
    ui.key({ key: 'Escape' });
    await tick(0);
    expect(ui.$('[aria-modal="true"]')).toBeNull();
    expect(ipc!.callsOf('send_streaming')).toHaveLength(0);
  });

  it('Enter sends (taken before Ctrl+Enter could start a second send); the ticked box stops later questions', async () => {
    const ui = await start();
    act(() => (ui.$('.url-bar .btn-primary') as HTMLElement).click());
    await tick(0);
    act(() => void fireEvent.click(ui.$('.protected-confirm input[type="checkbox"]')!));
    ui.key({ key: 'Enter', ctrlKey: true });
    await tick(0);
    expect(ui.$('[aria-modal="true"]')).toBeNull();
    expect(ipc!.callsOf('send_streaming')).toHaveLength(1);
    expect(ui.$('.chip.status')!.textContent).toBe('200 OK');
    ui.key({ key: 'Enter', ctrlKey: true });
    await tick(0);
    expect(ui.$('[aria-modal="true"]')).toBeNull();
    expect(ipc!.callsOf('send_streaming')).toHaveLength(2);
  });
});
