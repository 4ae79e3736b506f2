// The one-line field with coloured references, completion after "{{" and hover cards. Outside
// a variable provider it is a plain text field.
import { useLayoutEffect, useRef } from 'preact/hooks';
import '../ui-kit.css';
import { HighlightedText } from './HighlightedText';
import { useVariableSources } from './sources';
import { useVariableAssist } from './VariableAssist';

export interface VariableInputProps {
  value: string;
  onChange(text: string): void;
  className?: string;
  placeholder?: string;
  autoFocus?: boolean;
  onKeyDown?(e: KeyboardEvent): void;
  onPaste?(e: ClipboardEvent): void;
  onBlur?(): void;
  onFocus?(): void;
  ariaLabel?: string;
}

type Inner = Omit<VariableInputProps, 'className'> & { className: string };

function PlainInput({ value, onChange, className, placeholder, autoFocus, onKeyDown, onPaste, onBlur, onFocus, ariaLabel }: Inner) {
  return (
    <input
      class={className}
      value={value}
      spellcheck={false}
      placeholder={placeholder}
      autoFocus={autoFocus}
      aria-label={ariaLabel}
      onInput={(e) => onChange(e.currentTarget.value)}
      onKeyDown={onKeyDown}
      onPaste={onPaste}
      onBlur={onBlur}
      onFocus={onFocus}
    />
  );
}

export function VariableInput(props: VariableInputProps) {
  const sources = useVariableSources();
  const className = `var-input ${props.className ?? ''}`.trim();
  if (!sources) return <PlainInput {...props} className={className} />;
  return <AssistedInput {...props} className={className} />;
}

function AssistedInput({ value, onChange, className, placeholder, autoFocus, onKeyDown, onPaste, onBlur, onFocus, ariaLabel }: Inner) {
  const sources = useVariableSources();
  const control = useRef<HTMLInputElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLSpanElement>(null);
  const assist = useVariableAssist({ sources, value, onChange, control, layer });
  const coloured = value.includes('{{');

  // The layer copies the field's inner spacing, font and letter spacing from its computed
  // style (no text measuring) and follows its horizontal scroll. Styles are written only when
  // they changed, and not at all while the layer is hidden, so typing forces no style work.
  const copied = useRef({ style: '', scroll: NaN });
  const align = () => {
    const el = control.current;
    const box = layer.current;
    if (!el || !box || !inner.current || !el.value.includes('{{')) return;
    const cs = getComputedStyle(el);
    const left = `calc(${cs.paddingLeft} + ${cs.borderLeftWidth})`;
    const right = `calc(${cs.paddingRight} + ${cs.borderRightWidth})`;
    const style = [left, right, cs.font, cs.letterSpacing].join('|');
    if (style !== copied.current.style) {
      copied.current.style = style;
      box.style.paddingLeft = left;
      box.style.paddingRight = right;
      box.style.font = cs.font;
      box.style.letterSpacing = cs.letterSpacing;
    }
    if (el.scrollLeft !== copied.current.scroll) {
      copied.current.scroll = el.scrollLeft;
      inner.current.style.transform = `translateX(${-el.scrollLeft}px)`;
    }
  };
  useLayoutEffect(align);

  return (
    <div class={`var-field${coloured ? ' coloured' : ''}`} onMouseMove={assist.onPointerMove} onMouseLeave={assist.onPointerLeave}>
      <input
        ref={control}
        class={className}
        value={value}
        spellcheck={false}
        placeholder={placeholder}
        autoFocus={autoFocus}
        aria-label={ariaLabel}
        onInput={(e) => onChange(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (assist.onKeyDown(e)) return;
          requestAnimationFrame(align);
          onKeyDown?.(e);
        }}
        onKeyUp={() => {
          align();
          assist.onSelectionChange();
        }}
        onMouseUp={() => {
          align();
          assist.onSelectionChange();
        }}
        onSelect={assist.onSelectionChange}
        onScroll={align}
        onPaste={onPaste}
        onFocus={onFocus}
        onBlur={() => {
          assist.onBlur();
          onBlur?.();
        }}
      />
      <div ref={layer} class="var-layer" aria-hidden="true" hidden={!coloured}>
        <span ref={inner} class="var-layer-text">
          {coloured && <HighlightedText text={value} sources={sources} marker={assist.marker} />}
        </span>
      </div>
      {assist.popups}
    </div>
  );
}
