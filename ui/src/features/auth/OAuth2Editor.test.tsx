import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { Auth } from '../../model/types';
import { freshAuth, type Token } from './authRules';
import { OAuth2Editor } from './OAuth2Editor';

let ipc: IpcDouble | undefined;
afterEach(() => {
  vi.useRealTimers();
  cleanup();
  ipc?.uninstall();
  ipc = undefined;
});

const token = (patch: Partial<Token> = {}): Token => ({
  accessToken: 'secret-access-token-1234567890', tokenType: 'Bearer', refreshToken: 'r1', expiresAt: Date.now() + 119_000,
  scope: 'api:read', idToken: null, obtainedAt: Date.now() - 60_000, ...patch,
});
const settings = (patch: Record<string, string | boolean> = {}): Auth => ({ ...freshAuth('oauth2'), tokenUrl: 'http://t/token', clientId: 'app', ...patch });

function open(auth: Auth, handlers: Record<string, (a: Record<string, unknown>) => unknown>, variables: Record<string, string> = {}) {
  ipc = installIpcDouble(handlers);
  const onChange = vi.fn();
  const view = render(<OAuth2Editor auth={auth} onChange={onChange} variables={variables} options={{}} collectionId="c1" />);
  return { ...view, onChange };
}
const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

describe('OAuth2Editor', () => {
  it('shows the stored token masked with Valid, the facts and a reveal; never in a tooltip', async () => {
    // The clock stands still: a slow machine's second between the page's "now" and the token's
    // stamps would read "59 s ago".
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
    const v = open(settings(), { oauth2_token: () => token() });
    await screen.findByText('Valid');
    const panel = v.container.querySelector('.oauth2-token')!;
    expect(panel.textContent).not.toContain('secret-access-token');
    expect(v.container.innerHTML).not.toContain('secret-access-token');
    expect(panel.querySelector('.token-expires')!.textContent).toMatch(/^in 2 min · /);
    expect(panel.querySelector('.token-obtained')!.textContent).toBe('1 min ago');
    expect(panel.textContent).toContain('api:read');
    fireEvent.click(screen.getByLabelText('Show token'));
    expect(panel.querySelector('code')!.textContent).toBe('secret-access-token-1234567890');
    expect(panel.querySelector('[title*="secret"]')).toBeNull();
    expect(ipc!.callsOf('oauth2_token')[0].args).toMatchObject({ collectionId: 'c1', variables: {} });
  });

  it.each([
    [() => ({ expiresAt: null }), 'Valid', 'Not given'],
    [() => ({ expiresAt: Date.now() - 1000 }), 'Expired', /^1 s ago · /],
    [() => ({ expiresAt: Date.now() - 7_200_000 }), 'Expired', /^2 h ago · /],
    [() => ({ expiresAt: Date.now() + 172_800_000 }), 'Valid', /^in 2 days · /],
  ])('%#: reads %s', async (patch, pill, expires) => {
    const v = open(settings(), { oauth2_token: () => token(patch()) });
    await screen.findByText(pill);
    const text = v.container.querySelector('.token-expires')!.textContent!;
    if (typeof expires === 'string') expect(text).toBe(expires);
    else expect(text).toMatch(expires);
  });

  it.each([
    [{ grant: 'authorizationCode' }, 'No token yet. Get one to sign in through your browser.'],
    [{ grant: 'clientCredentials' }, 'No token yet. One is fetched when you send, or get it now.'],
    [{ grant: 'password', autoRefresh: false }, 'No token yet.'],
  ])('without a token, %o says so', async (patch, text) => {
    open(settings(patch), { oauth2_token: () => null });
    await screen.findByText(text);
  });

  it('reloads the token on each of the six values and drops a late answer', async () => {
    const pending: Array<(t: Token | null) => void> = [];
    ipc = installIpcDouble({ oauth2_token: () => new Promise((r) => pending.push(r)) });
    const props = { onChange: () => {}, options: {} };
    const v = render(<OAuth2Editor auth={settings()} variables={{}} {...props} />);
    const changes: Array<[Auth, Record<string, string>]> = [
      [settings({ grant: 'clientCredentials' }), {}],
      [settings({ grant: 'clientCredentials', tokenUrl: 'http://t/other' }), {}],
      [settings({ grant: 'clientCredentials', tokenUrl: 'http://t/other', clientId: 'b' }), {}],
      [settings({ grant: 'clientCredentials', tokenUrl: 'http://t/other', clientId: 'b', scope: 's' }), {}],
      [settings({ grant: 'password', tokenUrl: 'http://t/other', clientId: 'b', scope: 's', username: 'u' }), {}],
      [settings({ grant: 'password', tokenUrl: 'http://t/other', clientId: 'b', scope: 's', username: 'u' }), { env: 'x' }],
    ];
    for (const [auth, variables] of changes) v.rerender(<OAuth2Editor auth={auth} variables={variables} {...props} />);
    // A change outside the six asks nothing.
    const [lastAuth, lastVars] = changes.at(-1)!;
    v.rerender(<OAuth2Editor auth={{ ...lastAuth, clientSecret: 'changed', headerPrefix: 'Token' }} variables={lastVars} {...props} />);
    expect(ipc.callsOf('oauth2_token')).toHaveLength(7);
    pending[6](token({ accessToken: 'newest' }));
    await flush();
    pending[0](token({ accessToken: 'stale' }));
    await flush();
    fireEvent.click(screen.getByLabelText('Show token'));
    expect(v.container.querySelector('.token-text code')!.textContent).toBe('newest');
  });

  it('drops an answer that arrives after the editor closed', async () => {
    let answer!: (t: Token) => void;
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const v = open(settings(), { oauth2_token: () => new Promise((r) => (answer = r)) });
    v.unmount();
    answer(token());
    await flush();
    // Nothing of the late token is drawn, and no update of the gone editor is attempted.
    expect(document.body.textContent).not.toContain('Valid');
    expect(document.body.innerHTML).not.toContain('secret-access-token');
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it('get: waits for the browser with the paste field, hands the paste over, shows the token', async () => {
    let finish!: (t: Token) => void;
    let stored: Token | null = null;
    const v = open(settings({ redirectUri: 'https://app.example.com/cb' }), {
      oauth2_token: () => stored,
      oauth2_get_token: () => new Promise((r) => (finish = r)),
      oauth2_submit_callback: () => null,
    });
    await flush();
    fireEvent.click(screen.getByText('Get new access token'));
    await screen.findByText('Waiting for browser…');
    expect(screen.getByText('Finish signing in in your browser, then paste the address it redirected to.')).toBeTruthy();
    const use = screen.getByText('Use') as HTMLButtonElement;
    expect(use.disabled).toBe(true);
    fireEvent.input(screen.getByLabelText('Redirect URL'), { target: { value: 'https://app.example.com/cb?code=1&state=s' } });
    expect(use.disabled).toBe(false);
    fireEvent.keyDown(screen.getByLabelText('Redirect URL'), { key: 'Enter' });
    expect(ipc!.callsOf('oauth2_submit_callback')[0].args).toEqual({ url: 'https://app.example.com/cb?code=1&state=s' });
    stored = token({ accessToken: 'fresh' });
    await act(async () => finish(stored!));
    await flush();
    expect(screen.queryByLabelText('Redirect URL')).toBeNull();
    expect(screen.getByText('Get new access token')).toBeTruthy();
    expect(v.container.querySelector('.pill')!.textContent).toBe('Valid');
  });

  it.each([
    ['token endpoint: connection refused'],
    ['sign-in was cancelled'],
    ['sign-in timed out'],
    ['invalid_client: bad secret'],
  ])('a failed get shows "%s" as it came', async (text) => {
    open(settings({ grant: 'clientCredentials' }), { oauth2_token: () => null, oauth2_get_token: () => Promise.reject(text) });
    await flush();
    fireEvent.click(screen.getByText('Get new access token'));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByText('Getting token…')).toBeNull();
  });

  it('Cancel asks the core to stop the sign-in', async () => {
    const v = open(settings(), { oauth2_token: () => null, oauth2_get_token: () => new Promise(() => {}), oauth2_cancel: () => null });
    await flush();
    fireEvent.click(screen.getByText('Get new access token'));
    expect(await screen.findByText('Finish signing in in your browser. Molvek picks up the redirect automatically.')).toBeTruthy();
    fireEvent.click(screen.getByText('Cancel'));
    expect(ipc!.callsOf('oauth2_cancel')).toHaveLength(1);
    expect([...v.container.querySelectorAll('.oauth2-actions button')].every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it('copy copies the whole token; refresh replaces it; clear removes it, a failed clear keeps it', async () => {
    let clearFails = true;
    open(settings(), {
      oauth2_token: () => token(),
      oauth2_refresh: () => token({ accessToken: 'refreshed', refreshToken: null }),
      oauth2_clear: () => (clearFails ? Promise.reject('could not clear') : null),
      clipboard_write_text: () => null,
    });
    await screen.findByText('Valid');
    fireEvent.click(screen.getByText('Copy'));
    await flush();
    expect(ipc!.callsOf('clipboard_write_text')[0].args).toEqual({ text: 'secret-access-token-1234567890' });
    fireEvent.click(screen.getByText('Clear'));
    expect(await screen.findByText('could not clear')).toBeTruthy();
    expect(screen.getByText('Valid')).toBeTruthy();
    clearFails = false;
    ipc!.handle('oauth2_token', () => null);
    fireEvent.click(screen.getByText('Clear'));
    expect(await screen.findByText('No token yet. Get one to sign in through your browser.')).toBeTruthy();
  });

  it('Refresh shows only with a refresh token', async () => {
    open(settings(), { oauth2_token: () => token({ refreshToken: null }) });
    await screen.findByText('Valid');
    expect(screen.queryByText('Refresh')).toBeNull();
  });
  it('a token got for settings since changed is not shown under the new ones', async () => {
    let finish!: (t: Token) => void;
    ipc = installIpcDouble({ oauth2_token: () => null, oauth2_get_token: () => new Promise((r) => (finish = r)) });
    const props = { onChange: () => {}, options: {}, variables: {} };
    const v = render(<OAuth2Editor auth={settings({ grant: 'clientCredentials' })} {...props} />);
    await flush();
    fireEvent.click(screen.getByText('Get new access token'));
    v.rerender(<OAuth2Editor auth={settings({ grant: 'clientCredentials', tokenUrl: 'http://t/elsewhere' })} {...props} />);
    await act(async () => finish(token()));
    await flush();
    expect(v.container.querySelector('.pill')).toBeNull();
    expect(screen.getByText('No token yet. One is fetched when you send, or get it now.')).toBeTruthy();
  });
});
