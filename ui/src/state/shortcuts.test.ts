import { describe, expect, it } from 'vitest';
import { isSettingsShortcut, matchShortcut, type KeyPress } from './shortcuts';

const press = (key: string, mods: Partial<KeyPress> = {}, code = ''): KeyPress => ({
  key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods,
});

describe('shortcuts', () => {
  it.each([
    ['Ctrl+Enter', press('Enter', { ctrlKey: true }), 'send'],
    ['⌘+Enter', press('Enter', { metaKey: true }), 'send'],
    ['Ctrl+Shift+Enter still sends', press('Enter', { ctrlKey: true, shiftKey: true }), 'send'],
    ['Ctrl+S', press('s', { ctrlKey: true }), 'save'],
    ['Ctrl+Shift+S is inert', press('S', { ctrlKey: true, shiftKey: true }), null],
    ['Ctrl+T', press('t', { ctrlKey: true }), 'newTab'],
    ['Ctrl+W', press('w', { metaKey: true }), 'closeTab'],
    ['Ctrl+Shift+W is inert', press('W', { ctrlKey: true, shiftKey: true }), null],
    ['S alone', press('s'), null],
    ['Ctrl+Alt+C by position', press('c', { ctrlKey: true, altKey: true }, 'KeyC'), 'console'],
    ['Ctrl+Alt on the C key of another layout', press('j', { ctrlKey: true, altKey: true }, 'KeyC'), 'console'],
    ['Ctrl+Alt+S goes on to the character', press('s', { ctrlKey: true, altKey: true }, 'KeyS'), 'save'],
    ['Ctrl+C is no shortcut', press('c', { ctrlKey: true }, 'KeyC'), null],
    ['Alt+C without Ctrl', press('c', { altKey: true }, 'KeyC'), null],
    ['Ctrl+Tab', press('Tab', { ctrlKey: true }), 'nextTab'],
    ['Ctrl+Shift+Tab', press('Tab', { ctrlKey: true, shiftKey: true }), 'previousTab'],
    ['Ctrl+Shift+Tab by position', press('Unidentified', { ctrlKey: true, shiftKey: true }, 'Tab'), 'previousTab'],
    ['Tab alone moves the focus', press('Tab'), null],
    ['Ctrl+Alt+Tab is the desktop\'s', press('Tab', { ctrlKey: true, altKey: true }), null],
  ])('%s', (_, e, action) => {
    expect(matchShortcut(e)).toBe(action);
  });

  it.each([
    [press(',', { ctrlKey: true }), 'Linux x86_64', true],
    [press(',', { ctrlKey: true, shiftKey: true }), 'Linux x86_64', false],
    [press(',', { ctrlKey: true, altKey: true }), 'Linux x86_64', false],
    [press(',', { metaKey: true }), 'Linux x86_64', false],
    [press(',', { metaKey: true }), 'MacIntel', true],
    [press(',', { ctrlKey: true }), 'MacIntel', false],
  ])('settings shortcut %j on %s', (e, platform, yes) => {
    expect(isSettingsShortcut(e, platform)).toBe(yes);
  });
});
