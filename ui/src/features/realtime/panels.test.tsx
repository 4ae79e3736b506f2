import { describe, expect, it } from 'vitest';
import { mount } from '../../test/render';
import type { LiveEvent, WsSession } from '../../model/realtime';
import { LiveStreamPanel } from './LiveStreamPanel';
import { SseEventList } from './SseEventList';
import { WsSessionPanel } from './WsSessionPanel';

const ev = (i: number, event = 'message', data = `{"n":${i}}`): LiveEvent => ({ event, data, comment: false, atMs: i });
const noop = () => {};

describe('SseEventList', () => {
  it('shows the newest rows up to its limit (1500 in the page) until Show all', () => {
    const events = Array.from({ length: 20 }, (_, i) => ev(i));
    const { container } = mount(<SseEventList events={events} live={false} limit={15} />);
    expect(container.querySelectorAll('.sse-row').length).toBe(15);
    expect(container.querySelector('.sse-row .preview')?.textContent).toContain('"n":5');
    expect(container.textContent).toContain('Show all 20 events');
  });
  it('gives one chip per type and one for all comments; an empty comment reads (empty comment)', () => {
    const events = [ev(1, 'delta'), ev(2), { event: '', data: '', comment: true, atMs: 3 }, { event: '', data: 'x', comment: true, atMs: 4 }];
    const { container } = mount(<SseEventList events={events} live={false} />);
    expect([...container.querySelectorAll('.type-chip')].map((c) => c.textContent)).toEqual(['delta 1', 'message 1', 'comments 2']);
    expect(container.textContent).toContain('(empty comment)');
  });
  it('shows data as text, never as markup', () => {
    const { container } = mount(<SseEventList events={[ev(1, 'message', '<img src=x onerror=alert(1)>')]} live={false} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror=alert(1)>');
  });
});

describe('LiveStreamPanel', () => {
  it('opens on Events and moves to Text once AI text is found', () => {
    const chunk = (t: string, i: number): LiveEvent => ({ event: 'message', data: JSON.stringify({ choices: [{ delta: { content: t } }] }), comment: false, atMs: i });
    const live = { status: 200, statusText: 'OK', headers: [], sentAtMs: Date.now(), events: [chunk('Hel', 1), chunk('lo', 2)] };
    const { container } = mount(<LiveStreamPanel live={live} onStop={noop} />);
    expect(container.querySelector('[data-testid="ai-text"]')?.textContent).toContain('Hello');
  });
});

describe('WsSessionPanel', () => {
  const session: WsSession = {
    id: 's',
    state: 'closed',
    url: 'ws://h',
    startedAt: 0,
    open: null,
    error: null,
    events: [
      { kind: 'message', direction: 'in', binary: false, data: '<b>hi</b>', size: 9, atMs: 1 },
      { kind: 'closed', code: 1006, reason: '', byClient: false, atMs: 2 },
      { kind: 'closed', code: 4000, reason: 'bye', byClient: true, atMs: 3 },
    ],
  };
  it('names close codes and shows messages as text', () => {
    const { container } = mount(<WsSessionPanel session={session} onConnect={noop} onDisconnect={noop} onPing={noop} onClear={noop} onResend={noop} onSave={noop} />);
    const text = container.textContent ?? '';
    expect(text).toContain('Connection closed by the server · 1006 Abnormal closure');
    expect(text).toContain('You closed the connection · 4000 · bye');
    expect(container.querySelector('b')).toBeNull();
    expect(text).toContain('<b>hi</b>');
  });
  it('shows the head of a message the core cut, and offers nothing that would take it for the message', () => {
    const cut: WsSession = {
      ...session,
      state: 'open',
      events: [
        { kind: 'message', direction: 'in', binary: false, data: '{"a":' + 'x'.repeat(100), size: 60 << 20, atMs: 1, truncated: true },
        { kind: 'message', direction: 'in', binary: false, data: 'whole', size: 5, atMs: 2 },
      ],
    };
    const { container } = mount(<WsSessionPanel session={cut} onConnect={noop} onDisconnect={noop} onPing={noop} onClear={noop} onResend={noop} onSave={noop} />);
    const [head, whole] = [...container.querySelectorAll('.message-row')];
    expect(head.querySelector('.size')!.textContent).toBe('60.00 MB');
    expect(head.querySelector('.cut')).not.toBeNull();
    expect(head.querySelectorAll('button')).toHaveLength(0);
    expect(whole.querySelector('.cut')).toBeNull();
    expect(whole.querySelectorAll('button').length).toBeGreaterThan(0);
  });
  it('says so when a proxy is set, since the handshake never uses it', () => {
    const { container } = mount(<WsSessionPanel session={null} proxyNote="The WebSocket handshake connects directly: it does not go through the proxy set in Settings." onConnect={noop} onDisconnect={noop} onPing={noop} onClear={noop} onResend={noop} onSave={noop} />);
    expect(container.textContent).toContain('does not go through the proxy');
  });
});
