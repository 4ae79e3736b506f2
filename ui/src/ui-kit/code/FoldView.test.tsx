import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FoldTools } from './FoldTools';
import { foldInfo } from './foldState';
import { colourReach, FoldView, LONG_LINE, MANY_PIECES } from './FoldView';
import type { Language } from './language';
import { useFoldState } from './useFoldState';
import { FULL_RENDER_ROWS } from './useRowWindow';

afterEach(cleanup);

let latest: ReturnType<typeof useFoldState>;
function Harness({ text, lang, onLine }: { text: string; lang: Language; onLine?: (n: number) => void }) {
  const folds = useFoldState(text, lang);
  latest = folds;
  return (
    <div>
      <span data-testid="info">{foldInfo(folds)}</span>
      <FoldTools folds={folds} />
      <FoldView folds={folds} onLineDoubleClick={onLine} />
    </div>
  );
}

const listOfTwo = JSON.stringify({ list: [{ a: 1 }, { b: 2 }] }, null, 2);
const rowTexts = (c: Element) => [...c.querySelectorAll('.fold-row')].map((r) => r.querySelector('.fold-text')!.textContent);

describe('FoldView', () => {
  it('folds the list to its opening line, an ellipsis, the closing line and the item count', () => {
    const { container } = render(<Harness text={listOfTwo} lang="json" />);
    expect(rowTexts(container)).toHaveLength(10);
    fireEvent.click(container.querySelector('[data-line="1"] .fold-toggle')!);
    expect(rowTexts(container)).toEqual(['{', '"list": […]2 items', '}']);
    const ellipsis = screen.getByText('…');
    expect(ellipsis.getAttribute('title')).toBe('Expand (2 items)');
    expect(container.querySelector('[data-line="1"] .fold-toggle')!.getAttribute('aria-expanded')).toBe('false');
    expect(screen.getByTestId('info').textContent).toBe('10 lines · 1 folded');
    fireEvent.click(ellipsis);
    expect(rowTexts(container)).toHaveLength(10);
  });

  it('folding the outer object counts one key', () => {
    const { container } = render(<Harness text={listOfTwo} lang="json" />);
    fireEvent.click(container.querySelector('[data-line="0"] .fold-toggle')!);
    expect(rowTexts(container)).toEqual(['{…}1 key']);
  });

  it('numbers lines from 1, draws a guide per two blanks and reports double clicks by index', () => {
    const onLine = vi.fn();
    const { container } = render(<Harness text={'a\n    b'} lang="text" onLine={onLine} />);
    expect([...container.querySelectorAll('.fold-num')].map((n) => n.textContent)).toEqual(['1', '2']);
    expect((container.querySelector('[data-line="1"] .fold-text') as HTMLElement).style.getPropertyValue('--guides')).toBe('4ch');
    expect(container.querySelector('[data-line="0"] .fold-toggle')!.getAttribute('title')).toBe('Collapse');
    fireEvent.dblClick(container.querySelector('[data-line="1"]')!);
    expect(onLine).toHaveBeenCalledWith(1);
  });

  it('shows hostile bodies as text, never as HTML', () => {
    const body = JSON.stringify({ a: '<script>alert(1)</script>', b: '<img src=x onerror=alert(2)>' }, null, 2);
    const markup = '<div>\n  <script>alert(1)</script>\n  <img src=x onerror="alert(2)">\n</div>';
    for (const [text, lang] of [[body, 'json'], [markup, 'html'], [markup, 'text']] as const) {
      const { container, unmount } = render(<Harness text={text} lang={lang} />);
      expect(container.querySelector('script, img')).toBeNull();
      expect(rowTexts(container).join('\n').replace(/^\s+/gm, '')).toBe(text.replace(/^\s+/gm, ''));
      unmount();
    }
  });

  it('draws the first frame of a long text once: a viewport shorter than guessed keeps the rows drawn', () => {
    // The scroller measures 286 px, well under the height the first frame is drawn for.
    const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return this.classList.contains('fold-view') ? 286 : 0;
      },
    });
    try {
      const text = JSON.stringify(Array.from({ length: 200 }, (_, i) => i), null, 2);
      const host = document.body.appendChild(document.createElement('div'));
      const changes = new MutationObserver(() => {});
      changes.observe(host, { childList: true, subtree: true });
      const { container } = render(<Harness text={text} lang="json" />, { container: host });
      const removed = changes.takeRecords().flatMap((r) => [...r.removedNodes]);
      changes.disconnect();
      expect(container.querySelectorAll('.fold-row').length).toBeGreaterThan(286 / 20);
      expect(removed.filter((n) => n instanceof Element && n.classList.contains('fold-row'))).toEqual([]);
    } finally {
      if (clientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', clientHeight);
      else delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
    }
  });

  it('renders only the rows near the viewport of a long text, each coloured', () => {
    const text = JSON.stringify(Array.from({ length: FULL_RENDER_ROWS * 2 }, (_, i) => i), null, 2);
    const { container } = render(<Harness text={text} lang="json" />);
    const rows = container.querySelectorAll('.fold-row');
    expect(rows.length).toBeGreaterThan(10);
    expect(rows.length).toBeLessThan(FULL_RENDER_ROWS / 2);
    expect(container.querySelector('[data-line="1"] .j-num')!.textContent).toBe('0');
  });
});

