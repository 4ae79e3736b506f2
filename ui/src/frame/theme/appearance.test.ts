import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';

const style = document.documentElement.style;

async function loadAppearance() {
  vi.resetModules();
  return import('./appearance');
}

let ipc: IpcDouble | undefined;
beforeEach(() => {
  localStorage.clear();
  style.cssText = '';
});
afterEach(() => {
  ipc?.uninstall();
  ipc = undefined;
});

describe('stored appearance', () => {
  it.each([
    ['nothing', null, { uiFont: 'plex', codeFont: 'plexmono', scale: 1, codeSize: 12.5 }],
    ['a scale outside the list', '{"scale":1.5,"uiFont":"inter"}', { uiFont: 'inter', codeFont: 'plexmono', scale: 1, codeSize: 12.5 }],
    ['a code size stored as text', '{"codeSize":"13","codeFont":"fira"}', { uiFont: 'plex', codeFont: 'fira', scale: 1, codeSize: 12.5 }],
    ['text that is not JSON', 'nope{', { uiFont: 'plex', codeFont: 'plexmono', scale: 1, codeSize: 12.5 }],
    ['JSON that is not an object', '[1,2]', { uiFont: 'plex', codeFont: 'plexmono', scale: 1, codeSize: 12.5 }],
    ['every field valid', '{"uiFont":"geist","codeFont":"system","scale":1.25,"codeSize":16}', { uiFont: 'geist', codeFont: 'system', scale: 1.25, codeSize: 16 }],
  ])('%s loads as %j', async (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('molvek:appearance', stored);
    const { appearanceStore } = await loadAppearance();
    expect(appearanceStore.get()).toEqual(expected);
  });
});

describe('font stacks', () => {
  it.each([
    ['ui', 'plex', '"IBM Plex Sans Variable", "IBM Plex Sans", -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif'],
    ['ui', 'system', '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif'],
    ['ui', 'unknown', '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif'],
    ['code', 'jetbrains', '"JetBrains Mono Variable", "JetBrains Mono", "SF Mono", Menlo, Consolas, "Liberation Mono", monospace'],
    ['code', 'system', '"SF Mono", Menlo, Consolas, "Liberation Mono", monospace'],
  ])('%s font %s', async (kind, id, stack) => {
    const { uiFontStack, codeFontStack } = await loadAppearance();
    expect((kind === 'ui' ? uiFontStack : codeFontStack)(id)).toBe(stack);
  });
});

describe('applying and changing the appearance', () => {
  it('writes the fonts and code size into the root', async () => {
    const { applyAppearance, appearanceStore } = await loadAppearance();
    applyAppearance();
    expect(style.getPropertyValue('--code-size')).toBe('12.5px');
    appearanceStore.set({ codeFont: 'system', codeSize: 14 });
    expect(style.getPropertyValue('--mono')).toBe('"SF Mono", Menlo, Consolas, "Liberation Mono", monospace');
    expect(style.getPropertyValue('--code-size')).toBe('14px');
  });

  it('stores all four fields on a change and removes the key on reset', async () => {
    const { appearanceStore } = await loadAppearance();
    appearanceStore.set({ uiFont: 'inter' });
    expect(JSON.parse(localStorage.getItem('molvek:appearance')!)).toEqual({ uiFont: 'inter', codeFont: 'plexmono', scale: 1, codeSize: 12.5 });
    appearanceStore.reset();
    expect(localStorage.getItem('molvek:appearance')).toBeNull();
    expect(appearanceStore.get().uiFont).toBe('plex');
  });

  it('zooms the root outside the shell, and removes the zoom at 1', async () => {
    const { appearanceStore } = await loadAppearance();
    appearanceStore.set({ scale: 1.1 });
    expect(style.getPropertyValue('zoom')).toBe('1.1');
    appearanceStore.set({ scale: 1 });
    expect(style.getPropertyValue('zoom')).toBe('');
  });

  it('zooms the web view inside the shell and ignores a failure', async () => {
    ipc = installIpcDouble({ webview_set_zoom: () => Promise.reject('not permitted') });
    const { appearanceStore } = await loadAppearance();
    appearanceStore.set({ scale: 1.25, uiFont: 'geist' });
    await Promise.resolve();
    expect(ipc.callsOf('webview_set_zoom')).toEqual([{ cmd: 'webview_set_zoom', args: { zoom: 1.25 } }]);
    expect(style.getPropertyValue('zoom')).toBe('');
    expect(style.getPropertyValue('--sans')).toBe('"Geist Variable", Geist, -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif');
  });
});
