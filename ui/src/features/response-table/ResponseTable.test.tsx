import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { NO_TABLE_TEXT, ResponseTable } from './ResponseTable';

let ipc: IpcDouble | null = null;
afterEach(() => {
  cleanup();
  ipc?.uninstall();
  ipc = null;
});

const headers = (c: Element) => [...c.querySelectorAll('thead tr:first-child th')].map((th) => th.textContent?.trim());
const column = (c: Element, n: number) => [...c.querySelectorAll('tbody tr.rt-row')].map((tr) => tr.children[n]?.textContent);
const footer = (c: Element) => c.querySelector('.rt-footer')?.textContent ?? '';

describe('ResponseTable', () => {
  it.each<[string, unknown]>([
    ['a scalar', 5],
    ['an empty list', []],
    ['null', null],
    ['a string', 'text'],
  ])('shows the fallback for %s', (_name, data) => {
    render(<ResponseTable data={data} />);
    expect(screen.getByText(NO_TABLE_TEXT)).toBeTruthy();
  });

  it('offers the sources largest first and opens on the first', () => {
    const { container } = render(<ResponseTable data={{ tags: ['a', 'b', 'c'], data: { items: [1, 2] } }} />);
    const select = screen.getByTitle('Which list in the response to show') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['$.tags · 3 items', '$.data.items · 2 items', '$ · 2 keys']);
    expect(column(container, 1)).toEqual(['a', 'b', 'c']);
    fireEvent.change(select, { target: { value: '$' } });
    expect(headers(container)[0]).toBe('key');
    expect(column(container, 0)).toEqual(['tags', 'data']);
  });

  it('drills into a chip, shows the breadcrumb and returns through it', () => {
    const data = [{ id: 1, tags: ['x', 'y', 'z', 'w'], user: { address: { geo: { lat: 1 } } } }];
    const { container } = render(<ResponseTable data={data} />);
    expect(screen.getByTitle('Open this list as a table').textContent).toBe('x, y, z, …');
    expect(screen.getByTitle('Open this object').textContent).toBe('1 key');
    fireEvent.input(screen.getByLabelText('Search all cells'), { target: { value: 'x' } });
    fireEvent.click(screen.getByTitle('Open this list as a table'));
    expect(column(container, 1)).toEqual(['x', 'y', 'z', 'w']);
    expect((screen.getByLabelText('Search all cells') as HTMLInputElement).value).toBe('');
    const crumbs = [...container.querySelectorAll('.rt-crumb')];
    expect(crumbs.map((b) => [b.textContent, b.getAttribute('title')])).toEqual([
      ['$', '$'],
      ['tags', '$[0].tags'],
    ]);
    fireEvent.click(crumbs[0]);
    expect(column(container, 1)).toEqual(['1']);
  });

  it('shows, searches and copies a cell nested deeper than JSON.stringify can write', () => {
    let deep: unknown = 'bottom';
    for (let i = 0; i < 200_000; i += 1) deep = [deep];
    const { container } = render(<ResponseTable data={[{ id: 1, deep }]} />);
    fireEvent.input(screen.getByLabelText('Search all cells'), { target: { value: '[…]' } });
    expect(column(container, 1)).toEqual(['1']);
    fireEvent.click(container.querySelector('tbody tr td:nth-child(3)')!);
    expect(container.querySelector('.rt-preview')?.textContent).toBe('[…]');
  });

  it('renders markup in cells as text, never as HTML', () => {
    const { container } = render(<ResponseTable data={[{ html: '<img src=x onerror=alert(1)><b>bold</b>' }]} />);
    expect(container.querySelector('tbody img, tbody b')).toBeNull();
    expect(column(container, 1)).toEqual(['<img src=x onerror=alert(1)><b>bold</b>']);
  });

  it('shows 300 rows and 300 more at a time, only those near the viewport in the page', () => {
    const data = Array.from({ length: 650 }, (_, i) => ({ n: i }));
    const { container } = render(<ResponseTable data={data} />);
    const inPage = () => container.querySelectorAll('tbody tr.rt-row').length;
    expect(inPage()).toBeLessThan(100);
    fireEvent.click(screen.getByText('Show 300 more of 350'));
    fireEvent.click(screen.getByText('Show 50 more of 50'));
    expect(screen.queryByText(/^Show \d+ more/)).toBeNull();
    expect(inPage()).toBeLessThan(100);
    expect(footer(container)).toContain('650 rows · 1 columns');
  });

  it('sorts on header clicks: ascending, descending, none, with missing and null last', () => {
    const data = [{ n: 2 }, { n: null }, {}, { n: 10 }, { n: 1 }];
    const { container } = render(<ResponseTable data={data} />);
    const header = screen.getByTitle('n · number · click to sort');
    fireEvent.click(header);
    expect(column(container, 1)).toEqual(['1', '2', '10', 'null', '—']);
    expect(footer(container)).toContain('min 1');
    fireEvent.click(header);
    expect(column(container, 1)).toEqual(['10', '2', '1', 'null', '—']);
    fireEvent.click(header);
    expect(column(container, 1)).toEqual(['2', 'null', '—', '10', '1']);
  });

  it('filters by column and from a frequent value of the statistics', () => {
    const data = [{ s: 'red' }, { s: 'blue' }, { s: 'red' }];
    const { container } = render(<ResponseTable data={data} />);
    fireEvent.click(container.querySelector('tbody tr td:nth-child(2)')!);
    fireEvent.click(screen.getByTitle('Filter s = red'));
    expect((screen.getByLabelText('Filter s') as HTMLInputElement).value).toBe('=red');
    expect(column(container, 1)).toEqual(['red', 'red']);
    expect(footer(container)).toContain('2 of 3 rows');
    expect(screen.getByTitle('Filter by column: text, =value, !=value, >10, <5, empty').textContent).toContain('Filter (1)');
    fireEvent.input(screen.getByLabelText('Filter s'), { target: { value: 'zzz' } });
    expect(screen.getByText('No rows match. Clear the search or filters.')).toBeTruthy();
  });

  it('hides columns from the menu and shows them all again', () => {
    const { container } = render(<ResponseTable data={[{ a: 1, b: 2 }]} />);
    fireEvent.click(screen.getByTitle('Show or hide columns'));
    fireEvent.click(screen.getAllByRole('checkbox')[0]);
    expect(headers(container).length).toBe(2);
    expect(screen.getByTitle('Show or hide columns').textContent?.trim()).toBe('1/2');
    fireEvent.click(screen.getByText('Show all'));
    expect(headers(container).length).toBe(3);
  });

  it('turns a cell into a test and a variable with a path that reads back', () => {
    const onAddTest = vi.fn();
    const onAddExtraction = vi.fn();
    const data = { "it's": [{ user: { first_name: 'Ada' } }] };
    const { container } = render(<ResponseTable data={data} onAddTest={onAddTest} onAddExtraction={onAddExtraction} />);
    fireEvent.click(container.querySelector('tbody tr td:nth-child(2)')!);
    expect(screen.getByTitle('JSON path, usable in tests and variables').textContent).toBe("$['it\\'s'][0].user.first_name");
    fireEvent.click(screen.getByTitle('Add a test: this path equals this value'));
    fireEvent.click(screen.getByTitle('Add a test: this path exists'));
    fireEvent.click(screen.getByTitle('Save this value into a variable after each send'));
    const path = "$['it\\'s'][0].user.first_name";
    expect(onAddTest.mock.calls).toEqual([
      [{ source: 'body', path, op: 'eq', expected: 'Ada', enabled: true }],
      [{ source: 'body', path, op: 'exists', expected: '', enabled: true }],
    ]);
    expect(onAddExtraction.mock.calls).toEqual([[{ variable: 'userFirstName', source: 'body', path, enabled: true }]]);
    expect(footer(container)).toContain('Saves {{userFirstName}} after each send');
  });

  it('offers no "Test = value" for a list cell, nor a variable for a missing one', () => {
    const { container } = render(<ResponseTable data={[{ a: [1] }, { b: 1 }]} onAddTest={() => {}} onAddExtraction={() => {}} />);
    fireEvent.click(container.querySelector('tbody tr td:nth-child(2)')!);
    expect(screen.queryByTitle('Add a test: this path equals this value')).toBeNull();
    expect(screen.getByTitle('Save this value into a variable after each send')).toBeTruthy();
    fireEvent.click(container.querySelectorAll('tbody tr')[1].children[1]);
    expect(container.querySelector('.rt-preview')?.textContent).toBe('missing');
    expect(screen.queryByTitle('Save this value into a variable after each send')).toBeNull();
    fireEvent.click(screen.getByTitle('Close'));
    expect(container.querySelector('.rt-inspector')).toBeNull();
  });

  it('copies the filtered rows as CSV and flashes; a failed copy shows nothing', async () => {
    ipc = installIpcDouble({ clipboard_write_text: () => null });
    const data = Array.from({ length: 400 }, (_, i) => ({ n: i }));
    const { container } = render(<ResponseTable data={data} />);
    fireEvent.click(screen.getByTitle('Copy the shown rows as CSV'));
    await waitFor(() => expect(footer(container)).toContain('CSV copied'));
    const text = ipc.callsOf('clipboard_write_text')[0].args.text as string;
    expect(text.split('\n').length).toBe(401);
    ipc.handle('clipboard_write_text', () => {
      throw 'no clipboard';
    });
    fireEvent.click(container.querySelector('tbody tr td')!);
    fireEvent.click(screen.getByText('Path'));
    await Promise.resolve();
    expect(footer(container)).not.toContain('Path copied');
  });
});
