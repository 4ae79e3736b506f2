// Every text and token colour reaches WCAG AA (4.5:1) on the surface it is drawn on, in both
// themes. Code surfaces are dark in both, so they carry their own token colours.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(join(__dirname, 'tokens.css'), 'utf8');

/** The custom properties of the first rule whose selector starts with `selector`. */
function block(selector: string): Record<string, string> {
  const at = css.indexOf(`${selector}`);
  if (at < 0) throw new Error(`no rule ${selector}`);
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at));
  const props: Record<string, string> = {};
  for (const m of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) props[m[1]] = m[2].trim();
  return props;
}

const root = block(':root {');
const dark = block(':root[data-theme="dark"] {');
const code = block('.fold-view, .code-editor');

/** A property's colour with `var()` followed, for the layers from the most specific out. */
function resolve(name: string, layers: Record<string, string>[], depth = 0): string {
  const value = layers.find((l) => name in l)?.[name];
  if (value === undefined) throw new Error(`${name} is not set`);
  const ref = /^var\((--[\w-]+)\)$/.exec(value);
  if (ref && depth < 10) return resolve(ref[1], layers, depth + 1);
  return value;
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const themes = { light: [root], dark: [dark, root] };
const CODE_TOKENS = ['--code-text', '--code-muted', '--j-key', '--j-str', '--j-num', '--j-bool', '--j-null', '--j-punct', '--fx-syn-string', '--accent-strong', '--fail'];
const PAGE_TEXT = ['--fx-text', '--fx-text-2', '--fx-muted'];

describe('contrast of the theme tokens', () => {
  it('computes WCAG ratios', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrast('#1f3fa8', '#131416')).toBeCloseTo(2.05, 2);
  });

  for (const [theme, layers] of Object.entries(themes)) {
    it(`${theme}: every token on a code surface reaches 4.5:1`, () => {
      const onCode = [code, ...layers];
      const surface = resolve('--code-bg', onCode);
      const low = CODE_TOKENS.map((t) => ({ t, value: resolve(t, onCode), ratio: contrast(resolve(t, onCode), surface) })).filter((c) => c.ratio < 4.5);
      expect(low).toEqual([]);
    });

    it(`${theme}: page text reaches 4.5:1 on the page surfaces`, () => {
      const low = ['--fx-surface', '--fx-bg'].flatMap((s) =>
        PAGE_TEXT.map((t) => ({ t, s, ratio: contrast(resolve(t, layers), resolve(s, layers)) })).filter((c) => c.ratio < 4.5),
      );
      expect(low).toEqual([]);
    });
  }

  it('code surfaces take the dark theme token colours', () => {
    for (const t of ['--j-key', '--j-str', '--j-num', '--j-bool', '--j-null', '--j-punct']) expect(code[t]).toBe(dark[t]);
  });
});
