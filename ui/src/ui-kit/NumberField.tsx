// A number field that shows what is being typed until the focus leaves it, whatever its owner
// does with each key meanwhile. The owner parses every key's text and falls back to a bound (an
// empty or out-of-range entry); a controlled field drawn again then, by that parse or by a status
// poll, was set to the owner's value mid-entry and the keys still to come landed after it: a
// cleared Port field typed as 8080 ended as 4010. Once the focus leaves, the field shows the
// owner's value, so it never shows one number while another is used.
import { useState } from 'preact/hooks';

export interface NumberFieldProps {
  value: number | string;
  /** The field's text after each key; the owner parses and bounds it. */
  onText(text: string): void;
  'aria-label': string;
  min?: number;
  max?: number;
  step?: number;
  placeholder?: string;
  disabled?: boolean;
}

export function NumberField({ value, onText, ...rest }: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      {...rest}
      type="number"
      value={draft ?? String(value)}
      // onInput, not onChange: the page's compat layer turns onChange on a field into onInput.
      onInput={(e) => {
        const text = e.currentTarget.value;
        setDraft(text);
        onText(text);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}
