import { cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, expect, it } from 'vitest';
import { NumberField } from './NumberField';

afterEach(() => cleanup());

/** An owner that parses every key's text with a fallback, as the mock dialog's Port does, and
 *  that is drawn again on demand, as its status poll does. */
function Owner() {
  const [port, setPort] = useState(4010);
  const [, setTick] = useState(0);
  return (
    <>
      <NumberField
        aria-label="Port"
        value={port}
        onText={(text) => {
          const n = Number.parseInt(text, 10);
          setPort(n >= 1 && n <= 65535 ? n : 4010);
        }}
      />
      <output>{port}</output>
      <button type="button" onClick={() => setTick((t) => t + 1)}>
        tick
      </button>
    </>
  );
}

function setup() {
  const view = render(<Owner />);
  const field = view.getByLabelText('Port') as HTMLInputElement;
  const used = () => view.container.querySelector('output')!.textContent;
  const redraw = () => fireEvent.click(view.getByText('tick'));
  /** Clears the field and types text key by key at its end, the owner drawn again after each. */
  const type = (text: string) => {
    field.value = '';
    fireEvent.input(field);
    redraw();
    for (const key of text) {
      field.value += key;
      fireEvent.input(field);
      redraw();
    }
  };
  return { field, used, type };
}

it.each([
  ['a port of four digits', '8080', '8080', '8080'],
  ['a port of five digits', '41239', '41239', '41239'],
  ['an entry out of range, then shows the port used', '70000', '4010', '4010'],
  ['an empty entry, then shows the port used', '', '4010', '4010'],
])('shows what is typed, drawn again at every key: %s', (_name, typed, used, shownAfter) => {
  const { field, used: usedPort, type } = setup();
  type(typed);
  expect(field.value).toBe(typed);
  expect(usedPort()).toBe(used);
  fireEvent.blur(field);
  expect(field.value).toBe(shownAfter);
});
