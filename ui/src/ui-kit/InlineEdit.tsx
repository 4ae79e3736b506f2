// The one-line field that names or renames a thing in place. It ends once: Enter or focus
// loss with the trimmed text (null when empty), Escape with null.
import { useEffect, useRef } from 'preact/hooks';

export interface InlineEditProps {
  value: string;
  onDone(text: string | null): void;
  placeholder?: string;
}

export function InlineEdit({ value, onDone, placeholder }: InlineEditProps) {
  const ended = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const end = (text: string | null) => {
    if (ended.current) return;
    ended.current = true;
    onDone(text);
  };
  const finish = (el: HTMLInputElement) => {
    const t = el.value.trim();
    end(t === '' ? null : t);
  };
  return (
    <input
      class="inline-edit"
      defaultValue={value}
      placeholder={placeholder}
      spellcheck={false}
      ref={field}
      onFocus={(e) => e.currentTarget.select()}
      onClick={(e) => e.stopPropagation()}
      onDblClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(e.currentTarget);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          end(null);
        }
      }}
      onBlur={(e) => finish(e.currentTarget)}
    />
  );
}
