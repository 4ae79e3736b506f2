// A list of host entries as chips with a remove button each, and an input that adds typed text.
import { X } from 'lucide-preact';
import { useState } from 'preact/hooks';

export interface HostChipsProps {
  label: string;
  entries: readonly string[];
  /** The remove button's title for one entry. */
  removeTitle(entry: string): string;
  emptyPlaceholder: string;
  /** Keys besides Enter that add the typed text. */
  commitKeys?: readonly string[];
  onAdd(text: string): void;
  onRemove(entry: string): void;
}

export function HostChips(p: HostChipsProps) {
  const [typed, setTyped] = useState('');
  const commit = () => {
    if (typed.trim() !== '') p.onAdd(typed);
    setTyped('');
  };
  return (
    <div class="chip-input">
      {p.entries.map((e) => (
        <span key={e} class="host-chip mono">
          {e}
          <button type="button" class="icon-btn" title={p.removeTitle(e)} onClick={() => p.onRemove(e)}>
            <X size={11} />
          </button>
        </span>
      ))}
      <input
        type="text"
        spellcheck={false}
        aria-label={p.label}
        placeholder={p.entries.length > 0 ? 'Add host…' : p.emptyPlaceholder}
        value={typed}
        onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || p.commitKeys?.includes(e.key)) {
            e.preventDefault();
            commit();
          }
        }}
      />
    </div>
  );
}
