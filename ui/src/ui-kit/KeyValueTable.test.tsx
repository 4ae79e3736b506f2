import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { editedRows, fileName, KeyValueTable, type KvRow } from './KeyValueTable';

const blank = (): KvRow => ({ key: '', value: '', enabled: true });
const row = (key: string, value: string, enabled = true): KvRow => ({ key, value, enabled });

afterEach(() => cleanup());

describe('editedRows', () => {
  it.each([
    ['a key typed into the trailing row makes an enabled row', [row('a', '1')], 1, { key: 'b' }, [row('a', '1'), row('b', '')]],
    ['a value typed into the trailing row makes a row too', [], 0, { value: 'v' }, [row('', 'v')]],
    ['File chosen in the trailing row changes nothing', [row('a', '1')], 1, { isFile: true, value: '' }, [row('a', '1')]],
    ['clearing both cells of a real row keeps it', [row('a', '1')], 0, { key: '', value: '' }, [row('', '')]],
    ['a real row edit merges into that row only', [row('a', '1'), row('b', '2')], 1, { value: '3' }, [row('a', '1'), row('b', '3')]],
    ['disabling a row keeps it', [row('a', '1')], 0, { enabled: false }, [row('a', '1', false)]],
  ] as Array<[string, KvRow[], number, Partial<KvRow>, KvRow[]]>)('%s', (_name, rows, index, patch, expected) => {
    expect(editedRows(rows, blank(), index, patch)).toEqual(expected);
  });
});

it.each([
  ['/home/me/photo.png', 'photo.png'],
  ['C:\\Users\\me\\a.txt', 'a.txt'],
  ['plain', 'plain'],
])('fileName(%s) is %s', (path, name) => {
  expect(fileName(path)).toBe(name);
});

describe('KeyValueTable', () => {
  it('always shows one trailing row, without enable box or remove button', () => {
    const { container } = render(<KeyValueTable rows={[row('a', '1')]} onChange={() => {}} blank={blank} />);
    const rows = container.querySelectorAll('.kv-row');
    expect(rows).toHaveLength(2);
    expect(rows[1].querySelector('input[type=checkbox]')).toBeNull();
    expect(rows[1].querySelector('[title=Remove]')).toBeNull();
    expect(rows[0].querySelector('[title=Remove]')).not.toBeNull();
  });

  it('reports a key typed into the trailing row as a new row', () => {
    const onChange = vi.fn();
    const { getAllByLabelText } = render(<KeyValueTable rows={[]} onChange={onChange} blank={blank} keyPlaceholder="Header" />);
    const key = getAllByLabelText('Header')[0] as HTMLInputElement;
    key.value = 'Accept';
    fireEvent.input(key);
    expect(onChange).toHaveBeenLastCalledWith([row('Accept', '')]);
  });

  it('drops a row with its remove button and shows the hint only without real rows', () => {
    const onChange = vi.fn();
    const hint = <span>Type a header</span>;
    const view = render(<KeyValueTable rows={[row('a', '1'), row('b', '2')]} onChange={onChange} blank={blank} hint={hint} />);
    expect(view.queryByText('Type a header')).toBeNull();
    fireEvent.click(view.getAllByTitle('Remove')[0]);
    expect(onChange).toHaveBeenLastCalledWith([row('b', '2')]);
    view.rerender(<KeyValueTable rows={[]} onChange={onChange} blank={blank} hint={hint} />);
    expect(view.getByText('Type a header')).toBeTruthy();
  });

  it('shows a file row as a button with the file name and its full path as hint', () => {
    const rows = [{ key: 'doc', value: '/tmp/report.pdf', enabled: true, isFile: true }, { key: 'f', value: '', enabled: true, isFile: true }];
    const { getByText } = render(<KeyValueTable rows={rows} onChange={() => {}} blank={blank} allowFiles />);
    expect(getByText('report.pdf').getAttribute('title')).toBe('/tmp/report.pdf');
    expect(getByText('Choose file…')).toBeTruthy();
  });

  it('empties the value when the kind changes', () => {
    const onChange = vi.fn();
    const { getAllByLabelText } = render(<KeyValueTable rows={[{ key: 'k', value: 'text', enabled: true, isFile: false }]} onChange={onChange} blank={blank} allowFiles />);
    const kind = getAllByLabelText('Kind')[0] as HTMLSelectElement;
    kind.value = 'file';
    fireEvent.change(kind);
    expect(onChange).toHaveBeenLastCalledWith([{ key: 'k', value: '', enabled: true, isFile: true }]);
  });
});