describe('FoldState', () => {
  const nested = (depth: number) => {
    let text = '"x": 1';
    for (let d = 0; d < depth; d += 1) text = `{\n"k${d}": ${text}\n}`;
    return text;
  };

  it.each([
    ['only top-level ranges: no Level buttons', nested(1), []],
    ['two levels: button 1', nested(2), ['1']],
    ['four deep: only 1, 2 and 3', nested(4), ['1', '2', '3']],
  ])('%s', (_name, text, levels) => {
    const { container } = render(<Harness text={text} lang="json" />);
    expect([...container.querySelectorAll('.fold-level')].map((b) => b.textContent)).toEqual(levels);
    expect(screen.queryByText('Level') !== null).toBe(levels.length > 0);
  });

  it('has no tools for a text without ranges', () => {
    const { container } = render(<Harness text="a\nb" lang="text" />);
    expect(container.querySelector('.fold-tools')).toBeNull();
    expect(latest.maxDepth).toBe(-1);
    expect(latest.foldable).toBe(false);
  });

  it('folds to a level, collapses all and expands all', () => {
    const { container } = render(<Harness text={nested(4)} lang="json" />);
    fireEvent.click(screen.getByTitle('Fold everything deeper than level 2'));
    expect([...latest.collapsed].sort()).toEqual([2, 3]);
    fireEvent.click(screen.getByTitle('Collapse all'));
    expect([...latest.collapsed].sort()).toEqual([0, 1, 2, 3]);
    expect(rowTexts(container)).toHaveLength(1);
    fireEvent.click(screen.getByTitle('Expand all'));
    expect(latest.collapsed.size).toBe(0);
  });

  it('keeps the collapsed starts that still begin a range when the text changes, drops the others', () => {
    const text = '{\n  "a": {\n    "x": 1\n  },\n  "b": [\n    1\n  ]\n}';
    const { rerender } = render(<Harness text={text} lang="json" />);
    fireEvent.click(screen.getAllByTitle('Collapse')[1]);
    fireEvent.click(screen.getAllByTitle('Collapse')[1]);
    expect([...latest.collapsed].sort()).toEqual([1, 4]);
    // "a" loses its block; "b" still opens one at line 4.
    rerender(<Harness text={'{\n  "a": 1,\n  "c": 2,\n  "d": 3,\n  "b": [\n    1\n  ]\n}'} lang="json" />);
    expect([...latest.collapsed]).toEqual([4]);
    expect(screen.getByTestId('info').textContent).toBe('8 lines · 1 folded');
  });
});

