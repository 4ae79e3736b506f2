// A stream or session that runs for hours: the store keeps its newest events and counts the
// rest, the lists draw their newest rows, and a row stays with its event when old ones go.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { mount, unmountAll } from '../../test/render';
import { keepNewestEvents, mergeLive, type LiveEvent, type StreamEvent, type WsEvent, type WsSession } from '../../model/realtime';
import type { HttpResponse } from '../../model/response';
import { applyWsEvents } from './format';
import { LiveStreamPanel } from './LiveStreamPanel';
import { SseEventList, WHOLE_LIST_ROWS } from './SseEventList';
import { WsSessionPanel } from './WsSessionPanel';

afterEach(unmountAll);

const open: StreamEvent = { kind: 'open', status: 200, statusText: 'OK', headers: [], sentAtMs: 0, traceId: null };
const sse = (n: number): StreamEvent => ({ kind: 'event', event: 'message', data: `e${n}`, comment: false, atMs: n });
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

describe('mergeLive keeps the newest events', () => {
  it.each([
    { name: 'under the bound nothing is dropped', batches: [[open, ...range(0, 5).map(sse)]], kept: ['e0', 'e4'], dropped: 0 },
    { name: 'one batch over the bound', batches: [[open, ...range(0, 13).map(sse)]], kept: ['e3', 'e12'], dropped: 3 },
    { name: 'drops add up over batches', batches: [[open, ...range(0, 8).map(sse)], range(8, 14).map(sse), range(14, 20).map(sse)], kept: ['e10', 'e19'], dropped: 10 },
    { name: 'a new open starts the count again', batches: [[open, ...range(0, 15).map(sse)], [open, ...range(100, 102).map(sse)]], kept: ['e100', 'e101'], dropped: 0 },
  ])('$name', ({ batches, kept, dropped }) => {
    let live = null as ReturnType<typeof mergeLive>;
    for (const b of batches) live = mergeLive(live, b, 10);
    expect(live!.events.length).toBeLessThanOrEqual(10);
    expect([live!.events[0].data, live!.events.at(-1)!.data]).toEqual(kept);
    expect(live!.dropped ?? 0).toBe(dropped);
  });

  it('remembers what the dropped events held, comments apart', () => {
    const comment: StreamEvent = { kind: 'event', event: '', data: 'c', comment: true, atMs: 0 };
    const live = mergeLive(null, [open, comment, sse(1), sse(2), ...range(10, 20).map(sse)], 10)!;
    expect(live.dropped).toBe(3);
    expect(live.droppedTotals).toEqual({ events: 2, bytes: 5 });
    const { container } = mount(<LiveStreamPanel live={live} onStop={() => {}} />);
    expect(container.querySelector('.live-head .count')?.textContent).toBe('12 events');
  });

  it('takes a batch of the core in order and counts what it skipped in the totals', () => {
    const events = range(0, 4).map(sse) as Extract<StreamEvent, { kind: 'event' }>[];
    const live = mergeLive(null, [open, sse(100), { kind: 'batch', events, skipped: 996, skippedBytes: 3986 }, sse(5)], 10)!;
    expect(live.events.map((e) => e.data)).toEqual(['e100', 'e0', 'e1', 'e2', 'e3', 'e5']);
    expect(live.events[1]).not.toHaveProperty('kind');
    expect(live.droppedTotals).toEqual({ events: 996, bytes: 3986 });
    const { container } = mount(<LiveStreamPanel live={live} onStop={() => {}} />);
    expect(container.querySelector('.live-head .count')?.textContent).toBe('1002 events');
  });

  it('leaves an earlier record unchanged', () => {
    const first = mergeLive(null, [open, ...range(0, 10).map(sse)], 10)!;
    const before = first.events.slice();
    mergeLive(first, range(10, 15).map(sse), 10);
    expect(first.events).toEqual(before);
    expect(first.dropped).toBe(0);
  });
});

