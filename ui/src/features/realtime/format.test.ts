import { describe, expect, it } from 'vitest';
import type { WsEvent, WsSession, WsTotals } from '../../model/realtime';
import { applyWsEvents, type WsChannelMessage, eventHue, formatClock, formatElapsed, formatOffset, hexPreview, isWebSocketUrl, linePreview, savedMessageName, timelineMessageName } from './format';

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

describe('realtime formats', () => {
  it.each([
    [999, '+999 ms'],
    [0, '+0 ms'],
    [1500, '+1.50 s'],
    [59999, '+60.00 s'],
    [90000, '+1m 30.0s'],
  ])('formatOffset(%d) is %s', (ms, text) => expect(formatOffset(ms)).toBe(text));

  it.each([
    [59999, '59s'],
    [-5, '0s'],
    [61000, '1m 01s'],
    [3660000, '1h 01m'],
  ])('formatElapsed(%d) is %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it('formatClock is the local time with milliseconds', () => {
    const at = new Date(2024, 0, 2, 3, 4, 5, 67).getTime();
    expect(formatClock(at)).toBe('03:04:05.067');
  });

  it.each([
    ['30 bytes: 24 pairs and a mark', b64(Array.from({ length: 30 }, (_, i) => i)), `${Array.from({ length: 24 }, (_, i) => i.toString(16).padStart(2, '0')).join(' ')} …`],
    ['3 bytes', b64([0, 1, 255]), '00 01 ff'],
    ['not base64', 'not base64!', 'not base64!'],
    ['empty', '', ''],
  ])('hexPreview of %s', (_name, data, text) => expect(hexPreview(data)).toBe(text));

  it.each([
    ['a subscribe message', '{"type":"subscribe","channel":"orders"}', 'subscribe'],
    ['action before event', ' {"event":"e","action":"act"} ', 'act'],
    ['empty type falls to the next key', '{"type":"","op":"x"}', 'x'],
    ['an array is named by its text', '[1, 2]', '[1, 2]'],
    ['40 characters', 'a'.repeat(40), `${'a'.repeat(28)}…`],
    ['white space runs', ' hello \n  world ', 'hello world'],
    ['blank', '   ', 'Message'],
    ['broken JSON', '{"type": ', '{"type":'],
  ])('savedMessageName: %s', (_name, text, name) => expect(savedMessageName(text)).toBe(name));

  it('a message saved from the timeline is named by its first 28 characters without a mark', () => {
    expect(timelineMessageName('{"type":"subscribe","channel":"orders"}')).toBe('{"type":"subscribe","channel');
  });

  it('eventHue: message is 0, any other type 1 to 5', () => {
    expect(eventHue('message')).toBe(0);
    for (const t of ['delta', 'ping', 'response.output_text.delta', 'é', '']) {
      const h = eventHue(t);
      expect(h).toBeGreaterThanOrEqual(1);
      expect(h).toBeLessThanOrEqual(5);
    }
    expect(eventHue('ab')).toBe(1 + ((97 * 31 + 98) % 5));
  });

  it('linePreview marks line feeds and the white space around them', () => {
    expect(linePreview('a\n  b')).toBe('a ⏎ b');
  });

  it.each([
    [' wss://h', true],
    ['WS://h', true],
    ['https://h', false],
    ['ws:/h', false],
  ])('isWebSocketUrl(%s)', (text, yes) => expect(isWebSocketUrl(text)).toBe(yes));
});

describe('applyWsEvents', () => {
  const session: WsSession = { id: 's', state: 'connecting', url: 'ws://h', startedAt: 0, open: null, events: [], error: null };
  const open: WsEvent = { kind: 'open', url: 'ws://h/', status: 101, headers: [], protocol: null, traceId: null, handshakeMs: 1, atMs: 1 };
  it('opens and closes the session and keeps every event', () => {
    const opened = applyWsEvents(session, [open, { kind: 'message', direction: 'in', binary: false, data: 'x', size: 1, atMs: 2 }]);
    expect(opened.state).toBe('open');
    expect(opened.url).toBe('ws://h/');
    const closed = applyWsEvents(opened, [{ kind: 'closed', code: 1000, reason: '', byClient: true, atMs: 3 }]);
    expect(closed.state).toBe('closed');
    expect(closed.events.map((e) => e.kind)).toEqual(['open', 'message', 'closed']);
  });
  it('keeps a bounded number of events and counts what it dropped', () => {
    const many: WsEvent[] = Array.from({ length: 20005 }, (_, i) => ({ kind: 'ping', direction: 'in', atMs: i }));
    const s = applyWsEvents(session, many);
    expect(s.events.length).toBe(20000);
    expect(s.dropped).toBe(5);
    expect(s.events[0]).toEqual({ kind: 'ping', direction: 'in', atMs: 5 });
  });
  // Regression: a flood reaches the page as batches; what a batch left out still counts.
  it('unfolds batches and counts what they left out exactly', () => {
    const msg = (direction: 'in' | 'out', data: string): WsEvent => ({ kind: 'message', direction, binary: false, data, size: data.length, atMs: 1 });
    const batch = (events: WsEvent[], skipped: number, skippedTotals: WsTotals): WsChannelMessage => ({ kind: 'batch', events, skipped, skippedTotals });
    const opened = applyWsEvents(session, [open]);
    const s = applyWsEvents(
      opened,
      [
        batch([msg('in', 'ab'), { kind: 'ping', direction: 'in', atMs: 2 }], 1000, { sent: 3, received: 500, sentBytes: 30, receivedBytes: 5000 }),
        msg('out', 'xyz'),
        batch([msg('in', 'c')], 7, { sent: 0, received: 0, sentBytes: 0, receivedBytes: 0 }),
      ],
      3,
    );
    expect(s.events.map((e) => e.kind)).toEqual(['ping', 'message', 'message']);
    expect(s.dropped).toBe(1007 + 2); // left out by the batches, then "open" and "ab" from the front
    expect(s.droppedTotals).toEqual({ sent: 3, received: 501, sentBytes: 30, receivedBytes: 5002 });
  });
});
