import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMatchMedia } from '../test/media';
import { mount, unmountAll } from '../test/render';
import { initTheme, themeStore } from './theme/theme';
import { envColorStyle } from '../features/environments';
import { Frame } from './Frame';
import { TopBar } from './TopBar';

beforeEach(() => {
  localStorage.clear();
  installMatchMedia();
  themeStore.preference = 'system';
  initTheme();
});
afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

const noop = () => {};
function Bar() {
  return (
    <TopBar
      environments={[]}
      activeEnvironmentId={null}
      onEnvironment={noop}
      onNew={noop}
      onWebSocket={noop}
      onImportCurl={noop}
      onEnvironments={noop}
      settingsOpen={false}
      onToggleSettings={noop}
    />
  );
}

describe('Frame', () => {
  it('lays out top bar, banner and main row in that order', () => {
    const { container } = mount(<Frame loadError="bad json" topBar={<header class="topbar" />} />);
    const app = container.firstElementChild!;
    expect(app.className).toBe('app');
    expect([...app.children].map((c) => c.className)).toEqual(['topbar', 'banner', 'main']);
    expect(app.querySelector('.main > .workspace')).not.toBeNull();
  });

  it('puts each feature view in its place', () => {
    const { container } = mount(
      <Frame
        loadError={null}
        topBar={<header class="topbar" />}
        sidebar={<aside class="sidebar" />}
        tabBar={<div class="tab-bar" />}
        diskBanner={<div class="disk-banner" />}
        split={<div class="work-split" />}
        console={<div class="console" />}
        overlays={<div class="modal-backdrop" />}
      />,
    );
    const app = container.firstElementChild!;
    expect([...app.children].map((c) => c.className)).toEqual(['topbar', 'main', 'modal-backdrop']);
    expect([...app.querySelector('.main')!.children].map((c) => c.className)).toEqual(['sidebar', 'workspace']);
    expect([...app.querySelector('.workspace')!.children].map((c) => c.className)).toEqual(['tab-bar', 'disk-banner', 'work-split', 'console']);
  });

  it('shows no banner without a load error', () => {
    const { container } = mount(<Frame loadError={null} />);
    expect(container.querySelector('.banner')).toBeNull();
  });

  it('shows the brand with the logo from the page’s own folder', () => {
    const { container } = mount(<Bar />);
    const img = container.querySelector('.brand img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('./logo.svg');
    expect(img.getAttribute('alt')).toBe('');
    expect(container.querySelector('.brand')!.textContent).toBe('Molvek');
  });
});

describe('envColorStyle', () => {
  it.each([
    ['a known colour', { id: 'e', name: 'P', variables: [], color: 'teal' as const }, { '--env': 'var(--env-teal)' }],
    ['no colour', { id: 'e', name: 'P', variables: [], color: null }, undefined],
    ['an unknown colour', { id: 'e', name: 'P', variables: [], color: 'pink' as never }, undefined],
    ['no environment', undefined, undefined],
  ])('%s', (_name, env, style) => {
    expect(envColorStyle(env)).toEqual(style);
  });
});

describe('ThemeToggle', () => {
  it('offers the opposite theme and stores it as an explicit choice', () => {
    const { container } = mount(<Bar />);
    const button = () => container.querySelector('[data-theme-toggle]') as HTMLButtonElement;
    expect(button().title).toBe('Switch to dark theme');
    button().click();
    expect(localStorage.getItem('molvek:theme')).toBe('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('redraws with the sun once the theme is dark', async () => {
    const { container } = mount(<Bar />);
    (container.querySelector('[data-theme-toggle]') as HTMLButtonElement).click();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    const button = container.querySelector('[data-theme-toggle]') as HTMLButtonElement;
    expect(button.title).toBe('Switch to light theme');
    button.click();
    expect(localStorage.getItem('molvek:theme')).toBe('light');
  });
});
