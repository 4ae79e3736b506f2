// The user's appearance: interface font, code font, interface size and code text size.
import { inShell } from '../../ipc';
import { setWebviewZoom } from '../../ipc/shell';
import { readKey, removeKey, writeKey } from '../../state/storage';
import { createStore } from '../../state/store';

export const APPEARANCE_KEY = 'molvek:appearance';

export type UiFont = 'plex' | 'inter' | 'geist' | 'system';
export type CodeFont = 'plexmono' | 'jetbrains' | 'fira' | 'system';

export interface Appearance {
  uiFont: UiFont;
  codeFont: CodeFont;
  scale: number;
  codeSize: number;
}

export const DEFAULT_APPEARANCE: Appearance = { uiFont: 'plex', codeFont: 'plexmono', scale: 1, codeSize: 12.5 };

export const SCALES = [0.9, 1, 1.1, 1.25];
export const CODE_SIZES = [11, 12, 12.5, 13, 14, 15, 16];

export interface FontOption<Id extends string> {
  id: Id;
  label: string;
  families: string[];
}

export const UI_FONTS: FontOption<UiFont>[] = [
  { id: 'plex', label: 'IBM Plex Sans', families: ['IBM Plex Sans Variable', 'IBM Plex Sans'] },
  { id: 'inter', label: 'Inter', families: ['Inter Variable', 'Inter'] },
  { id: 'geist', label: 'Geist', families: ['Geist Variable', 'Geist'] },
  { id: 'system', label: 'System', families: [] },
];

export const CODE_FONTS: FontOption<CodeFont>[] = [
  { id: 'plexmono', label: 'IBM Plex Mono', families: ['IBM Plex Mono'] },
  { id: 'jetbrains', label: 'JetBrains Mono', families: ['JetBrains Mono Variable', 'JetBrains Mono'] },
  { id: 'fira', label: 'Fira Code', families: ['Fira Code Variable', 'Fira Code'] },
  { id: 'system', label: 'System', families: [] },
];

const UI_FALLBACK = ['-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'system-ui', 'sans-serif'];
const CODE_FALLBACK = ['SF Mono', 'Menlo', 'Consolas', 'Liberation Mono', 'monospace'];

const cssFamily = (name: string) => (name.includes(' ') ? `"${name}"` : name);
const stack = (families: string[], fallback: string[]) => [...families, ...fallback].map(cssFamily).join(', ');

export function uiFontStack(id: string): string {
  return stack(UI_FONTS.find((o) => o.id === id)?.families ?? [], UI_FALLBACK);
}

export function codeFontStack(id: string): string {
  return stack(CODE_FONTS.find((o) => o.id === id)?.families ?? [], CODE_FALLBACK);
}

const ALLOWED: { [K in keyof Appearance]: readonly Appearance[K][] } = {
  uiFont: UI_FONTS.map((o) => o.id),
  codeFont: CODE_FONTS.map((o) => o.id),
  scale: SCALES,
  codeSize: CODE_SIZES,
};

/** Reads the stored record field by field; anything outside the allowed values takes its default. */
export function readAppearance(): Appearance {
  try {
    const parsed: unknown = JSON.parse(readKey(APPEARANCE_KEY) ?? '{}');
    const stored = (parsed && typeof parsed === 'object' ? parsed : {}) as Record<string, unknown>;
    const pick = <K extends keyof Appearance>(k: K): Appearance[K] =>
      (ALLOWED[k] as readonly unknown[]).includes(stored[k]) ? (stored[k] as Appearance[K]) : DEFAULT_APPEARANCE[k];
    return { uiFont: pick('uiFont'), codeFont: pick('codeFont'), scale: pick('scale'), codeSize: pick('codeSize') };
  } catch {
    return { ...DEFAULT_APPEARANCE };
  }
}

const store = createStore<Appearance>(readAppearance());

export const appearanceStore = {
  get: (): Appearance => store.get(),
  /** Takes the patch over the current record, stores all four fields, applies and tells the views. */
  set(patch: Partial<Appearance>): void {
    store.set((current) => ({ ...current, ...patch }));
    writeKey(APPEARANCE_KEY, JSON.stringify(store.get()));
    applyAppearance();
  },
  reset(): void {
    store.set({ ...DEFAULT_APPEARANCE });
    removeKey(APPEARANCE_KEY);
    applyAppearance();
  },
};

/** Writes the current record into the document: fonts, code size and the interface size. */
export function applyAppearance(): void {
  const current = store.get();
  const style = document.documentElement.style;
  style.setProperty('--sans', uiFontStack(current.uiFont));
  style.setProperty('--mono', codeFontStack(current.codeFont));
  style.setProperty('--code-size', `${current.codeSize}px`);
  if (inShell()) {
    setWebviewZoom(current.scale).catch(() => {});
  } else if (current.scale === 1) {
    style.removeProperty('zoom');
  } else {
    style.setProperty('zoom', String(current.scale));
  }
}

export function useAppearance(): Appearance {
  return store.state.value;
}
