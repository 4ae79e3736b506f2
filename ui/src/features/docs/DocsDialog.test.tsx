import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { Collection, Environment, SendOptions } from '../../model/types';
import { mount, tick, unmountAll } from '../../test/render';
import { DocsDialog } from './DocsDialog';

const collection = (id: string, name: string): Collection => ({ id, name, requests: [], folders: [] }) as unknown as Collection;
const envs: Environment[] = [{ id: 'e1', name: 'Staging', variables: [{ key: 'baseUrl', value: 'https://s.test', enabled: true }] }];

let ipc: IpcDouble;
beforeEach(() => {
  vi.useFakeTimers();
  ipc = installIpcDouble({
    docs_html: (a) => `<p>${(a.collection as Collection).name}</p>`,
    dialog_save: () => '/tmp/x-docs.html',
    write_text_file: () => null,
  });
});
afterEach(() => {
  unmountAll();
  ipc.uninstall();
  vi.useRealTimers();
});

function open(checkLeaks: (id: string) => Promise<Collection | null> = vi.fn(async (id: string) => collection(id, 'Orders API (version 2)'))) {
  return mount(
    <DocsDialog
      collections={[collection('c1', 'Orders API (version 2)'), collection('c2', 'Other')]}
      initialCollectionId="c1"
      environments={envs}
      activeEnvironmentId={null}
      onEditIntro={() => {}}
      checkLeaks={checkLeaks}
      onClose={() => {}}
    />,
  );
}

describe('DocsDialog', () => {
  it('renders the preview once, 120 ms after the last change', async () => {
    const { container } = open();
    await tick(119);
    expect(ipc.callsOf('docs_html')).toHaveLength(0);
    await tick(1);
    expect(ipc.callsOf('docs_html')).toHaveLength(1);
    const env = container.querySelectorAll('select')[1] as HTMLSelectElement;
    act(() => {
      env.value = 'e1';
      env.dispatchEvent(new Event('change'));
    });
    await tick(60);
    act(() => (container.querySelector('[aria-label="Hide secrets"]') as HTMLElement).click());
    await tick(119);
    expect(ipc.callsOf('docs_html')).toHaveLength(1);
    await tick(1);
    const calls = ipc.callsOf('docs_html');
    expect(calls).toHaveLength(2);
    const options = calls[1].args.options as Record<string, unknown>;
    expect(options.hideSecrets).toBe(false);
    expect(options.variables).toEqual(envs[0].variables);
    const frame = container.querySelector('iframe[title="Docs preview"]') as HTMLIFrameElement;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
  });

  it('makes the page under the send settings it is given', async () => {
    const sendOptions = { followRedirects: false, timeoutMs: 1500 } as unknown as SendOptions;
    mount(
      <DocsDialog
        collections={[collection('c1', 'Orders')]}
        initialCollectionId="c1"
        environments={envs}
        activeEnvironmentId={null}
        sendOptions={sendOptions}
        onEditIntro={() => {}}
        checkLeaks={async () => null}
        onClose={() => {}}
      />,
    );
    await tick(120);
    expect(ipc.callsOf('docs_html')[0].args.sendOptions).toEqual(sendOptions);
  });

  it('saves nothing and opens no save dialog when the leak guard cancels', async () => {
    const checkLeaks = vi.fn(async (_id: string): Promise<Collection | null> => null);
    const { container } = open(checkLeaks);
    await tick(120);
    act(() => (container.querySelector('.btn-primary') as HTMLElement).click());
    await tick(0);
    expect(checkLeaks).toHaveBeenCalledWith('c1', { kind: 'docs', hideSecrets: true, includeExamples: true });
    expect(ipc.callsOf('dialog_save')).toHaveLength(0);
    expect(ipc.callsOf('write_text_file')).toHaveLength(0);
    // The refused Save says why.
    expect(container.querySelector('.docs-status')!.textContent).toBe('Not saved: the leak check was cancelled.');
  });

  it('renders a collection changed by the guard again, offers the file name and writes the page', async () => {
    const { container } = open();
    await tick(120);
    act(() => (container.querySelector('.btn-primary') as HTMLElement).click());
    await tick(0);
    expect(ipc.callsOf('docs_html')).toHaveLength(2);
    expect(ipc.callsOf('dialog_save')[0].args.defaultPath).toBe('Orders-API-version-2-docs.html');
    expect(ipc.callsOf('write_text_file')[0].args).toEqual({ path: '/tmp/x-docs.html', text: '<p>Orders API (version 2)</p>', shared: true });
    expect(container.querySelector('.docs-status')!.textContent).toBe('✓ Saved /tmp/x-docs.html');
  });
});
