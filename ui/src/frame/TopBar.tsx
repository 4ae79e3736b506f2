// The bar across the top of the window: the brand, then the window's own controls.
import { ThemeToggle } from './theme/ThemeToggle';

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
