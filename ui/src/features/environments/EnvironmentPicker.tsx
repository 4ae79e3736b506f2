// The top bar's choice of the active environment.
import { Check, ChevronDown, Lock } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Environment } from '../../model/types';
import { EnvDot } from './EnvironmentsDialog';
import { envColorStyle } from './envColor';

export interface EnvironmentPickerProps {
  environments: Environment[];
  activeId: string | null;
  onChange(id: string | null): void;
}

export function pickerHint(env: Environment | undefined): string {
  return env?.protected ? `${env.name} (protected: asks before sending)` : 'Active environment';
}

export function EnvironmentPicker({ environments, activeId, onChange }: EnvironmentPickerProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const active = environments.find((e) => e.id === activeId);
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const choose = (id: string | null) => {
    setOpen(false);
    onChange(id);
  };
  return (
    <div class="env-picker" ref={box}>
      <button
        type="button"
        class={active?.color ? 'env-trigger tinted' : 'env-trigger'}
        style={envColorStyle(active)}
        title={pickerHint(active)}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {active ? <EnvDot env={active} /> : <span class="env-dot hollow" />}
        <span class="env-name">{active ? active.name : 'No environment'}</span>
        {active?.protected && <Lock size={12} class="env-lock" aria-label="protected" />}
        <ChevronDown size={13} />
      </button>
      {open && (
        <div class="menu env-menu" role="listbox">
          <button type="button" class="menu-item" role="option" aria-selected={!active} onClick={() => choose(null)}>
            <span>No environment</span>
            {!active && <Check size={13} />}
          </button>
          {environments.length > 0 && <div class="menu-sep" role="separator" />}
          {environments.map((e) => (
            <button key={e.id} type="button" class="menu-item" role="option" aria-selected={e.id === activeId} style={envColorStyle(e)} onClick={() => choose(e.id)}>
              <span class="env-option">
                <EnvDot env={e} />
                {e.name}
                {e.protected && <Lock size={12} class="env-lock" aria-label="protected" />}
              </span>
              {e.id === activeId && <Check size={13} />}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
