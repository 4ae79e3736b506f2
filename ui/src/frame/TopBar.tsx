// The bar across the top of the window: the brand, then the tool buttons and the window's own controls.
import type { ComponentChildren } from 'preact';
import { ThemeToggle } from './theme/ThemeToggle';

export function TopBar({ tools }: { tools?: ComponentChildren }) {
  return (
    <header class="topbar">
      <div class="brand">
        <img src="./logo.svg" width={24} height={24} alt="" />
        <span>Molvek</span>
      </div>
      <div class="spacer" />
      {tools}
      <ThemeToggle />
    </header>
  );
}
