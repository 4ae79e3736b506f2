// The application frame: top bar, the optional banner, and the main row in which the
// sidebar and the work area sit.
import type { ComponentChildren } from 'preact';
import { ThemeToggle } from '../theme/ThemeToggle';

export function Loading() {
  return <div class="loading">Loading…</div>;
}

export function loadErrorText(error: string): string {
  return `Could not read saved workspace (${error}). Changes will not be saved until this is fixed.`;
}

export function TopBar() {
  return (
    <header class="topbar">
      <div class="brand">
        <img src="./logo.svg" width={24} height={24} alt="" />
        <span>Molvek</span>
      </div>
      <div class="spacer" />
      <ThemeToggle />
    </header>
  );
}

export interface FrameProps {
  loadError: string | null;
  envStyle?: Record<string, string>;
  children?: ComponentChildren;
}

export function Frame({ loadError, envStyle, children }: FrameProps) {
  return (
    <div class={envStyle ? 'app env-colored' : 'app'} style={envStyle}>
      <TopBar />
      {loadError !== null && <div class="banner">{loadErrorText(loadError)}</div>}
      <div class="main">
        <section class="workspace">{children}</section>
      </div>
    </div>
  );
}
