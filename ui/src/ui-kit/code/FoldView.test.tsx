import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FoldTools } from './FoldTools';
import { foldInfo } from './foldState';
import { FoldView, LONG_LINE } from './FoldView';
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
