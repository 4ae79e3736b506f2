import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BodyFrame } from '../../features/response-viewer';
import { editorIn, setText, textOf, typeText } from '../../test/editor';
import { VariableSourcesProvider, type VariableSources } from '../variables';
import { CodeEditor } from './CodeEditor';
import { DEFER_CHANGE_LIMIT, REPORT_LONGEST_MS, REPORT_QUIET_MS } from './EditorSurface';
import { EditorControl } from './editorParts';
import { undo } from '@codemirror/commands';
import { COLOUR_WHOLE_LIMIT, colourStretches, pieceRanges, type Colour } from './colourRanges';
import { highlightJson, highlightMarkup, highlightReferences } from './highlight';

afterEach(cleanup);

const sources: VariableSources = { host: { value: 'example.org', source: 'environment', sourceName: 'dev' } };

function Editor({ initial, json = false, markup = false, scope = null, seen }: { initial: string; json?: boolean; markup?: boolean; scope?: VariableSources | null; seen?(t: string): void }) {
  const [value, setValue] = useState(initial);
  return (
    <VariableSourcesProvider value={scope}>
      <BodyFrame title="Request body" primary>
        <CodeEditor
          value={value}
          json={json}
          markup={markup}
          placeholder="Body"
          onChange={(t) => {
            seen?.(t);
            setValue(t);
          }}
        />
      </BodyFrame>
    </VariableSourcesProvider>
  );
}

const content = () => document.querySelector('.code-editor .cm-content')!;
/** The coloured runs on the screen, as [class, text]. */
const shownRuns = (css = '[class^="j-"], [class^="x-"], .var-tok') => [...content().querySelectorAll(css)].map((t) => [t.className, t.textContent]);

describe('the decoration mapping', () => {
  // The tokenizers' own cases: each piece becomes one range of the document, plain runs none.
  const cases: [string, Colour, string, VariableSources | null, [string, string, string?][]][] = [
    ['a key with blanks before its colon, a string value', highlightJson, '{"a"  : "b"}', null, [['j-punct', '{'], ['j-key', '"a"'], ['j-punct', '  :'], ['j-str', '"b"'], ['j-punct', '}']]],
    ['a negative number with fraction and exponent is one token', highlightJson, '[-1.5e+3, true, null]', null, [['j-punct', '['], ['j-num', '-1.5e+3'], ['j-punct', ','], ['j-bool', 'true'], ['j-punct', ','], ['j-null', 'null'], ['j-punct', ']']]],
    ['an unfinished string runs to the end of its line', highlightJson, '"ab\n1', null, [['j-str', '"ab'], ['j-num', '1']]],
    ['references inside a string, with a scope', highlightJson, '"{{host}}/{{ nope }}"', sources, [['j-str', '"'], ['var-tok var-ok', '{{host}}', 'host'], ['j-str', '/'], ['var-tok var-missing', '{{ nope }}', 'nope'], ['j-str', '"']]],
    ['a reference outside strings, without a scope, stays plain', highlightJson, '{{host}}', null, []],
    ['a dynamic name', highlightJson, '{{$guid}}', sources, [['var-tok var-dynamic', '{{$guid}}', '$guid']]],
    ['markup tag, attribute and value', highlightMarkup, '<a href="x">t</a>', null, [['j-punct', '<'], ['x-tag', 'a'], ['x-attr', 'href'], ['j-punct', '='], ['j-str', '"x"'], ['j-punct', '>'], ['j-punct', '</'], ['x-tag', 'a'], ['j-punct', '>']]],
    ['an unterminated comment ends with its line: markup colours line by line', highlightMarkup, '<!-- a\nb', null, [['x-comment', '<!-- a']]],
    ['only references in plain text', highlightReferences, 'x {{host}} y', sources, [['var-tok var-ok', '{{host}}', 'host']]],
  ];
  it.each(cases)('%s', (_name, colour, text, scope, want) => {
    const offset = 7;
    const ranges = pieceRanges(colour(text, scope), offset);
    expect(ranges.map((r) => (r.name === undefined ? [r.cls, text.slice(r.from - offset, r.to - offset)] : [r.cls, text.slice(r.from - offset, r.to - offset), r.name]))).toEqual(want);
  });

  const doc = (text: string) => ({
    length: text.length,
    lineAt(pos: number) {
      const from = text.lastIndexOf('\n', pos - 1) + 1;
      const nl = text.indexOf('\n', pos);
      return { from, to: nl === -1 ? text.length : nl };
    },
  });
  const long = Array.from({ length: 4000 }, (_, i) => `"k${i}": ${i},`).join('\n');

  it.each([
    ['a short text is coloured whole', '"a": 1\n"b": 2', [{ from: 3, to: 5 }], [{ from: 0, to: 13 }]],
    ['an empty text has nothing to colour', '', [{ from: 0, to: 0 }], []],
    ['a shown range of a long text widens to whole lines', long, [{ from: 13, to: 20 }], [{ from: 9, to: 26 }]],
    ['shown ranges on touching lines merge', long, [{ from: 0, to: 3 }, { from: 11, to: 12 }], [{ from: 0, to: 17 }]],
  ])('%s', (_name, text, shown, want) => {
    expect(colourStretches(doc(text), shown)).toEqual(want);
  });

  it('colours of a stretch are those of the whole text', () => {
    expect(long.length).toBeGreaterThan(COLOUR_WHOLE_LIMIT);
    const whole = pieceRanges(highlightJson(long, null));
    const [s] = colourStretches(doc(long), [{ from: 30_000, to: 30_400 }]);
    const part = pieceRanges(highlightJson(long.slice(s.from, s.to), null), s.from);
    expect(part.length).toBeGreaterThan(10);
    expect(whole.filter((r) => r.from >= s.from && r.to <= s.to)).toEqual(part);
  });
});

