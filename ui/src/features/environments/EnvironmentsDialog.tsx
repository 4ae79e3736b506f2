// The environments panel: the list on the left, the selected environment's colour, protected
// flag and variables on the right. Every edit reaches the workspace at once.
import { Check, KeyRound } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { blankRow, newEnvironment } from '../../model/model';
import type { Environment, KeyValue } from '../../model/types';
import { environmentAsCollection, scanCollection, type LeakFinding } from '../leak-guard';
import { InlineEdit, Modal, Switch } from '../../ui-kit';
import { KeyValueTable } from '../../ui-kit/KeyValueTable';
import { ENV_COLORS, envColorStyle, nextEnvironmentName } from './envColor';
import './environments.css';

export interface EnvironmentsDialogProps {
  environments: Environment[];
  onChange(environments: Environment[]): void;
  onClose(): void;
  /** Moves the variable of a finding into a secret (the root rewrites its references too). */
  onMoveToSecret?(environmentId: string, finding: LeakFinding): void;
}

export function EnvDot({ env }: { env: Environment }) {
  return <span class={env.color ? 'env-dot' : 'env-dot hollow'} style={envColorStyle(env)} />;
}

/** Rows that hold a value under no name: the variables in effect leave them out. */
export function unnamedRows(rows: readonly { key: string; value: string }[]): number {
  return rows.filter((r) => r.key === '' && r.value !== '').length;
}

/**
 * The variables of ENV that hold a secret in plain text, by the leak scanner's rule for a
 * collection's variables (what an export would carry). While a new scan runs, a finding stays
 * shown only while its row still has the name it was found under.
 */
function useSecretFindings(env: Environment | null): LeakFinding[] {
  const [found, setFound] = useState<{ id: string; of: KeyValue[]; findings: LeakFinding[] } | null>(null);
  useEffect(() => {
    if (!env) return;
    let live = true;
    const of = env.variables;
    scanCollection(environmentAsCollection(env), { kind: 'export' }).then(
      (findings) => live && setFound({ id: env.id, of, findings }),
      () => live && setFound({ id: env.id, of, findings: [] }),
    );
    return () => {
      live = false;
    };
  }, [env?.id, env?.variables]);
  if (!env || !found || found.id !== env.id) return [];
  return found.findings.filter((f) => {
    if (f.field.kind !== 'variable') return false;
    const was = found.of[f.field.index];
    return !!was && env.variables[f.field.index]?.key === was.key;
  });
}

function SecretHints({ findings, onMove }: { findings: LeakFinding[]; onMove?(f: LeakFinding): void }) {
  if (findings.length === 0) return null;
  return (
    <div class="env-secrets" role="status">
      <p>
        <b>{findings.length === 1 ? '1 secret' : `${findings.length} secrets`}</b> stored in plain text with this environment.
      </p>
      <ul>
        {findings.map((f) => (
          <li key={f.id}>
            <span class={`leak-chip-type ${f.severity}`}>{f.label}</span>
            <span class="leak-place">{f.place}</span>
            <code class="leak-masked">{f.masked}</code>
            {onMove && (
              <button type="button" class="btn btn-sm" onClick={() => onMove(f)}>
                <KeyRound size={14} aria-hidden="true" /> Move to secret
              </button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function EnvironmentsDialog({ environments, onChange, onClose, onMoveToSecret }: EnvironmentsDialogProps) {
  const [selected, setSelected] = useState<string | null>(environments[0]?.id ?? null);
  const [naming, setNaming] = useState<string | null>(null);
  const env = environments.find((e) => e.id === selected) ?? null;
  const secrets = useSecretFindings(env);
  const patch = (id: string, p: Partial<Environment>) => onChange(environments.map((e) => (e.id === id ? { ...e, ...p } : e)));

  const add = () => {
    const made = newEnvironment(nextEnvironmentName(environments.length));
    onChange([...environments, made]);
    setSelected(made.id);
    setNaming(made.id);
  };
  const remove = (id: string) => {
    const rest = environments.filter((e) => e.id !== id);
    onChange(rest);
    setSelected(rest[0]?.id ?? null);
  };

  return (
    <Modal closeOn={['escape', 'backdrop']} title="Environments" wide onClose={onClose} class="env-dialog">
      <div class="env-columns">
        <div class="env-list">
          {environments.map((e) => (
            <div
              key={e.id}
              class={e.id === selected ? 'env-item selected' : 'env-item'}
              style={envColorStyle(e)}
              onClick={() => setSelected(e.id)}
              onDblClick={() => setNaming(e.id)}
            >
              <EnvDot env={e} />
              {naming === e.id ? (
                <InlineEdit
                  value={e.name}
                  onDone={(t) => {
                    setNaming(null);
                    if (t !== null) patch(e.id, { name: t });
                  }}
                />
              ) : (
                <span class="env-name">{e.name}</span>
              )}
            </div>
          ))}
          <button type="button" class="link add-env" onClick={add}>
            + Add environment
          </button>
        </div>
        <div class="env-detail">
          {env ? (
            <>
              <div class="env-head">
                <h3>{env.name}</h3>
                <span class="spacer" />
                <button type="button" class="link" onClick={() => setNaming(env.id)}>
                  Rename
                </button>
                <button type="button" class="link danger" onClick={() => remove(env.id)}>
                  Delete
                </button>
              </div>
              <div class="env-row">
                <span class="env-label">Color</span>
                <div class="swatches" role="radiogroup" aria-label="Environment color">
                  <button
                    type="button"
                    role="radio"
                    aria-checked={!env.color}
                    class={!env.color ? 'swatch none on' : 'swatch none'}
                    title="No color"
                    aria-label="No color"
                    onClick={() => patch(env.id, { color: null })}
                  />
                  {ENV_COLORS.map((c) => (
                    <button
                      key={c.id}
                      type="button"
                      role="radio"
                      aria-checked={env.color === c.id}
                      class={env.color === c.id ? 'swatch on' : 'swatch'}
                      style={{ background: `var(--env-${c.id})` }}
                      title={c.label}
                      aria-label={c.label}
                      onClick={() => patch(env.id, { color: c.id })}
                    >
                      {env.color === c.id && <Check size={12} />}
                    </button>
                  ))}
                </div>
              </div>
              <div class="env-row">
                <span class="env-label">Protected</span>
                <Switch checked={!!env.protected} onChange={(on) => patch(env.id, { protected: on })} />
                <span class="muted">Ask before sending a request with this environment.</span>
              </div>
              <KeyValueTable rows={env.variables} onChange={(variables) => patch(env.id, { variables })} blank={blankRow} keyPlaceholder="Variable" />
              {unnamedRows(env.variables) > 0 && (
                <p class="env-unnamed small-text" role="status">
                  {unnamedRows(env.variables) === 1
                    ? 'A row has a value but no name: it is not used until it has one.'
                    : `${unnamedRows(env.variables)} rows have a value but no name: they are not used until they have one.`}
                </p>
              )}
              <SecretHints findings={secrets} onMove={onMoveToSecret && ((f) => onMoveToSecret(env.id, f))} />
              <p class="muted small-text">Reference a variable anywhere in a request as {'{{name}}'}.</p>
            </>
          ) : (
            <p class="muted">Create an environment to store values like base URLs and tokens.</p>
          )}
        </div>
      </div>
    </Modal>
  );
}
