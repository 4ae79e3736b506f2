import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { McpSettings, McpStatus } from '../../model/services';
import { createStore } from '../../state/store';
import { ActivityList, callTime } from './ActivityList';
import { AgentsSettings } from './AgentsSettings';
import { activity, status, TOKEN } from './fixtures';
import type { McpStatusStore } from './status';

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

function open(initial: McpStatus | null, configure: (s: McpSettings) => Promise<unknown> = () => Promise.resolve(null)) {
  const store = createStore<McpStatus | null>(initial);
  const source: McpStatusStore = { store, start() {}, listen: () => () => {} };
  const sent: McpSettings[] = [];
  const copied: string[] = [];
  const untrusted: string[] = [];
  const api = {
    configure: (s: McpSettings) => (sent.push(s), configure(s)),
    newToken: () => Promise.reject('disk full'),
    untrust: (c: string) => (untrusted.push(c), Promise.resolve(null)),
    clearActivity: () => Promise.resolve(null),
  };
  const view = render(<AgentsSettings source={source} api={api as never} copy={(t) => (copied.push(t), Promise.resolve())} />);
  return { ...view, store, sent, copied, untrusted };
}

const port = (c: Element) => c.querySelector('input[aria-label="Port"]') as HTMLInputElement;
const type = (field: HTMLInputElement, value: string) => {
  field.value = value;
  fireEvent.input(field);
};

describe('AgentsSettings', () => {
  it('shows only "Starting…" until the first status', () => {
    const { container } = open(null);
    expect(container.textContent).toBe('Starting…');
  });

  it('the secret values hint says that a secret echoed in a response is hidden too', () => {
    const { container } = open(status());
    expect(container.textContent).toContain('and so does a secret value that a response echoes back.');
    expect(container.textContent).not.toContain('Responses are never hidden');
  });

  it('the port field: digits only, back to the port when empty, bad ports refused, the same port not sent', () => {
    const { container, sent, getByText } = open(status());
    const field = port(container);
    expect(field.value).toBe('7791');
    type(field, '8 0a');
    expect(field.value).toBe('80');
    fireEvent.blur(field);
    expect(getByText('Pick a port from 1024 to 65535')).toBeTruthy();
    expect(field.value).toBe('7791');
    type(field, '');
    expect(field.value).toBe('7791');
    fireEvent.blur(field);
    type(field, '65536');
    fireEvent.blur(field);
    expect(sent).toEqual([]);
    type(field, '8123');
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    expect(sent.map((s) => s.port)).toEqual([8123]);
    expect(sent[0]).toEqual({ ...status().settings, port: 8123 });
  });

  it('a failed change shows its text; the switch is off while the change is in flight', async () => {
    let reject!: (e: unknown) => void;
    const { getByRole, getByText, container, sent } = open(status({ running: false, settings: { ...status().settings, enabled: false } }), () =>
      new Promise((_, r) => (reject = r)),
    );
    expect(container.querySelector('.mcp-status')!.textContent).toBe('Off');
    const power = getByRole('switch', { name: 'Let AI agents use Molvek' });
    fireEvent.click(power);
    expect(sent[0].enabled).toBe(true);
    expect((power as HTMLButtonElement).disabled).toBe(true);
    expect(container.querySelector('.mcp-status .spin')).not.toBeNull();
    await act(async () => reject('Pick a port from 1024 to 65535'));
    expect(getByText('Pick a port from 1024 to 65535')).toBeTruthy();
    expect((power as HTMLButtonElement).disabled).toBe(false);
  });

  it('the status line: error first, then the listening URL, else Off', () => {
    const { container, store } = open(status());
    const line = () => container.querySelector('.mcp-status')!;
    expect(line().textContent).toBe('Listening on http://127.0.0.1:7791/mcp');
    expect(line().className).toBe('mcp-status on');
    act(() => store.set(status({ running: false, error: 'Port 7791 is in use' })));
    expect(line().textContent).toBe('Port 7791 is in use');
    expect(line().className).toBe('mcp-status err');
  });

  it('the token is masked on screen and copied in full', async () => {
    const { container, copied, getByText, getByTitle } = open(status());
    const shown = () => container.querySelector('.mcp-setup-text')!.textContent!;
    expect(container.textContent).not.toContain(TOKEN);
    expect(shown()).toContain('••••••••••••1234');
    expect(container.querySelector('.mcp-token')!.textContent).toBe('••••••••••••1234');
    await act(async () => void fireEvent.click(getByText('Copy')));
    expect(copied).toEqual([`claude mcp add --transport http --scope user molvek http://127.0.0.1:7791/mcp \\\n  --header 'Authorization: Bearer ${TOKEN}'`]);
    expect(getByText('Copied')).toBeTruthy();
    expect(container.textContent).not.toContain(TOKEN);
    fireEvent.click(getByTitle('Show the token'));
    expect(shown()).toContain(TOKEN);
    expect(container.querySelector('.mcp-token')!.textContent).toBe(`${TOKEN.slice(0, 12)}…`);
    fireEvent.click(getByTitle('Hide the token'));
    expect(shown()).not.toContain(TOKEN);
  });

  it('the chosen client is kept; the relays have no show button and no token', () => {
    localStorage.setItem('molvek:mcp-client', 'nonsense');
    const first = open(status());
    expect(first.container.querySelector('.mcp-setup-bar')!.textContent).toContain('Terminal');
    fireEvent.click(first.getByRole('tab', { name: 'Codex' }));
    expect(localStorage.getItem('molvek:mcp-client')).toBe('codex');
    expect(first.queryByTitle('Show the token')).toBeNull();
    expect(first.container.querySelector('.mcp-setup-text')!.textContent).toBe("[mcp_servers.molvek]\ncommand = '/usr/bin/molvek'\nargs = [\"mcp\"]");
    cleanup();
    const again = open(status());
    expect(again.getByRole('tab', { name: 'Codex' }).getAttribute('aria-selected')).toBe('true');
    expect(again.container.querySelector('.mcp-setup-bar')!.textContent).toContain('~/.codex/config.toml');
  });

  it('access levels, tool list and trusted clients follow the status', () => {
    const { container, getByText, getByTitle, store, untrusted, sent } = open(status({ trusted: ['Cursor'] }));
    expect(getByText(/but Molvek shows you each one/)).toBeTruthy();
    expect(getByText('Tools agents get (10)')).toBeTruthy();
    expect([...container.querySelectorAll('.mcp-tools .pill')].map((p) => p.textContent)).toEqual(['asks', 'asks', 'asks', 'asks', 'asks']);
    fireEvent.click(getByTitle('Ask about Cursor again'));
    expect(untrusted).toEqual(['Cursor']);
    fireEvent.click(getByText('Read only'));
    expect(sent.map((s) => s.access)).toEqual(['read']);
    act(() => store.set(status({ settings: { ...status().settings, access: 'read' } })));
    expect(getByText('Tools agents get (5)')).toBeTruthy();
    expect(container.querySelectorAll('.mcp-tools li.off')).toHaveLength(5);
    expect(container.querySelector('.mcp-trusted')).toBeNull();
    act(() => store.set(status({ settings: { ...status().settings, access: 'write' } })));
    expect([...container.querySelectorAll('.mcp-tools .pill')].every((p) => p.textContent === 'no asking')).toBe(true);
  });

  it('a failed new token shows its text', async () => {
    const { getByText } = open(status());
    await act(async () => void fireEvent.click(getByText('New token')));
    expect(getByText('disk full')).toBeTruthy();
  });
});

