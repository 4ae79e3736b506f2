// Deliberately without the test helper that loads the editor's chunk first: these cases draw an
// editor before its chunk is in.
import { EditorView } from '@codemirror/view';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import '../../test/editorDom';
import { CodeEditor } from './CodeEditor';
import { loadEditor, typedBy, WAIT_TEXT_LIMIT } from './LazySurface';

afterEach(cleanup);

function Editor({ initial, seen, placeholder }: { initial: string; seen: string[]; placeholder?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <CodeEditor
      value={value}
      json={false}
      placeholder={placeholder}
      onChange={(t) => {
        seen.push(t);
        setValue(t);
      }}
    />
  );
}

const loaded = () => act(async () => void (await loadEditor()));
const viewOf = () => EditorView.findFromDOM(document.querySelector<HTMLElement>('.cm-editor')!)!;
const key = (el: Element, k: string, mods: KeyboardEventInit = {}) => fireEvent.keyDown(el, { key: k, ...mods });

describe('the code editor while its chunk loads', () => {
  // First: once the chunk is in, every editor draws at once.
  it('draws a bounded part of a long text, and the hint of an empty one', () => {
    render(<Editor initial={'x'.repeat(WAIT_TEXT_LIMIT * 3)} seen={[]} />);
    expect(document.querySelector('.code-wait')!.textContent!.length).toBe(WAIT_TEXT_LIMIT);
    cleanup();
    render(<Editor initial="" seen={[]} placeholder="Body" />);
    expect(document.querySelector('.code-wait .code-wait-hint')!.textContent).toBe('Body');
  });

  it('shows the text in a box of its own that takes typing at its end, then hands the caret and the focus to the editor', async () => {
    const seen: string[] = [];
    render(<Editor initial={'{"a": 1}\n'} seen={seen} />);
    const wait = document.querySelector<HTMLElement>('.code-editor .code-host .code-wait')!;
    expect(wait.textContent).toBe('{"a": 1}\n');
    expect(document.querySelector('.cm-editor')).toBeNull();
    wait.focus();
    for (const k of ['x', 'y', 'Backspace', 'Enter', 'é', 'Shift', 'Tab']) key(wait, k);
    // A shortcut is no typing: it goes on to the window.
    expect(key(wait, 's', { ctrlKey: true })).toBe(true);
    expect(wait.textContent).toBe('{"a": 1}\nx\né');
    // Each key is reported at once, as the editor reports typing: a send in the meantime has it.
    expect(seen).toEqual(['{"a": 1}\nx', '{"a": 1}\nxy', '{"a": 1}\nx', '{"a": 1}\nx\n', '{"a": 1}\nx\né']);
    await loaded();
    expect(document.querySelector('.code-wait')).toBeNull();
    const view = viewOf();
    expect(view.state.doc.toString()).toBe('{"a": 1}\nx\né');
    expect(view.state.selection.main.head).toBe(view.state.doc.length);
    expect(seen).toHaveLength(5);
    expect(document.activeElement).toBe(view.contentDOM);
  });
});

describe('the keys the waiting box keeps', () => {
  it.each([
    ['a', {}, 'ab', 'aba'],
    ['Enter', {}, 'ab', 'ab\n'],
    ['Backspace', {}, 'ab', 'a'],
    ['Backspace', {}, 'a😀', 'a'],
    ['Backspace', {}, '', ''],
    ['😀', {}, '', '😀'],
    ['Enter', { ctrlKey: true }, 'ab', null],
    ['a', { altKey: true }, 'ab', null],
    ['ArrowLeft', {}, 'ab', null],
    ['Tab', {}, 'ab', null],
  ] as const)('%s %o after %j gives %j', (k, mods, before, after) => {
    expect(typedBy(before, { key: k, ctrlKey: false, altKey: false, metaKey: false, ...mods })).toBe(after);
  });

});
