import { Moon, Sun } from 'lucide-preact';
import { setThemePreference, useTheme } from './theme';

/** The top bar's theme button: an explicit choice of the theme opposite to the one shown. */
export function ThemeToggle() {
  const { shown } = useTheme();
  const dark = shown === 'dark';
  return (
    <button
      type="button"
      class="icon-btn"
      data-theme-toggle=""
      title={dark ? 'Switch to light theme' : 'Switch to dark theme'}
      aria-label={dark ? 'Switch to light theme' : 'Switch to dark theme'}
      onClick={() => setThemePreference(dark ? 'light' : 'dark')}
    >
      {dark ? <Sun size={16} /> : <Moon size={16} />}
    </button>
  );
}
