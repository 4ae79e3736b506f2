// A number field whose owner hears of it once an entry is done (Enter or focus loss), as with a
// plain `onChange`, but which keeps what is being typed until then. A controlled field drawn
// again mid-entry (a status poll, a progress tick) would otherwise be set back to the owner's
// value and the keys still to come would land after it: "8" typed over 4010 became 40108.
import { useState } from 'preact/hooks';

export interface NumberFieldProps {
  value: number | string;
  /** The field's text when an entry is done; the owner parses and bounds it. */
  onCommit(text: string): void;
  'aria-label': string;
  min?: number;
  max?: number;
  step?: number;
  placeholder?: string;
  disabled?: boolean;
}

export function NumberField({ value, onCommit, ...rest }: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      {...rest}
      type="number"
      value={draft ?? String(value)}
      onInput={(e) => setDraft(e.currentTarget.value)}
      onChange={(e) => {
        setDraft(null);
        onCommit(e.currentTarget.value);
      }}
      // After the change event, if any: the field shows the owner's value again, as bounded.
      onBlur={() => setDraft(null)}
    />
  );
}
