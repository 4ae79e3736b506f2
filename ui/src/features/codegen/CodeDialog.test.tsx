import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { HttpRequest, SendOptions } from '../../model/types';
import { mount, tick, unmountAll } from '../../test/render';
import { CodeDialog, leakWarning, TARGET_KEY } from './CodeDialog';

const request = { id: 'r', name: 'x', method: 'GET', url: 'https://x.test' } as unknown as HttpRequest;
const targets = [
  { id: 'curl', label: 'cURL', language: 'shell' },
  { id: 'python-requests', label: 'Python - requests', language: 'python' },
];

let ipc: IpcDouble;
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  ipc = installIpcDouble({
    code_targets: () => targets,
    generate_code: (a) => (a.target === 'python-requests' ? Promise.reject('invalid args `request`') : `code for ${a.target}`),
    leaks_scan_text: () => [],
    write_clipboard: () => null,
    clipboard_write_text: () => null,
  });
});
afterEach(() => {
  unmountAll();
  ipc.uninstall();
  vi.useRealTimers();
});

const open = () => mount(<CodeDialog request={request} variables={{}} collectionId="c1" onClose={() => {}} />);

describe('CodeDialog', () => {
  it('opens on curl, then on the target chosen last', async () => {
    let { container, unmount } = open();
    await tick(0);
    expect(container.querySelector('.code-target.active')!.textContent).toBe('cURL');
    expect(container.querySelector('pre.snippet')!.textContent).toBe('code for curl');
    expect(ipc.callsOf('generate_code')[0].args).toEqual({ request, variables: {}, target: 'curl', collectionId: 'c1' });
    act(() => (container.querySelector('[data-target="python-requests"]') as HTMLElement).click());
    await tick(0);
    // A failed call shows its text in place of the code.
    expect(container.querySelector('pre.snippet')!.textContent).toBe('invalid args `request`');
    expect(localStorage.getItem(TARGET_KEY)).toBe('python-requests');
    unmount();
    ({ container } = open());
    await tick(0);
    expect(container.querySelector('.code-target.active')!.textContent).toBe('Python - requests');
  });

  // A request a send refuses (a line break in a header, a file outside the collection folder)
  // shows the send's own message instead of code, asked with the collection's folder and options.
  it("shows the send's refusal in place of the code", async () => {
    const refusal = 'invalid header value for X-Inject: CR, LF and NUL are not allowed';
    ipc.handle('generate_code', () => Promise.reject({ message: refusal, timeline: null }));
    const options = { allowFilesOutsideCollection: false } as unknown as SendOptions;
    const { container } = mount(
      <CodeDialog request={request} variables={{}} collectionId="c1" collectionPath="/home/u/shop" options={options} onClose={() => {}} />,
    );
    await tick(0);
    expect(ipc.callsOf('generate_code')[0].args).toEqual({ request, variables: {}, target: 'curl', collectionId: 'c1', collectionPath: '/home/u/shop', options });
    const pre = container.querySelector('pre.snippet')!;
    expect(pre.textContent).toBe(refusal);
    expect(pre.className).toBe('code snippet code-refused');
    // Code again once the request is one a send takes.
    ipc.handle('generate_code', () => 'curl --request GET --url https://x.test');
    act(() => (container.querySelector('[data-target="python-requests"]') as HTMLElement).click());
    await tick(0);
    expect(container.querySelector('pre.snippet')!.className).toBe('code snippet');
  });

  it('warns about the secrets the code holds, without the ignored ones', async () => {
    localStorage.setItem('molvek.leakGuard.ignored', JSON.stringify(['ignored']));
    ipc.handle('leaks_scan_text', () => [
      { id: 'a', rule: 'github-token', label: 'GitHub token', severity: 'high', masked: 'ghp_…' },
      { id: 'b', rule: 'secret-header', label: 'Credential header', severity: 'medium', masked: '…' },
      { id: 'ignored', rule: 'jwt', label: 'JWT', severity: 'high', masked: '…' },
    ]);
    const { container } = open();
    await tick(0);
    const row = container.querySelector('.code-leak')!;
    expect(row.className).toBe('code-leak high');
    expect(row.textContent).toBe(' This code contains 2 secrets (GitHub token, Credential header). Use {{variables}} or paste it only where you trust.');
  });

  // A {{secret:…}} under a header name no rule calls secret was written into every sample unwarned.
  it('warns about a secret variable the code holds under a plain name', async () => {
    ipc.handle('generate_code', () => "curl -H 'X-Client: Zq8-saved-value' https://x.test");
    const variables = { 'secret:k': 'Zq8-saved-value', 'secret:short': 'ab', 'secret:unused': 'not-in-the-code', plain: 'Zq8-saved-value' };
    const { container } = mount(<CodeDialog request={request} variables={variables} collectionId="c1" onClose={() => {}} />);
    await tick(0);
    const row = container.querySelector('.code-leak')!;
    expect(row.className).toBe('code-leak high');
    expect(row.textContent).toBe(' This code contains a secret ({{secret:k}}). Use {{variables}} or paste it only where you trust.');
  });

  it('words one finding as a secret', () => {
    expect(leakWarning([{ id: 'a', label: 'JWT', severity: 'medium' }])).toBe(
      'This code contains a secret (JWT). Use {{variables}} or paste it only where you trust.',
    );
  });
});