describe('keepNewestEvents cuts a finished stream as the live record was cut', () => {
  const answer = (n: number, dropped?: number) =>
    ({ status: 200, body: '', sse: { events: range(0, n).map((i) => ({ event: 'message', data: `e${i}`, comment: false, atMs: i })), stopped: false, dropped } }) as unknown as HttpResponse;
  it.each([
    { name: 'under the bound: the same response', n: 10, first: 'e0', dropped: undefined },
    { name: 'over the bound: the newest, the rest counted', n: 25, first: 'e15', dropped: 15 },
  ])('$name', ({ n, first, dropped }) => {
    const r = answer(n);
    const kept = keepNewestEvents(r, 10);
    if (dropped === undefined) expect(kept).toBe(r);
    expect(kept.sse!.events[0].data).toBe(first);
    expect(kept.sse!.events.length).toBe(Math.min(n, 10));
    expect(kept.sse!.dropped).toBe(dropped);
  });
});

const ev = (n: number): LiveEvent => ({ event: 'message', data: `e${n}`, comment: false, atMs: n });

describe('SseEventList over a long stream', () => {
  it('says how many earlier events are no longer kept', () => {
    const { container } = mount(<SseEventList events={range(0, 3).map(ev)} live={true} dropped={4200} />);
    expect(container.textContent).toContain('4200 earlier events are no longer kept.');
  });

  it('keeps an opened row with its event when older events are dropped', () => {
    const { container } = mount(<SseEventList events={range(0, 5).map(ev)} live={true} />);
    const row = (data: string) => [...container.querySelectorAll('.sse-row')].find((r) => r.querySelector('.preview')?.textContent === data)!;
    act(() => (row('e3') as HTMLElement).click());
    expect(row('e3').classList.contains('open')).toBe(true);
    // Two events dropped from the front, two new ones at the end.
    act(() => render(<SseEventList events={range(2, 7).map(ev)} live={true} dropped={2} />, container));
    expect([...container.querySelectorAll('.sse-row.open .preview')].map((p) => p.textContent)).toEqual(['e3']);
  });

  it('renders only the rows near the viewport of a long list, its newest first, the rest as spacers', () => {
    const { container } = mount(<SseEventList events={range(0, 1500).map(ev)} live={false} />);
    const drawn = container.querySelectorAll('.sse-row').length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(WHOLE_LIST_ROWS);
    // It follows its newest row, so those are the rows it draws first.
    expect([...container.querySelectorAll('.sse-row .preview')].at(-1)?.textContent).toBe('e1499');
    expect(container.querySelector('.sse-spacer')).not.toBeNull();
  });

  it('a long list mounted at its end draws the rows its height shows and no screenful more', () => {
    // A list 200 px high of 20 px rows: ten rows show, with twelve more above them drawn ahead.
    const box = (name: 'clientHeight' | 'offsetHeight') => Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)!;
    const kept = { clientHeight: box('clientHeight'), offsetHeight: box('offsetHeight') };
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 200 });
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 20 });
    try {
      const host = document.createElement('div');
      document.body.append(host);
      const added = new MutationObserver(() => {});
      added.observe(host, { childList: true, subtree: true });
      act(() => render(<SseEventList events={range(0, 1500).map(ev)} live={false} />, host));
      const drawn = new Set(
        added
          .takeRecords()
          .flatMap((r) => [...r.addedNodes])
          .flatMap((n) => (n instanceof Element ? [...n.querySelectorAll('.sse-row .preview'), ...(n.matches('.sse-row') ? [n.querySelector('.preview')] : [])] : []))
          .map((p) => p?.textContent),
      );
      expect(drawn).toContain('e1499');
      expect(drawn.size).toBeLessThanOrEqual(10 + 12);
      act(() => render(null, host));
      host.remove();
    } finally {
      Object.defineProperty(HTMLElement.prototype, 'clientHeight', kept.clientHeight);
      Object.defineProperty(HTMLElement.prototype, 'offsetHeight', kept.offsetHeight);
    }
  });

  it('a live list that grows past the whole-list bound on the screen draws its newest rows, never its top ones', () => {
    const { container } = mount(<SseEventList events={[ev(0)]} live={true} />);
    const added = new MutationObserver(() => {});
    added.observe(container.querySelector('.sse-list')!, { childList: true });
    act(() => render(<SseEventList events={range(0, 1500).map(ev)} live={true} />, container));
    const drawn = added
      .takeRecords()
      .flatMap((r) => [...r.addedNodes])
      .map((n) => (n as Element).querySelector?.('.preview')?.textContent)
      .filter((t): t is string => !!t);
    expect(drawn).toContain('e1499');
    expect(drawn.filter((t) => Number(t.slice(1)) < 1000)).toEqual([]);
  });
});

