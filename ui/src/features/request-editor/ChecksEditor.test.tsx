import { cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { newRequest } from '../../model/model';
import type { HttpRequest } from '../../model/types';
import { TestsEditor, VarsEditor } from './ChecksEditor';

afterEach(() => cleanup());

let last: HttpRequest;
function Harness({ start, kind }: { start: HttpRequest; kind: 'vars' | 'tests' }) {
  const [request, setRequest] = useState(start);
  last = request;
  const Editor = kind === 'vars' ? VarsEditor : TestsEditor;
  return <Editor request={request} onChange={setRequest} />;
}
const click = (c: Element, text: string) => fireEvent.click([...c.querySelectorAll('button')].find((b) => b.textContent === text)!);
const select = (c: Element, label: string, value: string, row = 0) => {
  const s = c.querySelectorAll<HTMLSelectElement>(`select[aria-label=${label}]`)[row];
  s.value = value;
  fireEvent.change(s);
};

describe('Tests tab', () => {
  it('adds the three kinds of rows as the buttons say', () => {
    const { container } = render(<Harness start={newRequest()} kind="tests" />);
    click(container, 'Status check');
    click(container, 'Body check');
    click(container, 'Time limit');
    expect(last.assertions).toEqual([
      { source: 'status', path: '', op: 'eq', expected: '200', enabled: true },
      { source: 'body', path: '$.', op: 'exists', expected: '', enabled: true },
      { source: 'time', path: '', op: 'lt', expected: '1000', enabled: true },
    ]);
  });

  it('fields that take no typing keep their text; switching back shows it again', () => {
    const start = { ...newRequest(), assertions: [{ source: 'body', path: '$.data.id', op: 'exists' as const, expected: 'kept', enabled: true }] };
    const { container } = render(<Harness start={start} kind="tests" />);
    const path = () => container.querySelector<HTMLInputElement>('input[aria-label=Path]')!;
    const expected = () => container.querySelector<HTMLInputElement>('input[aria-label=Expected]')!;
    expect(expected().disabled).toBe(true);
    expect(expected().value).toBe('kept');
    select(container, 'Source', 'status');
    expect(path().disabled).toBe(true);
    expect(path().value).toBe('$.data.id');
    expect(last.assertions![0].path).toBe('$.data.id');
    select(container, 'Source', 'header');
    expect(path().disabled).toBe(false);
    expect(path().placeholder).toBe('Header name');
    select(container, 'Operator', 'eq');
    expect(expected().disabled).toBe(false);
    expect(last.assertions![0]).toEqual({ source: 'header', path: '$.data.id', op: 'eq', expected: 'kept', enabled: true });
  });

  it('a disabled row is drawn faint and stays; Remove takes the row out', () => {
    const start = { ...newRequest(), assertions: [{ op: 'eq' as const, expected: '1' }, { op: 'lt' as const, expected: '2' }] };
    const { container } = render(<Harness start={start} kind="tests" />);
    fireEvent.click(container.querySelectorAll('input[aria-label=Enabled]')[0]);
    expect(container.querySelectorAll('.check-row')[0].classList.contains('disabled')).toBe(true);
    expect(last.assertions![0].enabled).toBe(false);
    fireEvent.click(container.querySelectorAll('button[title=Remove]')[0]);
    expect(last.assertions).toEqual([{ op: 'lt', expected: '2' }]);
  });

  it('names the collection runner and the command-line runner', () => {
    const { container } = render(<Harness start={newRequest()} kind="tests" />);
    expect(container.querySelector('.kv-hint')!.textContent).toBe('Checks run after every send, in the collection runner and in molvek run. Expected values can use {{variables}}.');
    expect(container.querySelector('.kv-hint code')!.textContent).toBe('molvek run');
  });
});

describe('Vars tab', () => {
  it('adds a body row and stores names as typed', () => {
    const { container } = render(<Harness start={newRequest()} kind="vars" />);
    click(container, 'Add variable');
    expect(last.extract).toEqual([{ variable: '', source: 'body', path: '$.', enabled: true }]);
    const name = container.querySelector<HTMLInputElement>('input[aria-label=Variable]')!;
    name.value = ' user id ';
    fireEvent.input(name);
    expect(last.extract![0].variable).toBe(' user id ');
    expect(container.querySelector<HTMLInputElement>('input[aria-label=Path]')!.placeholder).toBe('$.data.id');
    select(container, 'Source', 'time');
    expect(container.querySelector<HTMLInputElement>('input[aria-label=Path]')!.placeholder).toBe('');
  });
});
