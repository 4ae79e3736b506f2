import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// The built page is served from the program's own scheme under a strict content security
// policy: relative asset paths, one module script (its chunks loaded on demand by relative
// import() from the same scheme), one style sheet, no inline script.
export default defineConfig({
  base: './',
  plugins: [preact()],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  // The code worker loads as a module script from the app's scheme, as the policy allows.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: false,
    // Only the one tiny JetBrains Mono cyrillic-ext face lives inside the style sheet;
    // every other asset stays a file of its own.
    assetsInlineLimit: (file: string) => file.includes('jetbrains-mono-cyrillic-ext-wght-normal'),
    rollupOptions: {
      output: {
        // The one style sheet is named after the entry, like the script.
        assetFileNames: (asset) =>
          asset.names?.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The root's tests render the whole frame; on a loaded 2-core machine that can pass 5 s.
    testTimeout: 30000,
  },
});
