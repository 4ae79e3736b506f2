import { cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VariableSources } from '../../state/derived';
import { VariableSourcesProvider } from './sources';
import { VariableInput } from './VariableInput';

const SOURCES: VariableSources = {
  host: { value: 'api.example.com', source: 'environment', sourceName: 'dev' },
  hostPort: { value: '8080', source: 'environment', sourceName: 'dev' },
  'secret:token': { value: 'hunter2', source: 'collection', sourceName: 'Shop' },
};

function Harness({ start = '', sources = SOURCES as VariableSources | null, onKeyDown }: { start?: string; sources?: VariableSources | null; onKeyDown?: (e: KeyboardEvent) => void }) {
  const [value, setValue] = useState(start);
  return (
    <VariableSourcesProvider value={sources}>
      <VariableInput value={value} onChange={setValue} onKeyDown={onKeyDown} ariaLabel="URL" />
      <output data-testid="value">{value}</output>
    </VariableSourcesProvider>
  );
}

/** Types `text` at the end of the field as a person would: focus, new value, caret after it. */
function typeAtEnd(field: HTMLInputElement, text: string) {
  field.focus();
  const next = field.value + text;
  field.value = next;
  field.setSelectionRange(next.length, next.length);
  fireEvent.input(field);
}

const menuNames = () => [...document.querySelectorAll('.var-menu [role=option] .var-item-name')].map((n) => n.textContent);

afterEach(() => cleanup());

describe('VariableInput completion keys', () => {
  it.each([
    ['Enter accepts the active item', ['Enter'], 'https://{{host}}'],
    ['Tab accepts the active item', ['Tab'], 'https://{{host}}'],
    ['ArrowDown moves before Enter accepts', ['ArrowDown', 'Enter'], 'https://{{hostPort}}'],
    ['ArrowUp wraps to the last item', ['ArrowUp', 'Enter'], 'https://{{hostPort}}'],
    ['ArrowDown wraps past the last item', ['ArrowDown', 'ArrowDown', 'Enter'], 'https://{{host}}'],
    ['Escape closes the menu and keeps the text', ['Escape'], 'https://{{ho'],
  ])('%s, and the owner never sees the keys', (_name, keys, expected) => {
    const owner = vi.fn();
    const { getByLabelText, getByTestId } = render(<Harness onKeyDown={owner} />);
    const field = getByLabelText('URL') as HTMLInputElement;
    typeAtEnd(field, 'https://{{ho');
    expect(menuNames()).toEqual(['host', 'hostPort']);
    for (const key of keys) fireEvent.keyDown(field, { key });
    expect(getByTestId('value').textContent).toBe(expected);
    expect(owner).not.toHaveBeenCalled();
    expect(menuNames()).toEqual([]);
  });

  it('hands Enter to the owner when no menu shows', () => {
    const owner = vi.fn();
    const { getByLabelText } = render(<Harness onKeyDown={owner} />);
    const field = getByLabelText('URL') as HTMLInputElement;
    typeAtEnd(field, 'https://{{nothing-like-this');
    expect(menuNames()).toEqual([]);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(owner).toHaveBeenCalledTimes(1);
  });

  it('closes the menu when ":" follows {{secret, after offering the secret with its value masked', () => {
    const { getByLabelText } = render(<Harness />);
    const field = getByLabelText('URL') as HTMLInputElement;
    typeAtEnd(field, '{{secr');
    expect(menuNames()).toEqual(['secret:token']);
    expect(document.querySelector('.var-menu')!.textContent).not.toContain('hunter2');
    typeAtEnd(field, 'et:');
    expect(menuNames()).toEqual([]);
  });

  it('a click on an item accepts it and keeps the focus in the field', () => {
    const { getByLabelText, getByTestId } = render(<Harness />);
    const field = getByLabelText('URL') as HTMLInputElement;
    typeAtEnd(field, '{{');
    const item = [...document.querySelectorAll('.var-menu [role=option]')].find((o) => o.textContent?.startsWith('hostPort'))!;
    const press = fireEvent.mouseDown(item.parentElement!);
    expect(press).toBe(false); // the press is cancelled, so the field keeps the focus
    fireEvent.click(item);
    expect(getByTestId('value').textContent).toBe('{{hostPort}}');
  });

  it('is a plain field under a null provider: no colour, no menu', () => {
    const owner = vi.fn();
    const { getByLabelText, container } = render(<Harness sources={null} onKeyDown={owner} />);
    const field = getByLabelText('URL') as HTMLInputElement;
    typeAtEnd(field, '{{ho');
    expect(menuNames()).toEqual([]);
    expect(container.querySelector('.var-tok')).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(owner).toHaveBeenCalledTimes(1);
  });
});

describe('VariableInput layer', () => {
  it('colours references as classed spans and never as markup', () => {
    const { container } = render(<Harness start={'<img src=x onerror=alert(1)>{{host}}{{$guid}}{{nope}}'} />);
    const layer = container.querySelector('.var-layer')!;
    expect(layer.querySelector('img')).toBeNull();
    expect([...layer.querySelectorAll('.var-tok')].map((t) => [t.className, t.textContent])).toEqual([
      ['var-tok var-ok', '{{host}}'],
      ['var-tok var-dynamic', '{{$guid}}'],
      ['var-tok var-missing', '{{nope}}'],
    ]);
    expect(layer.textContent).toBe('<img src=x onerror=alert(1)>{{host}}{{$guid}}{{nope}}');
  });

  it('hides the layer while the text has no "{{"', () => {
    const { container } = render(<Harness start="https://example.com" />);
    expect((container.querySelector('.var-layer') as HTMLElement).hidden).toBe(true);
  });
});
