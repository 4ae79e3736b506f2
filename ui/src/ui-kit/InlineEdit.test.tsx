import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, expect, it, vi } from 'vitest';
import { InlineEdit } from './InlineEdit';

afterEach(() => cleanup());

type Step = (field: HTMLInputElement) => void;
const type = (text: string): Step => (f) => {
  f.value = text;
  fireEvent.input(f);
};
const key = (k: string): Step => (f) => fireEvent.keyDown(f, { key: k });
const blur: Step = (f) => fireEvent.blur(f);

it.each([
  ['Enter ends with the trimmed text', [type('  Orders  '), key('Enter')], ['Orders']],
  ['focus loss ends with the trimmed text', [type('Users'), blur], ['Users']],
  ['Enter on blank text ends with null', [type('   '), key('Enter')], [null]],
  ['focus loss on empty text ends with null', [type(''), blur], [null]],
  ['Escape ends with null even with text typed', [type('Renamed'), key('Escape')], [null]],
  ['Escape then the focus loss it causes still ends once', [type('x'), key('Escape'), blur], [null]],
  ['Enter then focus loss ends once', [type('x'), key('Enter'), blur], ['x']],
  ['untouched, Enter ends with the starting value', [key('Enter')], ['Old name']],
] as Array<[string, Step[], Array<string | null>]>)('%s', (_name, steps, calls) => {
  const onDone = vi.fn();
  const { container } = render(<InlineEdit value="Old name" onDone={onDone} />);
  const field = container.querySelector('input')!;
  for (const s of steps) s(field);
  expect(onDone.mock.calls.map((c) => c[0])).toEqual(calls);
});

it('takes the focus when shown and keeps its clicks from the row under it', () => {
  const rowClick = vi.fn();
  const { container } = render(
    <div onClick={rowClick}>
      <InlineEdit value="Old name" onDone={() => {}} />
    </div>,
  );
  const field = container.querySelector('input')!;
  expect(document.activeElement).toBe(field);
  fireEvent.click(field);
  expect(rowClick).not.toHaveBeenCalled();
});
