// The colour theme: the user's preference (light, dark or following the system), the theme
// shown, and the animated switch between the two.
import { inShell } from '../../ipc';
import { readKey, removeKey, writeKey } from '../../state/storage';
import { createStore } from '../../state/store';

export type ThemePreference = 'light' | 'dark' | 'system';
export type ShownTheme = 'light' | 'dark';

export const THEME_KEY = 'molvek:theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';
const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';
/** How long the plain fade class stays on the root. */
export const FADE_MS = 450;
/** Duration of the circle that grows out of the toggle. */
export const CIRCLE_MS = 550;

function storedPreference(): ThemePreference {
  const v = readKey(THEME_KEY);
  return v === 'light' || v === 'dark' ? v : 'system';
}

function matches(query: string): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

export const themeStore = {
  preference: storedPreference(),
  /** What the views show, renewed each time the theme is applied. */
  drawn: createStore<{ preference: ThemePreference; shown: ShownTheme }>({ preference: 'system', shown: 'light' }),
  /** The theme drawn now: never stored, computed from the preference and the system. */
  shown(): ShownTheme {
    return this.preference === 'dark' || (this.preference === 'system' && matches(DARK_QUERY)) ? 'dark' : 'light';
  },
};

function apply(): void {
  const shown = themeStore.shown();
  document.documentElement.setAttribute('data-theme', shown);
  themeStore.drawn.set({ preference: themeStore.preference, shown });
}

/** Where the circle starts: the theme toggle's centre when laid out, else the window's. */
export function transitionOrigin(): { x: number; y: number; radius: number } {
  const w = window.innerWidth;
  const h = window.innerHeight;
  let x = w / 2;
  let y = h / 2;
  const toggle = document.querySelector('[data-theme-toggle]');
  if (toggle) {
    const r = toggle.getBoundingClientRect();
    if (r.width > 0) {
      x = r.left + r.width / 2;
      y = r.top + r.height / 2;
    }
  }
  return { x, y, radius: Math.hypot(Math.max(x, w - x), Math.max(y, h - y)) };
}

type ViewTransition = { ready: Promise<void>; finished: Promise<void> };
type StartViewTransition = (update: () => void | Promise<void>) => ViewTransition;

/**
 * View transitions where they are safe. WebKitGTK 2.50 crashes the whole program on the
 * first view transition when it renders without DMA-BUF, which the desktop shell turns off
 * to avoid blank windows; inside the shell the theme therefore fades instead.
 */
function viewTransitions(): StartViewTransition | undefined {
  const start = (document as Document & { startViewTransition?: StartViewTransition }).startViewTransition;
  return typeof start === 'function' && !inShell() ? start : undefined;
}

function runTransition(): void {
  const root = document.documentElement;
  const start = viewTransitions();
  if (!start || matches(REDUCED_MOTION_QUERY)) {
    root.classList.add('theme-fade');
    apply();
    setTimeout(() => root.classList.remove('theme-fade'), FADE_MS);
    return;
  }
  const { x, y, radius } = transitionOrigin();
  root.classList.add('theme-switching');
  const done = () => root.classList.remove('theme-switching');
  try {
    const transition = start.call(document, () => {
      apply();
      // Let the views redraw before the new snapshot is taken.
      return new Promise<void>((r) => setTimeout(r, 0));
    });
    transition.ready
      .then(() => {
        root.animate(
          { clipPath: [`circle(0px at ${x}px ${y}px)`, `circle(${radius}px at ${x}px ${y}px)`] },
          { duration: CIRCLE_MS, easing: 'ease-in-out', pseudoElement: '::view-transition-new(root)' },
        );
      })
      .catch(() => {});
    transition.finished.then(done, done);
  } catch {
    apply();
    done();
  }
}

/** Applies the theme, with the transition when what is shown changes. */
export function refreshTheme(): void {
  if (document.documentElement.getAttribute('data-theme') === themeStore.shown()) apply();
  else runTransition();
}

/** Start-up: applies the theme at once and follows the system's colour scheme from then on. */
export function initTheme(): void {
  apply();
  try {
    window.matchMedia?.(DARK_QUERY)?.addEventListener?.('change', refreshTheme);
  } catch {
    // No media queries: the stored preference alone decides.
  }
}

export function setThemePreference(preference: ThemePreference): void {
  if (preference === 'system') removeKey(THEME_KEY);
  else writeKey(THEME_KEY, preference);
  themeStore.preference = preference;
  refreshTheme();
}

/** The preference and the shown theme; redraws the caller when the theme is applied. */
export function useTheme(): { pref: ThemePreference; shown: ShownTheme } {
  const { preference, shown } = themeStore.drawn.state.value;
  return { pref: preference, shown };
}
