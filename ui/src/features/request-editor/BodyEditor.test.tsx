import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Body } from '../../model/types';
import { BodyEditor } from './BodyEditor';
import { lineStart } from './TextBodyEditor';

afterEach(() => cleanup());

describe('Beautify', () => {
  it.each([
    ['JSON is re-indented', { type: 'json', content: '{"a":[1,{"b":null}]}' }, { type: 'json', content: '{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}' }],
    ['JSON that does not parse changes nothing', { type: 'json', content: '{"a":' }, null],
    ['XML by its content type', { type: 'raw', content: '<a><b>x</b></a>', content_type: 'application/xml' }, 'changed'],
    ['markup that does not start with "<" changes nothing', { type: 'raw', content: 'x <a/>', content_type: 'application/xml' }, null],
  ] as Array<[string, Body, Body | 'changed' | null]>)('%s', (_name, body, expected) => {
    const onChange = vi.fn();
    const { getByText } = render(<BodyEditor body={body} onChange={onChange} />);
    fireEvent.click(getByText('Beautify'));
    if (expected === null) expect(onChange).not.toHaveBeenCalled();
    else if (expected === 'changed') expect(onChange.mock.calls[0][0].content).not.toBe((body as { content: string }).content);
    else expect(onChange).toHaveBeenCalledWith(expected);
  });

  it('plain text has no Beautify', () => {
    const { queryByText } = render(<BodyEditor body={{ type: 'raw', content: 'hello', content_type: 'text/plain' }} onChange={() => {}} />);
    expect(queryByText('Beautify')).toBeNull();
  });
});

it('a body of type none says so', () => {
  const { getByText } = render(<BodyEditor body={{ type: 'none' }} onChange={() => {}} />);
  expect(getByText('This request has no body.')).toBeTruthy();
});

it('clearing the content type of a raw body stores null', () => {
  const onChange = vi.fn();
  const { getByLabelText } = render(<BodyEditor body={{ type: 'raw', content: 'x', content_type: 'text/csv' }} onChange={onChange} />);
  const field = getByLabelText('Content-Type') as HTMLInputElement;
  field.value = '';
  fireEvent.input(field);
  expect(onChange).toHaveBeenCalledWith({ type: 'raw', content: 'x', content_type: null });
});

it.each([
  ['a\nbb\nccc', 0, 0],
  ['a\nbb\nccc', 2, 5],
  ['a\nbb\nccc', 9, 8],
])('lineStart(%j, %i) is %i', (text, line, at) => {
  expect(lineStart(text, line)).toBe(at);
});

it('folds a changed text once keys pause, however its changes arrive meanwhile', () => {
  vi.useFakeTimers();
  try {
    const json = (content: string): Body => ({ type: 'json', content });
    const view = render(<BodyEditor body={json('1')} onChange={() => {}} />);
    // A long body reports typed keys in bursts: a change comes in, and keys go on after it.
    view.rerender(<BodyEditor body={json('{\n  "a": {\n    "b": 1\n  }\n}')} onChange={() => {}} />);
    const folded = () => view.container.querySelector('.fold-tools') !== null;
    for (let k = 0; k < 10; k += 1) {
      fireEvent.keyDown(window, { key: 'x' });
      act(() => void vi.advanceTimersByTime(100));
    }
    expect(folded()).toBe(false);
    act(() => void vi.advanceTimersByTime(300));
    expect(folded()).toBe(true);
  } finally {
    vi.useRealTimers();
  }
});

// A collection without a folder bounds no file part: the row where the file is chosen says so.
it.each([
  ['a collection without a folder', true, 1],
  ['a collection kept in a folder', false, 0],
])('the file row of %s', (_name, anywhere, notes) => {
  const body: Body = {
    type: 'multipart',
    fields: [
      { key: 'upload', value: '/home/ann/report.pdf', enabled: true, isFile: true },
      { key: 'note', value: 'hi', enabled: true, isFile: false },
    ],
  };
  const { queryAllByText } = render(<BodyEditor body={body} onChange={() => {}} filesAnywhere={anywhere} />);
  expect(queryAllByText('This collection has no folder: any file you can read can be chosen and sent.')).toHaveLength(notes);
});
