import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble } from '../../ipc/testing/ipcDouble';
import { installMatchMedia } from '../../test/media';

const DARK = '(prefers-color-scheme: dark)';
const REDUCED = '(prefers-reduced-motion: reduce)';
const root = document.documentElement;

// The store reads storage once when its module loads, so each case loads it afresh.
async function loadTheme() {
  vi.resetModules();
  return import('./theme');
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.className = '';
  document.body.innerHTML = '';
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  delete (document as { startViewTransition?: unknown }).startViewTransition;
});

describe('theme preference at load', () => {
  it.each([
    ['nothing stored', null, 'system'],
    ['"light"', 'light', 'light'],
    ['"dark"', 'dark', 'dark'],
    ['an unknown value', 'sepia', 'system'],
    ['"system" itself', 'system', 'system'],
  ])('%s gives %s', async (_name, stored, pref) => {
    if (stored !== null) localStorage.setItem('molvek:theme', stored);
    installMatchMedia();
    const { themeStore } = await loadTheme();
    expect(themeStore.preference).toBe(pref);
  });

  it('reads a storage that throws as "system"', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    installMatchMedia({ [DARK]: true });
    const { themeStore, initTheme } = await loadTheme();
    initTheme();
    expect(themeStore.preference).toBe('system');
    expect(root.getAttribute('data-theme')).toBe('dark');
  });
});

describe('following the system', () => {
  it('shows dark on a dark system and fades to light when the system turns light', async () => {
    const media = installMatchMedia({ [DARK]: true });
    const { initTheme, themeStore } = await loadTheme();
    initTheme();
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(themeStore.preference).toBe('system');
    media.set(DARK, false);
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.classList.contains('theme-fade')).toBe(true);
    vi.advanceTimersByTime(449);
    expect(root.classList.contains('theme-fade')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(root.classList.contains('theme-fade')).toBe(false);
    expect(localStorage.getItem('molvek:theme')).toBeNull();
  });
});

describe('setThemePreference', () => {
  it('stores "dark" while dark already shows, without a transition', async () => {
    installMatchMedia({ [DARK]: true });
    const { initTheme, setThemePreference, themeStore } = await loadTheme();
    initTheme();
    const heard = vi.fn();
    themeStore.drawn.state.subscribe(heard);
    heard.mockClear();
    setThemePreference('dark');
    expect(localStorage.getItem('molvek:theme')).toBe('dark');
    expect(root.classList.contains('theme-fade')).toBe(false);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('removes the key for "system" and keeps the choice when storage fails', async () => {
    installMatchMedia();
    localStorage.setItem('molvek:theme', 'dark');
    const { initTheme, setThemePreference, themeStore } = await loadTheme();
    initTheme();
    setThemePreference('system');
    expect(localStorage.getItem('molvek:theme')).toBeNull();
    expect(root.getAttribute('data-theme')).toBe('light');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    setThemePreference('dark');
    expect(themeStore.preference).toBe('dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
  });

  it('fades at once under reduced motion even where view transitions exist', async () => {
    installMatchMedia({ [REDUCED]: true });
    const start = vi.fn();
    (document as { startViewTransition?: unknown }).startViewTransition = start;
    const { initTheme, setThemePreference } = await loadTheme();
    initTheme();
    setThemePreference('dark');
    expect(start).not.toHaveBeenCalled();
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.classList.contains('theme-fade')).toBe(true);
  });
});

describe('the circle transition', () => {
  function fakeTransitions() {
    const animate = vi.fn();
    root.animate = animate as never;
    let finish!: () => void;
    const start = vi.fn((update: () => Promise<void>) => {
      const done = update();
      return { ready: done, finished: new Promise<void>((r) => (finish = r)) };
    });
    (document as { startViewTransition?: unknown }).startViewTransition = start;
    return { animate, start, finish: () => finish() };
  }

  it('grows from the toggle, covers the farthest corner and then clears the switching class', async () => {
    installMatchMedia();
    vi.stubGlobal('innerWidth', 1000);
    vi.stubGlobal('innerHeight', 600);
    const toggle = document.createElement('button');
    toggle.setAttribute('data-theme-toggle', '');
    toggle.getBoundingClientRect = () => ({ left: 880, top: 10, width: 40, height: 30 }) as DOMRect;
    document.body.appendChild(toggle);
    const fx = fakeTransitions();
    const { initTheme, setThemePreference } = await loadTheme();
    initTheme();
    setThemePreference('dark');
    expect(root.classList.contains('theme-switching')).toBe(true);
    expect(root.getAttribute('data-theme')).toBe('dark');
    await vi.advanceTimersByTimeAsync(1);
    const radius = Math.hypot(900, 575);
    expect(fx.animate).toHaveBeenCalledWith(
      { clipPath: ['circle(0px at 900px 25px)', `circle(${radius}px at 900px 25px)`] },
      { duration: 550, easing: 'ease-in-out', pseudoElement: '::view-transition-new(root)' },
    );
    fx.finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(root.classList.contains('theme-switching')).toBe(false);
  });

  it('fades instead inside the desktop shell, whose web view crashes on view transitions', async () => {
    installMatchMedia();
    const ipc = installIpcDouble();
    const fx = fakeTransitions();
    const { initTheme, setThemePreference } = await loadTheme();
    initTheme();
    setThemePreference('dark');
    ipc.uninstall();
    expect(fx.start).not.toHaveBeenCalled();
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.classList.contains('theme-fade')).toBe(true);
  });

  it('starts at the window centre when the toggle is not laid out', async () => {
    installMatchMedia();
    vi.stubGlobal('innerWidth', 800);
    vi.stubGlobal('innerHeight', 400);
    const { transitionOrigin } = await loadTheme();
    expect(transitionOrigin()).toEqual({ x: 400, y: 200, radius: Math.hypot(400, 200) });
  });
});
