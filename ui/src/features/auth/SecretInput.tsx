// A field that holds a credential (a bearer token, a client secret): its value is masked until
// the user shows it, and shown it is the variable field of every other auth text. A value made of
// variable references alone holds no secret itself: it opens shown, saying which variable it is.
import { Eye, EyeOff } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { VariableInput } from '../../ui-kit/variables/VariableInput';

export interface SecretInputProps {
  label: string;
  value: string;
  placeholder?: string;
  onChange(value: string): void;
}

/** Whether TEXT is nothing but `{{name}}` references (and blanks between them). */
export function onlyReferences(text: string): boolean {
  return /^\s*(\{\{\s*[^{}\s]+\s*\}\}\s*)+$/.test(text);
}

export function SecretInput({ label, value, placeholder, onChange }: SecretInputProps) {
  // Decided once, as the field opens: typing never swaps the field under the caret.
  const [shown, setShown] = useState(() => onlyReferences(value));
  return (
    <span class="secret-input">
      {shown ? (
        <VariableInput ariaLabel={label} value={value} placeholder={placeholder} onChange={onChange} />
      ) : (
        <input type="password" aria-label={label} autoComplete="off" spellcheck={false} value={value} placeholder={placeholder}
          onInput={(e) => onChange(e.currentTarget.value)} />
      )}
      <button type="button" class="icon-btn" aria-label={`${shown ? 'Hide' : 'Show'} ${label.toLowerCase()}`} aria-pressed={shown}
        title={shown ? 'Hide the value' : 'Show the value'} onClick={() => setShown(!shown)}>
        {shown ? <EyeOff size={14} /> : <Eye size={14} />}
      </button>
    </span>
  );
}
