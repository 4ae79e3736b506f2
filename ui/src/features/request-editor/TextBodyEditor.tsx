// The text of a JSON or Raw body, with its Beautify link. A plain text area until the shared
// code editor takes its place.
import { useRef } from 'preact/hooks';

export interface TextBodyEditorProps {
  value: string;
  onChange(text: string): void;
  language: 'json' | 'xml' | 'html' | 'text';
  placeholder?: string;
  beautify?: () => void;
}

export function TextBodyEditor({ value, onChange, placeholder, beautify }: TextBodyEditorProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  return (
    <div class="text-body">
      <div class="text-body-head">
        <span class="text-body-title">Request body</span>
        {beautify && (
          <button type="button" class="link-btn" onClick={beautify}>
            Beautify
          </button>
        )}
      </div>
      <textarea
        ref={area}
        class="text-body-area"
        spellcheck={false}
        aria-label="Request body"
        placeholder={placeholder}
        value={value}
        onInput={(e) => onChange(e.currentTarget.value)}
      />
    </div>
  );
}
