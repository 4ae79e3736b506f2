// The text of a JSON or Raw body in its frame: the code editor, or the fold view of the same
// text, with Beautify and the fold tools in the frame's bar.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { CodeEditor, FoldTools, FoldView, foldInfo, useFoldState, type EditorControl, type Language } from '../../ui-kit/code';
import { BodyFrame } from '../response-viewer';

export interface TextBodyEditorProps {
  value: string;
  onChange(text: string): void;
  language: Language;
  placeholder?: string;
  /** Absent when the text kind has no Beautify. */
  beautify?: () => void;
}

/** How long the fold ranges wait for typing to pause while editing. */
const FOLD_SETTLE_MS = 300;

/** The offset of the start of line `line` (0-based): the sum of length + 1 over the lines before it. */
export function lineStart(text: string, line: number): number {
  let at = 0;
  for (let k = 0; k < line; k += 1) {
    const nl = text.indexOf('\n', at);
    if (nl === -1) return text.length;
    at = nl + 1;
  }
  return at;
}

/**
 * The value, or while typing goes on, the value as it was when typing last paused. A key anywhere
 * in the window puts the wait off again: a long body reports its typed keys in bursts, so the
 * value alone would settle mid-typing and land the folding of the whole text on a key.
 */
function useSettled(value: string, delayMs: number): string {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    if (delayMs === 0) return setSettled(value);
    const done = () => {
      window.removeEventListener('keydown', again, true);
      setSettled(value);
    };
    let timer = setTimeout(done, delayMs);
    function again() {
      clearTimeout(timer);
      timer = setTimeout(done, delayMs);
    }
    window.addEventListener('keydown', again, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('keydown', again, true);
    };
  }, [value, delayMs]);
  return delayMs === 0 ? value : settled;
}

export function TextBodyEditor({ value, onChange, language, placeholder, beautify }: TextBodyEditorProps) {
  const [mode, setMode] = useState<'edit' | 'fold'>('edit');
  const [pendingLine, setPendingLine] = useState<number | null>(null);
  const area = useRef<EditorControl>(null);
  // Folding a large body is work: while editing it follows the text only when typing pauses.
  const folds = useFoldState(useSettled(value, mode === 'fold' ? 0 : FOLD_SETTLE_MS), language);

  useLayoutEffect(() => {
    const el = area.current;
    if (mode !== 'edit' || pendingLine === null || !el) return;
    const at = lineStart(el.value, pendingLine);
    el.focus();
    el.setSelectionRange(at, at);
    const lineHeight = el.lineHeight || 20;
    el.scrollTop = Math.max(0, pendingLine * lineHeight - el.clientHeight / 3);
    setPendingLine(null);
  }, [mode, pendingLine]);

  // The bar is the same element until the folds, the mode or whether there is a Beautify change,
  // so a key in the text leaves its buttons alone; Beautify runs the latest owner's function.
  const latestBeautify = useRef(beautify);
  latestBeautify.current = beautify;
  const hasBeautify = beautify !== undefined;
  const collapse = useCallback(() => setMode('fold'), []);
  const expand = useCallback(() => setMode('edit'), []);
  const tools = useMemo(
    () => (
      <>
        {hasBeautify && (
          <button type="button" class="link-btn body-beautify" onClick={() => latestBeautify.current?.()}>
            Beautify
          </button>
        )}
        <FoldTools folds={folds} onCollapse={collapse} onExpand={expand} />
        {mode === 'fold' && (
          <button type="button" class="btn btn-ghost btn-sm" title="Back to editing" onClick={expand}>
            Edit
          </button>
        )}
      </>
    ),
    [hasBeautify, folds, mode, collapse, expand],
  );
  return (
    <BodyFrame
      title="Request body"
      className="request-body-frame"
      info={mode === 'fold' ? `${foldInfo(folds)} · double-click a line to edit it` : undefined}
      tools={tools}
    >
      {mode === 'edit' ? (
        <CodeEditor
          value={value}
          json={language === 'json'}
          markup={language === 'xml' || language === 'html'}
          placeholder={placeholder}
          onChange={onChange}
          inputRef={area}
        />
      ) : (
        <FoldView
          folds={folds}
          onLineDoubleClick={(line) => {
            setMode('edit');
            setPendingLine(line);
          }}
        />
      )}
    </BodyFrame>
  );
}