const message = (n: number): WsEvent => ({ kind: 'message', direction: n % 2 ? 'in' : 'out', binary: false, data: `m${n}`, size: 2, atMs: n });
const session = (events: WsEvent[], dropped = 0): WsSession => ({ id: 's', state: 'closed', url: 'ws://h', startedAt: 0, open: null, error: null, events, dropped });
const noop = () => {};
const panel = (s: WsSession, limit?: number) => (
  <WsSessionPanel session={s} limit={limit} onConnect={noop} onDisconnect={noop} onPing={noop} onClear={noop} onResend={noop} onSave={noop} />
);
const previews = (c: Element) => [...c.querySelectorAll('.message-row .preview')].map((p) => p.textContent);

describe('WsSessionPanel over a long session', () => {
  it('draws the newest rows up to its limit (1500 in the page) until Show all', () => {
    const { container } = mount(panel(session(range(0, 20).map(message)), 15));
    expect(previews(container)).toEqual(range(5, 20).map((n) => `m${n}`));
    const showAll = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Show all 20 events') as HTMLElement;
    act(() => showAll.click());
    expect(previews(container).length).toBe(20);
  });

  it('counts the limit over the listed rows: a filter shows the newest of its own', () => {
    const { container } = mount(panel(session(range(0, 20).map(message)), 4));
    act(() => (container.querySelector('.filter-in') as HTMLElement).click());
    expect(previews(container)).toEqual(['m13', 'm15', 'm17', 'm19']);
    expect(container.textContent).toContain('Show all 10 events');
  });

  it('says how many earlier events are no longer kept and keeps an opened row with its event', () => {
    const { container } = mount(panel(session(range(0, 5).map(message))));
    const row = (data: string) => [...container.querySelectorAll('.message-row')].find((r) => r.querySelector('.preview')?.textContent === data)!;
    act(() => (row('m2') as HTMLElement).click());
    act(() => render(panel(applyWsEvents(session(range(0, 5).map(message)), range(5, 8).map(message), 5)), container));
    expect(container.textContent).toContain('3 earlier events are no longer kept.');
    expect(previews(container)).toEqual(['m3', 'm4', 'm5', 'm6', 'm7']);
    // m2 itself was dropped; no other row took its open state.
    expect(container.querySelectorAll('.message-row.open').length).toBe(0);
  });

  it('counts the dropped messages in its counters', () => {
    const s = applyWsEvents(session([]), range(0, 30).map(message), 10);
    expect(s.droppedTotals).toEqual({ sent: 10, received: 10, sentBytes: 20, receivedBytes: 20 });
    const { container } = mount(panel(s));
    expect(container.querySelector('.count.sent')?.textContent).toBe('↑ 15');
    expect(container.querySelector('.count.received')?.textContent).toBe('↓ 15');
    expect(container.textContent).toContain('Messages (30)');
  });

  it('keeps the store bounded over a long run of batches', () => {
    let s = session([]);
    for (let b = 0; b < 50; b++) s = applyWsEvents(s, range(b * 1000, (b + 1) * 1000).map(message));
    expect(s.events.length).toBe(20000);
    expect(s.dropped).toBe(30000);
    expect((s.events[0] as { data: string }).data).toBe('m30000');
  });
});
