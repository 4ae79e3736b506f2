// The code editor's surface as the page draws it: CodeMirror is a chunk of its own, loaded when
// the first editor is drawn (or ahead of that, see loadEditor). Until it is in, a box of the same
// size shows the text and takes typing at its end, reported as the editor reports it; the editor
// then goes on with the caret there and the focus. The window's shortcuts go on as from the editor.
import { useRef } from 'preact/hooks';
import { lazyValue, LoadFailed, useLazy } from '../lazy';
import type { EditorSurfaceProps, HandOver } from './EditorSurface';
import './code.css';

const surface = lazyValue(() => import('./EditorSurface').then((m) => m.EditorSurface));

/** Starts loading the editor's chunk, once; settles when it is in. */
export const loadEditor = (): Promise<void> => surface.load().then(() => undefined);

/** At most this much of the text is drawn while the editor loads: the box shows no more. */
export const WAIT_TEXT_LIMIT = 20_000;

/** The text after a key typed at its end, or null for a key that is not typing. */
export function typedBy(text: string, e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey'>): string | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === 'Enter') return `${text}\n`;
  if (e.key === 'Backspace') {
    // A whole character: both halves of a surrogate pair.
    const last = text.charCodeAt(text.length - 1);
    return text.slice(0, text.length - (text.length > 1 && last >= 0xdc00 && last <= 0xdfff ? 2 : 1));
  }
  return [...e.key].length === 1 ? text + e.key : null;
}

export function LazySurface(props: EditorSurfaceProps) {
  const { value: Surface, error } = useLazy(surface);
  const handOver = useRef<HandOver>({ typed: false, focus: false });
  if (Surface) return <Surface {...props} handOver={handOver.current} />;
  if (error !== null) return <LoadFailed error={error} />;
  const onKeyDown = (e: KeyboardEvent) => {
    const next = typedBy(props.value, e);
    if (next === null) return;
    e.preventDefault();
    handOver.current.typed = true;
    props.onChange(next);
  };
  const text = props.value.slice(0, WAIT_TEXT_LIMIT);
  return (
    <div class={props.className}>
      <div class="code-host">
        <div
          class="code-wait"
          tabIndex={0}
          aria-busy="true"
          aria-multiline="true"
          role="textbox"
          onFocus={() => (handOver.current.focus = true)}
          onBlur={() => (handOver.current.focus = false)}
          onKeyDown={onKeyDown}
        >
          {text === '' && props.placeholder ? <span class="code-wait-hint">{props.placeholder}</span> : text}
        </div>
      </div>
    </div>
  );
}