describe('CodeEditor', () => {
  it.each([
    ['json colours', { json: true }, '{"a": 1}', true],
    ['markup colours', { markup: true }, '<a/>', true],
    ['a scope with "{{" colours', { scope: sources }, 'x {{host}}', true],
    ['a scope without "{{" draws the text itself', { scope: sources }, 'plain', false],
    ['no scope and no language draws the text itself', {}, 'x {{host}}', false],
  ])('%s', (_name, props, text, colouring) => {
    const { container } = render(<Editor initial={text} {...props} />);
    expect(container.querySelector('.code-editor')!.classList.contains('colouring')).toBe(colouring);
  });

  it('shows the placeholder only while empty, keeps a trailing empty line and reports every edit as the whole text', () => {
    const seen: string[] = [];
    render(<Editor initial="" json seen={(t) => seen.push(t)} />);
    const view = editorIn();
    expect(content().querySelector('.cm-placeholder')?.textContent).toBe('Body');
    act(() => typeText(view, '{"a": 1}\n'));
    expect(seen).toEqual(['{"a": 1}\n']);
    expect(content().querySelector('.cm-placeholder')).toBeNull();
    expect([...content().querySelectorAll('.cm-line')].map((l) => l.textContent)).toEqual(['{"a": 1}', '']);
    expect(content().querySelector('.j-key')!.textContent).toBe('"a"');
    act(() => typeText(view, '2'));
    expect(seen).toEqual(['{"a": 1}\n', '{"a": 1}\n2']);
  });

  it('marks references with their state and name', () => {
    render(<Editor initial={'{"u": "{{host}}/{{nope}}"}'} json scope={sources} />);
    const tokens = [...content().querySelectorAll('.var-tok')].map((t) => [t.className, t.getAttribute('data-var')]);
    expect(tokens).toEqual([['var-tok var-ok', 'host'], ['var-tok var-missing', 'nope']]);
  });

  it('never turns typed text into HTML', () => {
    render(<Editor initial="" markup />);
    act(() => typeText(editorIn(), '<script>alert(1)</script><img src=x onerror="alert(2)">'));
    expect(content().querySelector('script, img')).toBeNull();
    expect(content().textContent).toBe('<script>alert(1)</script><img src=x onerror="alert(2)">');
    expect(shownRuns('.x-tag')).toEqual([['x-tag', 'script'], ['x-tag', 'script'], ['x-tag', 'img']]);
  });

  it('colours a long text where it is shown', () => {
    const text = Array.from({ length: Math.ceil(COLOUR_WHOLE_LIMIT / 10) }, (_, i) => `"k${i}": ${i},`).join('\n');
    render(<Editor initial={text} json />);
    expect(textOf(editorIn())).toBe(text);
    expect(content().querySelector('.j-key')!.textContent).toBe('"k0"');
  });

  it('takes a new value from outside as one step that undo takes back', () => {
    function Outside() {
      const [value, setValue] = useState('{"a":1}');
      return (
        <>
          <button type="button" onClick={() => setValue('{\n  "a": 1\n}')}>
            Beautify
          </button>
          <CodeEditor value={value} json placeholder="Body" onChange={setValue} />
          <output>{value}</output>
        </>
      );
    }
    render(<Outside />);
    const view = editorIn();
    fireEvent.click(screen.getByText('Beautify'));
    expect(textOf(view)).toBe('{\n  "a": 1\n}');
    act(() => {
      view.focus();
      fireEvent.keyDown(view.contentDOM, { key: 'z', ctrlKey: true });
    });
    expect(textOf(view)).toBe('{"a":1}');
    expect(document.querySelector('output')!.textContent).toBe('{"a":1}');
  });

  it('Escape closes an open completion menu and leaves full screen alone', () => {
    render(<Editor initial="" json scope={sources} />);
    fireEvent.keyDown(document.body, { key: 'z' });
    expect(document.querySelector('.body-frame.fullscreen')).not.toBeNull();
    const view = editorIn();
    act(() => typeText(view, '{{ho'));
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.keyDown(view.contentDOM, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.querySelector('.body-frame.fullscreen')).not.toBeNull();
    fireEvent.keyDown(view.contentDOM, { key: 'Escape' });
    expect(document.querySelector('.body-frame.fullscreen')).toBeNull();
  });

  // Far into a long text the completion reads a window before the caret; a name or gap longer
  // than that window is read whole and completes the same.
  it.each([
    ['a short name', '{{ho', '{{host}}'],
    ['a name after a gap longer than the window', `{{${' '.repeat(300)}ho`, '{{host}}'],
  ])('completes %s far into a long text', (_name, typed, done) => {
    const filler = `"${'x'.repeat(DEFER_CHANGE_LIMIT)}"\n`;
    render(<Editor initial={filler} json scope={sources} />);
    const view = editorIn();
    act(() => view.dispatch({ selection: { anchor: filler.length } }));
    act(() => typeText(view, typed));
    expect(screen.getByRole('listbox')).toBeTruthy();
    act(() => void fireEvent.keyDown(view.contentDOM, { key: 'Enter' }));
    expect(textOf(view).slice(filler.length)).toBe(done);
  });

  // The whole value of a long editor is a copy of all its text, per key a copy of megabytes:
  // a key's completion reads only the text before the caret, near the start as far in.
  it.each([
    ['near its start', () => 2],
    ['far into it', (filler: string) => filler.length],
  ])('a key in a long text %s reads none of it whole, and still completes there', (_name, where) => {
    const filler = `"${'x'.repeat(DEFER_CHANGE_LIMIT)}"\n`;
    const at = where(filler);
    render(<Editor initial={filler} json scope={sources} />);
    const view = editorIn();
    act(() => view.dispatch({ selection: { anchor: at } }));
    const whole = vi.spyOn(EditorControl.prototype, 'value', 'get');
    act(() => typeText(view, 'x'));
    expect(whole).not.toHaveBeenCalled();
    act(() => typeText(view, '{{ho'));
    expect(whole).not.toHaveBeenCalled();
    whole.mockRestore();
    expect(screen.getByRole('listbox')).toBeTruthy();
    act(() => void fireEvent.keyDown(view.contentDOM, { key: 'Enter' }));
    expect(textOf(view).slice(at, at + 9)).toBe('x{{host}}');
  });

  // The browser's own insertion would leave an undo step of WebKit's behind for every key; the
  // editor types the key itself, one step of its own history for a run of keys.
  it.each([
    ['a key at the caret', 'ab', [1, 1], { inputType: 'insertText', data: 'x' }, 'axb'],
    ['a key over a selection', 'hello', [0, 5], { inputType: 'insertText', data: 'y' }, 'y'],
    ['a composition stays with the browser', 'ab', [1, 1], { inputType: 'insertText', data: 'é', isComposing: true }, null],
    ['a paste stays with the paste handler', 'ab', [1, 1], { inputType: 'insertFromPaste', data: 'p' }, null],
  ] as const)('%s', (_name, initial, [from, to], init, typed) => {
    const seen: string[] = [];
    render(<Editor initial={initial} seen={(t) => seen.push(t)} />);
    const view = editorIn();
    act(() => view.dispatch({ selection: { anchor: from, head: to } }));
    const e = new InputEvent('beforeinput', { ...init, bubbles: true, cancelable: true });
    act(() => void view.contentDOM.dispatchEvent(e));
    expect(e.defaultPrevented).toBe(typed !== null);
    expect(textOf(view)).toBe(typed ?? initial);
    if (typed === null) return;
    expect(seen).toEqual([typed]);
    act(() => void view.contentDOM.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: 'z', bubbles: true, cancelable: true })));
    expect(undo(view)).toBe(true);
    expect(textOf(view)).toBe(initial);
  });

  it('completes a name with Enter and leaves Ctrl+Enter, Ctrl+S and Tab to the page', () => {
    const seen: string[] = [];
    render(<Editor initial="" json scope={sources} seen={(t) => seen.push(t)} />);
    const view = editorIn();
    act(() => typeText(view, '"{{ho"'));
    act(() => view.dispatch({ selection: { anchor: 5 } }));
    expect(screen.getByRole('listbox')).toBeTruthy();
    act(() => void fireEvent.keyDown(view.contentDOM, { key: 'Enter' }));
    expect(textOf(view)).toBe('"{{host}}"');
    const outside: string[] = [];
    const onKey = (e: KeyboardEvent) => outside.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.key}${e.defaultPrevented ? ' taken' : ''}`);
    window.addEventListener('keydown', onKey);
    try {
      for (const [key, ctrlKey] of [['Enter', true], ['s', true], ['Tab', false]] as const) fireEvent.keyDown(view.contentDOM, { key, ctrlKey });
    } finally {
      window.removeEventListener('keydown', onKey);
    }
    expect(outside).toEqual(['Ctrl+Enter', 'Ctrl+s', 'Tab']);
    expect(textOf(view)).toBe('"{{host}}"');
  });

  it('a long text reports typing after its frame, and at once when a key goes on to the page, the focus leaves or text is pasted', async () => {
    const seen: string[] = [];
    render(<Editor initial={'x'.repeat(DEFER_CHANGE_LIMIT)} seen={(t) => seen.push(t)} />);
    const view = editorIn();
    const start = () => seen.map((t) => t.slice(0, 4));
    act(() => typeText(view, 'a'));
    act(() => typeText(view, 'b'));
    expect(seen).toEqual([]);
    // Both keys of the frame in one report.
    await vi.waitFor(() => expect(start()).toEqual(['abxx']));
    act(() => typeText(view, 'c'));
    const onPage: string[][] = [];
    const onKey = () => onPage.push(start());
    window.addEventListener('keydown', onKey);
    try {
      fireEvent.keyDown(view.contentDOM, { key: 'Enter', ctrlKey: true });
    } finally {
      window.removeEventListener('keydown', onKey);
    }
    expect(onPage).toEqual([['abxx', 'abcx']]);
    act(() => typeText(view, 'd'));
    fireEvent.blur(view.contentDOM);
    expect(start()).toEqual(['abxx', 'abcx', 'abcd']);
    expect(seen.at(-1)!.length).toBe(DEFER_CHANGE_LIMIT + 4);
    // A paste is reported at once.
    act(() => view.dispatch({ changes: { from: 0, insert: 'p' }, userEvent: 'input.paste' }));
    expect(start().at(-1)).toBe('pabc');
  });

  describe('the report of typing in a long text', () => {
    const FRAME_MS = 20;
    const setup = () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date'] });
      const seen: string[] = [];
      const times: number[] = [];
      const t0 = Date.now();
      render(<Editor initial={'x'.repeat(DEFER_CHANGE_LIMIT + 10)} seen={(t) => (seen.push(t), times.push(Date.now() - t0))} />);
      return { seen, times, view: editorIn(), start: () => seen.map((t) => t.slice(0, 4)) };
    };
    afterEach(() => void vi.useRealTimers());
    const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

    it('waits for typing to pause, then reports the burst once', () => {
      const { view, start } = setup();
      for (const key of 'ab') {
        act(() => typeText(view, key));
        wait(REPORT_QUIET_MS - 10);
      }
      expect(start()).toEqual([]);
      wait(10 + FRAME_MS);
      expect(start()).toEqual(['abxx']);
      wait(REPORT_LONGEST_MS);
      expect(start()).toEqual(['abxx']);
    });

    it('reports REPORT_LONGEST_MS apart while typing goes on', () => {
      const { view, seen, times } = setup();
      const step = REPORT_QUIET_MS / 2;
      const typed = Math.ceil((4 * REPORT_LONGEST_MS) / step);
      for (let k = 0; k < typed; k += 1) {
        act(() => typeText(view, 'k'));
        wait(step);
      }
      // While typing: a report a REPORT_LONGEST_MS (and a frame), each with more keys.
      expect(seen.length).toBeGreaterThanOrEqual(3);
      expect(times[0]).toBeLessThanOrEqual(REPORT_LONGEST_MS + FRAME_MS);
      for (let i = 1; i < times.length; i += 1) expect(times[i] - times[i - 1]).toBeLessThanOrEqual(REPORT_LONGEST_MS + FRAME_MS);
      for (let i = 1; i < seen.length; i += 1) expect(seen[i].length).toBeGreaterThan(seen[i - 1].length);
      wait(REPORT_QUIET_MS + FRAME_MS);
      expect(seen.at(-1)!.length).toBe(DEFER_CHANGE_LIMIT + 10 + typed);
    });

    // Each report is the page's work for the whole text, which a key arriving meanwhile waits
    // for: a burst of keys of most of a second meets none of it.
    it('reports a burst of keys shorter than a second once, when it pauses', () => {
      const { view, seen } = setup();
      const step = REPORT_QUIET_MS / 2;
      const typed = Math.floor(900 / step);
      for (let k = 0; k < typed; k += 1) {
        act(() => typeText(view, 'k'));
        wait(step);
      }
      expect(seen).toEqual([]);
      wait(REPORT_QUIET_MS + FRAME_MS);
      expect(seen.map((t) => t.length)).toEqual([DEFER_CHANGE_LIMIT + 10 + typed]);
    });

    // Keys that type stay in the burst; others may be the page's shortcuts and see the newest text.
    const keys: [string, Partial<KeyboardEventInit>, boolean][] = [
      ['a letter', { key: 'c' }, false],
      ['a capital', { key: 'C', shiftKey: true }, false],
      ['Backspace', { key: 'Backspace' }, false],
      ['Ctrl+Enter', { key: 'Enter', ctrlKey: true }, true],
      ['Ctrl+S', { key: 's', ctrlKey: true }, true],
      ['Alt+letter', { key: 'x', altKey: true }, true],
      ['Escape', { key: 'Escape' }, true],
      ['F5', { key: 'F5' }, true],
    ];
    it.each(keys)('%s: the page sees the newest text %s', (_name, init, reports) => {
      const { view, start } = setup();
      act(() => typeText(view, 'a'));
      const onPage: string[][] = [];
      const onKey = () => onPage.push(start());
      window.addEventListener('keydown', onKey);
      try {
        fireEvent.keyDown(view.contentDOM, init);
      } finally {
        window.removeEventListener('keydown', onKey);
      }
      expect(onPage).toEqual([reports ? ['axxx'] : []]);
    });

    it('reports when the window loses the focus or the editor goes away', () => {
      const { view, start } = setup();
      act(() => typeText(view, 'a'));
      fireEvent.blur(window);
      expect(start()).toEqual(['axxx']);
      act(() => typeText(view, 'b'));
      cleanup();
      expect(start()).toEqual(['axxx', 'abxx']);
    });
  });

  it('a text set whole replaces the old one and is reported once', () => {
    const seen: string[] = [];
    render(<Editor initial="old" seen={(t) => seen.push(t)} />);
    act(() => setText(editorIn(), 'new'));
    expect(seen).toEqual(['new']);
  });
});
