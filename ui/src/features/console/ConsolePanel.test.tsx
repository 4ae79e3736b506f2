import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { RequestLogEntry } from '../../state/requestLog';
import { ConsoleView, EMPTY_TEXT } from './ConsolePanel';
import { countText, draggedHeight, durationText, entryListed, HEIGHT_KEY, statusCell, storedHeight } from './consoleText';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const hop = (url: string, status: number) => ({
  method: 'GET', url, requestHeaders: [], statusText: status === 200 ? 'OK' : 'Found', status, responseHeaders: [],
  resolved: [], reused: false,
  timing: { start: 0, prepare: 0, dns: 0, connect: 0, tls: null, wait: 1, download: 0, total: 1 },
});

let nextId = 1;
const entry = (patch: Partial<RequestLogEntry> = {}): RequestLogEntry => ({
  id: nextId++, at: 0, source: 'send', name: 'Get users', method: 'GET', url: 'http://127.0.0.1:1/users', status: 200,
  timeMs: 12, sizeBytes: 10, error: null, timeline: null, ...patch,
});

describe('console texts', () => {
  it.each<[number | null, string]>([
    [null, ''],
    [0, '0.00 ms'],
    [3.14159, '3.14 ms'],
    [9.994, '9.99 ms'],
    [10, '10.0 ms'],
    [42.25, '42.3 ms'],
    [100, '100 ms'],
    [999.4, '999 ms'],
    [1000, '1.00 s'],
    [1234, '1.23 s'],
    [9999, '10.00 s'],
    [10000, '10.0 s'],
    [65432, '65.4 s'],
  ])('duration %s → %j', (ms, text) => expect(durationText(ms)).toBe(text));

  it.each<[number, string]>([[0, '0 requests'], [1, '1 request'], [2, '2 requests']])('%i → %s', (n, text) =>
    expect(countText(n)).toBe(text));

  it.each<[Partial<RequestLogEntry>, string, string]>([
    [{ status: 200 }, '200', 'ok'],
    [{ status: 302 }, '302', 'redirect'],
    [{ status: 404 }, '404', 'fail'],
    [{ status: null, error: 'refused' }, 'ERR', 'fail'],
    [{ status: null }, '', 'fail'],
  ])('status of %j', (patch, text, tone) => expect(statusCell(entry(patch))).toEqual({ text, tone }));

  it.each<[string, boolean, Partial<RequestLogEntry>, boolean]>([
    ['404', false, { status: 404 }, true],
    ['404', false, { url: 'http://h/404/page' }, true],
    ['404', false, { name: 'the 404 case' }, true],
    ['404', false, {}, false],
    ['  POST ', false, { method: 'POST' }, true],
    ['users', false, {}, true],
    ['', true, { status: 302 }, false],
    ['', true, { status: null, error: 'refused' }, true],
    ['', true, { status: 500 }, true],
    ['null', false, { status: null, error: 'x' }, false],
  ])('filter %j errors-only %s on %j', (filter, errorsOnly, patch, listed) =>
    expect(entryListed(entry(patch), filter, errorsOnly)).toBe(listed));

  it.each<[string | null, number]>([
    [null, 300],
    ['450', 450],
    ['120', 120],
    ['2000', 2000],
    ['119', 300],
    ['2001', 300],
    ['abc', 300],
    ['', 300],
  ])('stored height %j → %i', (text, px) => {
    if (text !== null) localStorage.setItem(HEIGHT_KEY, text);
    expect(storedHeight()).toBe(px);
  });

  it('keeps a dragged height between 120 and the window height less 160', () => {
    expect(draggedHeight(300, 500, 100, 820)).toBe(660);
    expect(draggedHeight(300, 500, -2000, 820)).toBe(660);
    expect(draggedHeight(300, 500, 900, 820)).toBe(120);
    expect(draggedHeight(300, 500, 450, 820)).toBe(350);
  });
});

const rows = (c: Element) => [...c.querySelectorAll('.console-row')];

describe('ConsoleView', () => {
  it('shows the empty text and a disabled clear button for an empty log', () => {
    render(<ConsoleView entries={[]} onClear={() => {}} onClose={() => {}} />);
    expect(screen.getByText(EMPTY_TEXT)).toBeTruthy();
    expect((screen.getByTitle('Clear console') as HTMLButtonElement).disabled).toBe(true);
  });

  it('counts, tags, filters and follows the newest entry until an older one is picked', () => {
    const redirect = entry({
      url: 'http://127.0.0.1:1/final', status: 200,
      timeline: { exchanges: [hop('http://127.0.0.1:1/start', 302), hop('http://127.0.0.1:1/final', 200)] },
    });
    const first = [entry({ source: 'compare', status: 302 }), redirect];
    const view = (entries: RequestLogEntry[]) => <ConsoleView entries={entries} onClear={() => {}} onClose={() => {}} />;
    const { container, rerender } = render(view(first));
    expect(container.querySelector('.console-count')?.textContent).toBe('2 requests');
    expect(rows(container)[0].querySelector('.console-tag')?.textContent).toBe('compare');
    // The newest is selected: its hops show.
    expect(rows(container)[1].classList.contains('selected')).toBe(true);
    expect(container.querySelector('.console-details')?.textContent).toContain('http://127.0.0.1:1/start');
    fireEvent.click(rows(container)[0]);
    const failed = entry({ status: null, error: 'connection refused', timeMs: null, sizeBytes: null });
    rerender(view([...first, failed]));
    expect(rows(container)[0].classList.contains('selected')).toBe(true);
    expect(container.querySelector('.console-failed')?.textContent?.trim()).toBe('1');
    fireEvent.click(rows(container)[2]);
    expect(container.querySelector('.console-details')?.textContent).toBe('Could not send requestconnection refused');
    rerender(view([...first, failed, entry({ method: 'GRPC', status: 0, timeline: null })]));
    expect(container.querySelector('.console-details')?.textContent).toBe('No network detailsThis request has no recorded timeline.');

    fireEvent.click(screen.getByText('Errors only'));
    expect(rows(container).map((r) => r.querySelector('.console-status')?.textContent)).toEqual(['ERR']);
    fireEvent.input(screen.getByLabelText('Filter by URL, method or status'), { target: { value: 'nothing' } });
    expect(screen.getByText('No requests match.')).toBeTruthy();
  });

  it('resets the height to 300 on a double click and stores it', () => {
    localStorage.setItem(HEIGHT_KEY, '500');
    const { container } = render(<ConsoleView entries={[]} onClear={() => {}} onClose={() => {}} />);
    const panel = container.querySelector<HTMLElement>('.console')!;
    expect(panel.style.height).toBe('500px');
    fireEvent.dblClick(container.querySelector('.console-resizer')!);
    expect(panel.style.height).toBe('300px');
    expect(localStorage.getItem(HEIGHT_KEY)).toBe('300');
  });
});
