// The code editor's surface as the page draws it: CodeMirror is a chunk of its own, loaded when
// the first editor is drawn (or ahead of that, see loadEditor). Until it is in, a box of the same
// size shows the text; keys typed into it are kept and handed to the editor with the focus, and
// the window's shortcuts go on as from the editor.
import { useRef, useState } from 'preact/hooks';
import { lazyValue, LoadFailed, useLazy } from '../lazy';
import type { EditorSurfaceProps, HandOver } from './EditorSurface';
import './code.css';

const surface = lazyValue(() => import('./EditorSurface').then((m) => m.EditorSurface));

/** Starts loading the editor's chunk, once; settles when it is in. */
export const loadEditor = (): Promise<void> => surface.load().then(() => undefined);

/** At most this much of the text is drawn while the editor loads: the box shows no more. */
export const WAIT_TEXT_LIMIT = 20_000;

/** The text a key adds to what was typed while waiting, or null for a key that is not typing. */
export function typedBy(typed: string, e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey'>): string | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === 'Enter') return `${typed}\n`;
  if (e.key === 'Backspace') return [...typed].slice(0, -1).join('');
  return [...e.key].length === 1 ? typed + e.key : null;
}

export function LazySurface(props: EditorSurfaceProps) {
  const { value: Surface, error } = useLazy(surface);
  const handOver = useRef<HandOver>({ typed: '', focus: false });
  const [typed, setTyped] = useState('');
  if (Surface) return <Surface {...props} handOver={handOver.current} />;
  if (error !== null) return <LoadFailed error={error} />;
  const onKeyDown = (e: KeyboardEvent) => {
    const next = typedBy(typed, e);
    if (next === null) return;
    e.preventDefault();
    handOver.current.typed = next;
    setTyped(next);
  };
  const text = props.value.slice(0, WAIT_TEXT_LIMIT) + typed;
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
