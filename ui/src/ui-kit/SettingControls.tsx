// The controls every settings section is built from: a labelled row, a segmented choice and
// a switch.
import type { ComponentChildren } from 'preact';

export function SettingRow({ label, hint, children }: { label: string; hint?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="setting-row">
      <div class="setting-text">
        <div class="setting-label">{label}</div>
        {hint !== undefined && <div class="setting-hint muted small-text">{hint}</div>}
      </div>
      <div class="setting-control">{children}</div>
    </div>
  );
}

export interface SegmentedOption<T> {
  value: T;
  label: ComponentChildren;
  style?: Record<string, string>;
}

export function Segmented<T>({ value, options, onChange }: { value: T; options: SegmentedOption<T>[]; onChange(v: T): void }) {
  return (
    <div class="seg" role="radiogroup">
      {options.map((o, i) => (
        <button
          key={i}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          class={o.value === value ? 'seg-item on' : 'seg-item'}
          style={o.style}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

/** A check box drawn as a switch. */
export function Switch({ checked, disabled, onChange, label }: { checked: boolean; disabled?: boolean; onChange(on: boolean): void; label?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      class={checked ? 'switch on' : 'switch'}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}
