import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { editorIn, textOf, typeText } from '../../test/editor';
import { AssistEditor, assistMenuPosition } from './AssistEditor';
import { acceptItem, enterEdit, tabEdit, type AssistCompletion } from './assist';

afterEach(cleanup);

/** "|" marks the caret (or a selection between two "|"). */
function split(text: string): { value: string; from: number; to: number } {
  const from = text.indexOf('|');
  const second = text.indexOf('|', from + 1);
  const to = second === -1 ? from : second - 1;
  return { value: text.replace(/\|/g, ''), from, to };
}
const show = (e: { value: string; caret: number }) => e.value.slice(0, e.caret) + '|' + e.value.slice(e.caret);

describe('assist editor keys', () => {
  it.each([
    ['Tab inserts two spaces', 'a|b', 'a  |b'],
    ['Tab replaces the selection', 'a|xyz|b', 'a  |b'],
  ])('%s', (_name, text, want) => {
    const { value, from, to } = split(text);
    expect(show(tabEdit(value, from, to))).toBe(want);
  });

  it.each([
    ['keeps the indent', '  a|', '  a\n  |'],
    ['indents after an opening bracket', '  a {|', '  a {\n    |'],
    ['between brackets the closing one gets its own line', '{|}', '{\n  |\n}'],
    ['between indented brackets with white space', '    x(| )', '    x(\n      |\n    )'],
    ['a bracket later on the line does not count', 'a|{', 'a\n|{'],
    ['tabs are kept', '\tq [|]', '\tq [\n\t  |\n\t]'],
  ])('Enter %s', (_name, text, want) => {
    const { value, from, to } = split(text);
    expect(show(enterEdit(value, from, to))).toBe(want);
  });

  it.each([
    ['replaces the word and its rest', '{ na|me }', 2, { label: 'name', insert: 'name' }, '{ name| }'],
    ['a closing quote the insert lacks stays', '"na|"', 0, { label: 'x', insert: 'ADMIN' }, 'ADMIN|"'],
    ['a quoted insert takes the quote', '"na|"', 0, { label: 'x', insert: '"ADMIN"', caret: 7 }, '"ADMIN"|'],
    ['the item caret', 'us|', 0, { label: 'user', insert: 'user(id: )', caret: 9 }, 'user(id: |)'],
  ])('accepting %s', (_name, text, start, item, want) => {
    const { value, from } = split(text);
    expect(show(acceptItem(value, from, start, item))).toBe(want);
  });

  it.each([
    ['below the marker', { left: 100, top: 100, height: 16 }, { left: 100, top: 122 }],
    ['kept inside the window on the right', { left: 900, top: 100, height: 16 }, { left: 530, top: 122 }],
    ['above near the bottom', { left: 10, top: 600, height: 16 }, { left: 10, top: 300 }],
  ])('menu %s', (_name, marker, want) => {
    expect(assistMenuPosition(marker, 18, { width: 1000, height: 700 })).toEqual(want);
  });
});

function Editor({ complete }: { complete(text: string, caret: number): AssistCompletion | null }) {
  const [value, setValue] = useState('');
  return <AssistEditor value={value} onChange={setValue} highlight={(t) => [t]} complete={complete} placeholder="Query" />;
}

describe('AssistEditor', () => {
  const fields = (text: string, caret: number): AssistCompletion | null => {
    const word = /\w*$/.exec(text.slice(0, caret))![0];
    const items = ['name', 'age'].filter((l) => l.includes(word)).map((label) => ({ label, insert: label, kind: 'field' }));
    return items.length > 0 ? { start: caret - word.length, items } : null;
  };

  it('opens while typing, moves with the arrows and accepts with Enter', () => {
    render(<Editor complete={fields} />);
    const view = editorIn();
    const area = view.contentDOM;
    act(() => typeText(view, 'a'));
    const rows = () => Array.from(document.querySelectorAll('.assist-menu .var-menu-item')).map((r) => r.textContent);
    expect(rows()).toEqual(['namefield', 'agefield']);
    fireEvent.keyDown(area, { key: 'ArrowDown' });
    expect(document.querySelector('.var-menu-item.active')?.textContent).toBe('agefield');
    act(() => void fireEvent.keyDown(area, { key: 'Enter' }));
    expect(textOf(view)).toBe('age');
    expect(document.querySelector('.assist-menu')).toBeNull();
  });

  it('Escape closes the menu and Ctrl+Space opens it again', () => {
    render(<Editor complete={fields} />);
    const view = editorIn();
    const area = view.contentDOM;
    act(() => typeText(view, 'n'));
    expect(document.querySelector('.assist-menu')).not.toBeNull();
    fireEvent.keyDown(area, { key: 'Escape' });
    expect(document.querySelector('.assist-menu')).toBeNull();
    act(() => void fireEvent.keyDown(area, { key: ' ', ctrlKey: true }));
    expect(document.querySelector('.assist-menu')).not.toBeNull();
  });

  it('Tab and Enter edit the text through the editor, and undo takes them back', () => {
    render(<Editor complete={() => null} />);
    const view = editorIn();
    act(() => typeText(view, '{'));
    act(() => void fireEvent.keyDown(view.contentDOM, { key: 'Enter' }));
    act(() => void fireEvent.keyDown(view.contentDOM, { key: 'Tab' }));
    expect(textOf(view)).toBe('{\n    ');
    expect(view.state.selection.main.head).toBe(6);
    act(() => void fireEvent.keyDown(view.contentDOM, { key: 'z', ctrlKey: true }));
    expect(textOf(view)).toBe('{\n  ');
  });
});