describe('FoldView of a minified body', () => {
  it('colours the start of a very long line and cuts the rest with a count', () => {
    const text = `{"k": 1, "s": "${'x'.repeat(LONG_LINE)}", "n": 2}`;
    const { container } = render(<Harness text={text} lang="json" />);
    const row = container.querySelector('[data-line="0"] .fold-text')!;
    expect(row.textContent).toBe(`${text.slice(0, LONG_LINE)} … ${(text.length - LONG_LINE).toLocaleString()} more characters`);
    expect([...row.querySelectorAll('.j-key')].map((k) => k.textContent)).toEqual(['"k"', '"s"']);
    expect([...row.querySelectorAll('.j-num')].map((k) => k.textContent)).toEqual(['1']);
    expect(row.lastElementChild!.className).toBe('fold-cut');
  });
});

describe('FoldView of a row of many pieces', () => {
  const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // A minified list of records: thousands of pieces on one line, some of them hostile.
  const records = JSON.stringify(Array.from({ length: 200 }, (_, i) => ({ id: i, name: `<b>item ${i}</b>`, ok: i % 2 === 0 })));

  it('shows the whole shown text at once, colours the start first and the rest after a frame', async () => {
    const { container } = render(<Harness text={records} lang="json" />);
    const row = container.querySelector('[data-line="0"] .fold-text')!;
    const shown = records;
    expect(shown.length).toBeLessThan(LONG_LINE);
    expect(row.textContent).toBe(shown);
    expect(container.querySelector('b')).toBeNull();
    const keys = () => row.querySelectorAll('.j-key').length;
    const first = keys();
    expect(first).toBeGreaterThan(10);
    await frame();
    await frame();
    expect(row.textContent).toBe(shown);
    expect(keys()).toBeGreaterThan(first);
    expect(keys()).toBe(200 * 3);
    // Punctuation is the row's own colour, not a span each; plain text would get one.
    expect(row.querySelector('.fold-pieces .j-punct')).toBeNull();
    expect([...row.querySelectorAll('.j-str')].slice(0, 2).map((e) => e.textContent)).toEqual(['"<b>item 0</b>"', '"<b>item 1</b>"']);
    expect(row.querySelector('b, script')).toBeNull();
  });

  it('keeps the cut note after the pieces of a line longer than it shows', async () => {
    const long = JSON.stringify(Array.from({ length: 4000 }, (_, i) => i));
    const { container } = render(<Harness text={long} lang="json" />);
    await frame();
    const row = container.querySelector('[data-line="0"] .fold-text')!;
    expect(row.textContent).toBe(`${long.slice(0, LONG_LINE)} … ${(long.length - LONG_LINE).toLocaleString()} more characters`);
    expect(row.lastElementChild!.className).toBe('fold-cut');
    expect(row.querySelectorAll('.fold-pieces .j-num').length).toBeGreaterThan(MANY_PIECES);
  });

  it('colours as far as the viewport and one more below it reaches', () => {
    const cases: [string, { top: number; height: number }, { bottom: number; height: number }, number][] = [
      ['a row not laid out is coloured whole', { top: 0, height: 0 }, { bottom: 300, height: 300 }, 10_000],
      ['a row taller than two viewports, at the top', { top: 0, height: 2000 }, { bottom: 300, height: 300 }, 3_000],
      ['the same row scrolled by a viewport', { top: -300, height: 2000 }, { bottom: 300, height: 300 }, 4_500],
      ['a row below both viewports gets nothing', { top: 700, height: 2000 }, { bottom: 300, height: 300 }, 0],
      ['a row that fits is coloured past its end', { top: 0, height: 200 }, { bottom: 300, height: 300 }, 30_000],
    ];
    for (const [name, row, view, want] of cases) expect(colourReach(row, view, 10_000), name).toBe(want);
  });
});
