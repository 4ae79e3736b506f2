import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installContextMenuGuard } from './contextMenu';

let remove: () => void;
beforeEach(() => {
  document.body.innerHTML = `
    <p id="plain">Some text</p>
    <input id="input" />
    <textarea id="area"></textarea>
    <select id="select"><option>a</option></select>
    <div contenteditable="true"><span id="inside-editable">x</span></div>
    <div contenteditable="false"><span id="not-editable">y</span></div>`;
  remove = installContextMenuGuard(document);
});
afterEach(() => {
  remove();
  document.getSelection()?.removeAllRanges();
});

function opens(id: string): boolean {
  const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  document.getElementById(id)!.dispatchEvent(e);
  return !e.defaultPrevented;
}

describe('context-menu guard', () => {
  it.each([
    ['plain text with nothing selected', 'plain', false],
    ['a text input', 'input', true],
    ['a textarea', 'area', true],
    ['a select', 'select', true],
    ['inside a contenteditable element', 'inside-editable', true],
    ['inside contenteditable="false"', 'not-editable', false],
  ])('over %s opens: %s', (_name, id, yes) => {
    expect(opens(id)).toBe(yes);
  });

  it('opens over selected text, not over a blank selection', () => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('plain')!);
    document.getSelection()!.addRange(range);
    expect(opens('plain')).toBe(true);
  });

  it('stops guarding once removed', () => {
    remove();
    expect(opens('plain')).toBe(true);
    remove = installContextMenuGuard(document);
  });
});
