import { cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, expect, it, vi } from 'vitest';
import { NumberField } from './NumberField';

afterEach(() => cleanup());

/** An owner that keeps a bounded number and is drawn again on demand, as a status poll does. */
function Owner({ onCommit }: { onCommit(text: string): void }) {
  const [value, setValue] = useState(4010);
  const [, setTick] = useState(0);
  return (
    <>
      <NumberField
        aria-label="Port"
        value={value}
        onCommit={(text) => {
          onCommit(text);
          const n = Number.parseInt(text, 10);
          setValue(n >= 1 && n <= 65535 ? n : 4010);
        }}
      />
      <button type="button" onClick={() => setTick((t) => t + 1)}>
        tick
      </button>
    </>
  );
}

function setup() {
  const onCommit = vi.fn();
  const view = render(<Owner onCommit={onCommit} />);
  const field = view.getByLabelText('Port') as HTMLInputElement;
  const typed = (text: string) => {
    field.value = text;
    fireEvent.input(field);
  };
  const redraw = () => fireEvent.click(view.getByText('tick'));
  return { field, typed, redraw, onCommit };
}

it('keeps a half-typed entry when its owner is drawn again, and hands it over once done', () => {
  const { field, typed, redraw, onCommit } = setup();
  typed('');
  redraw();
  expect(field.value).toBe('');
  typed('4123');
  redraw();
  expect(field.value).toBe('4123');
  typed('41239');
  fireEvent.change(field);
  fireEvent.blur(field);
  expect(onCommit.mock.calls).toEqual([['41239']]);
  redraw();
  expect(field.value).toBe('41239');
});

it('shows the owner\'s bounded value once an entry it could not take is done', () => {
  const { field, typed, onCommit } = setup();
  typed('70000');
  fireEvent.change(field);
  fireEvent.blur(field);
  expect(onCommit).toHaveBeenCalledWith('70000');
  expect(field.value).toBe('4010');
});
