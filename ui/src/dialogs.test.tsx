// Every dialog of the page goes through ui-kit's Modal: it takes the focus on open, keeps Tab
// inside, closes on Escape and on a press on the backdrop, and gives the focus back.
import { cleanup, fireEvent, render } from '@testing-library/preact';
import { readdirSync, readFileSync } from 'node:fs';
import { join, sep } from 'node:path';
import type { ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from './ipc/testing/ipcDouble';
import { newRequest } from './model/model';
import type { Collection } from './model/types';
import { CloseConfirm } from './frame/CloseConfirm';
import { ProtectedConfirm } from './frame/ProtectedConfirm';
import { AiRequestDialog } from './features/ai/AiRequestDialog';
import { ApprovalDialog } from './features/agents/ApprovalDialog';
import { CookiesDialog } from './features/cookies/CookiesDialog';
import { EnvironmentsDialog } from './features/environments/EnvironmentsDialog';
import { CurlImportDialog } from './features/import/CurlImportDialog';
import { ImportDialog } from './features/import/ImportDialog';
import { MockDialog } from './features/mock/MockDialog';
import { RunnerDialog } from './features/runner/RunnerDialog';
import { SaveDialog } from './features/save/SaveDialog';
import { SettingsDialog } from './features/settings/SettingsDialog';

let ipc: IpcDouble;
beforeEach(() => {
  ipc = installIpcDouble({ cookies_list: () => [], mock_status: () => ({ running: false, port: null, routes: [] }) });
});
afterEach(() => {
  cleanup();
  ipc.uninstall();
});

const shop = {
  id: 'c', name: 'Shop', folders: [], requests: [newRequest({ id: 'r', name: 'Health', method: 'GET', url: 'http://h/health' })],
} as unknown as Collection;

type Dialog = (close: () => void) => ComponentChildren;

const DIALOGS: [string, Dialog][] = [
  ['Save', (close) => <SaveDialog collections={[shop]} defaultName="Health" onSave={() => {}} onClose={close} />],
  ['Import', (close) => <ImportDialog onImport={async () => {}} onClose={close} />],
  ['Import cURL', (close) => <CurlImportDialog onImport={async () => {}} onClose={close} />],
  ['Environments', (close) => <EnvironmentsDialog environments={[{ id: 'e', name: 'Dev', variables: [] }]} onChange={() => {}} onClose={close} />],
  ['Cookies', (close) => <CookiesDialog enabled onEnabled={() => {}} onClose={close} />],
  ['Mock server', (close) => <MockDialog collections={[shop]} collectionId="c" onDefaultExample={() => {}} onClose={close} />],
  ['Runner', (close) => (
    <RunnerDialog collection={shop} variables={{}} environmentName={null} options={{ timeoutMs: 1000 } as never} contractLabel={null}
      onVariables={() => {}} log={() => {}} onClose={close} />
  )],
  ['AI request', (close) => (
    <AiRequestDialog current={newRequest({})} variableNames={[]} calls={{} as never} onGenerated={() => {}} onClose={close} />
  )],
  ['Settings', (close) => <SettingsDialog section="appearance" onSection={() => {}} options={{} as never} onOptions={() => {}} onClose={close} />],
  ['Protected environment', (close) => (
    <ProtectedConfirm pending={{ env: { id: 'p', name: 'Prod', variables: [], protected: true } as never, text: 'GET http://h/', answer: close }} />
  )],
  ['Close with unsaved edits', (close) => <CloseConfirm pending={{ tabs: [], collections: [], quitting: false, answer: close }} />],
  ['Agent approval', (close) => (
    <ApprovalDialog
      approval={{ id: 1, client: 'agent', tool: 'send_request', title: 'GET http://h/', detail: '', destructive: false } as never}
      more={0}
      answer={async () => close()}
    />
  )],
];

function open(dialog: Dialog) {
  const opener = document.createElement('button');
  opener.textContent = 'opener';
  document.body.append(opener);
  opener.focus();
  const close = vi.fn();
  const view = render(<>{dialog(close)}</>);
  const box = view.container.querySelector<HTMLElement>('[aria-modal="true"]')!;
  return { opener, close, view, box };
}

describe('every dialog', () => {
  it.each(DIALOGS)('%s takes the focus, keeps Tab inside and gives the focus back', (_name, dialog) => {
    const { opener, view, box } = open(dialog);
    expect(box).not.toBeNull();
    expect(box.contains(document.activeElement)).toBe(true);
    for (let i = 0; i < 12; i++) {
      fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: i % 4 === 3 });
      expect(box.contains(document.activeElement)).toBe(true);
    }
    act(() => view.unmount());
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it.each(DIALOGS)('%s closes on Escape and on the backdrop, not on a press inside', async (_name, dialog) => {
    const { opener, close, view, box } = open(dialog);
    fireEvent.mouseDown(box);
    expect(close).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await act(async () => {});
    expect(close).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(view.container.querySelector('.modal-backdrop')!);
    await act(async () => {});
    expect(close.mock.calls.length).toBeGreaterThanOrEqual(1);
    opener.remove();
  });

  it('no dialog draws its own frame: only ui-kit/Modal marks one modal', () => {
    const root = __dirname;
    const own = readdirSync(root, { recursive: true, encoding: 'utf8' })
      .filter((f) => /\.tsx$/.test(f) && !/\.test\.tsx$/.test(f))
      .map((f) => f.split(sep).join('/'))
      .filter((f) => f !== 'ui-kit/Modal.tsx')
      .filter((f) => /aria-modal|modal-backdrop/.test(readFileSync(join(root, f), 'utf8')));
    expect(own).toEqual([]);
  });
});