describe('ActivityList', () => {
  it('shows the newest 100 with outcome pills, and hides the error of a waiting call', () => {
    const items = Array.from({ length: 150 }, (_, i) => activity(150 - i));
    items[0] = activity(150, { outcome: 'waiting', error: 'Still waiting for the user', tool: 'send_request' });
    items[1] = activity(149, { outcome: 'denied', error: 'The user declined this in Molvek.' });
    const { container } = render(<ActivityList items={items} />);
    const rows = container.querySelectorAll('.mcp-activity-row');
    expect(rows).toHaveLength(100);
    expect(rows[0].querySelector('.pill')!.className).toBe('pill wait');
    expect(rows[0].getAttribute('title')).toBe('The agent stopped waiting before you answered and calls again');
    expect(rows[0].querySelector('.mcp-activity-error')).toBeNull();
    expect(rows[1].querySelector('.pill')!.className).toBe('pill warn');
    expect(rows[1].querySelector('.mcp-activity-error')!.textContent).toBe('The user declined this in Molvek.');
    expect(rows[1].getAttribute('title')).toBe('The user declined this in Molvek.');
    expect(rows[2].querySelector('.mcp-activity-when')!.textContent).toBe('claude-code · just now');
  });

  it('is empty with its hint', () => {
    expect(render(<ActivityList items={[]} />).container.textContent).toBe('No calls yet. Every tool call an agent makes is listed here.');
  });

  it('ages: just now, minutes, then the clock time', () => {
    const at = new Date(2026, 0, 5, 9, 7).getTime();
    const cases: [number, string][] = [[0, 'just now'], [59_499, 'just now'], [59_500, '1 min ago'], [89_499, '1 min ago'], [89_500, '2 min ago'], [3_599_499, '60 min ago'], [3_600_000, '09:07']];
    for (const [age, shown] of cases) expect(callTime(at, at + age), String(age)).toBe(shown);
  });
});
