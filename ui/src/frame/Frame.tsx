// The application frame: the top bar, the optional banner, and the main row in which the
// sidebar and the work area sit.
import type { ComponentChildren } from 'preact';

export function Loading() {
  return <div class="loading">Loading…</div>;
}

export function loadErrorText(error: string): string {
  return `Could not read saved workspace (${error}). Changes will not be saved until this is fixed.`;
}

/** The places of the frame; each feature's view goes into its own. */
export interface FrameProps {
  loadError: string | null;
  /** What the saves could not write, under the load banner. */
  saveBanner?: ComponentChildren;
  envStyle?: Record<string, string>;
  topBar?: ComponentChildren;
  /** The sidebar beside the work area. */
  sidebar?: ComponentChildren;
  /** The work area, top to bottom: tab bar, disk-change banner, split, docked console. */
  tabBar?: ComponentChildren;
  diskBanner?: ComponentChildren;
  split?: ComponentChildren;
  console?: ComponentChildren;
  /** Over everything: the pending confirmation, the open panel, the always-mounted overlays. */
  overlays?: ComponentChildren;
}

export function Frame(p: FrameProps) {
  return (
    <div class={p.envStyle ? 'app env-colored' : 'app'} style={p.envStyle}>
      {p.topBar}
      {p.loadError !== null && <div class="banner">{loadErrorText(p.loadError)}</div>}
      {p.saveBanner}
      <div class="main">
        {p.sidebar}
        <section class="workspace">
          {p.tabBar}
          {p.diskBanner}
          {p.split}
          {p.console}
        </section>
      </div>
      {p.overlays}
    </div>
  );
}
