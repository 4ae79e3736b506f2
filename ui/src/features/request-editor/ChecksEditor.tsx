// The Vars and Tests tabs: plain row tables over the request's extractions and assertions.
// Nothing is validated or normalised while editing; every edit hands the whole request on.
import { X } from 'lucide-preact';
import './checks.css';
import { VariableInput } from '../../ui-kit/variables/VariableInput';
import type { Assertion, Extraction, HttpRequest, ValueSource } from '../../model/types';
import {
  OP_CHOICES, SOURCE_CHOICES, expectedEditable, newBodyCheck, newStatusCheck, newTimeLimit, newVariableRow, pathEditable,
  pathPlaceholder, removed, replaced,
} from './checks';

interface EditorProps {
  request: HttpRequest;
  onChange(request: HttpRequest): void;
}

function SourceSelect({ value, onChange }: { value: ValueSource | undefined; onChange(source: ValueSource): void }) {
  return (
    <select class="check-source" aria-label="Source" value={value ?? 'body'} onChange={(e) => onChange(e.currentTarget.value)}>
      {SOURCE_CHOICES.map((c) => (
        <option key={c.value} value={c.value}>
          {c.label}
        </option>
      ))}
    </select>
  );
}

/** A text field that keeps its stored text when it takes no typing, drawn faint. */
function Field(p: { value: string; editable: boolean; placeholder: string; label: string; className: string; onChange(text: string): void }) {
  if (!p.editable)
    return <input class={`${p.className} locked`} value={p.value} placeholder={p.placeholder} aria-label={p.label} readOnly disabled />;
  return <VariableInput className={p.className} value={p.value} placeholder={p.placeholder} ariaLabel={p.label} onChange={p.onChange} />;
}

function RemoveButton({ onClick }: { onClick(): void }) {
  return (
    <button type="button" class="icon-btn" title="Remove" aria-label="Remove" onClick={onClick}>
      <X size={13} />
    </button>
  );
}

export function VarsEditor({ request, onChange }: EditorProps) {
  const rows = request.extract ?? [];
  const set = (extract: Extraction[]) => onChange({ ...request, extract });
  return (
    <div class="checks-editor" data-editor="vars">
      <p class="kv-hint">
        After this request runs, copy values from the response into variables. Later requests use them as <code>{'{{name}}'}</code>, so you
        can log in once and reuse the token.
      </p>
      {rows.map((row, i) => {
        const edit = (patch: Partial<Extraction>) => set(replaced(rows, i, { ...row, ...patch }));
        return (
          <div key={i} class={`check-row vars${row.enabled === false ? ' disabled' : ''}`}>
            <input type="checkbox" aria-label="Enabled" checked={row.enabled !== false} onChange={(e) => edit({ enabled: e.currentTarget.checked })} />
            <Field className="check-variable" label="Variable" placeholder="Variable" editable value={row.variable} onChange={(variable) => edit({ variable })} />
            <SourceSelect value={row.source} onChange={(source) => edit({ source })} />
            <Field
              className="check-path"
              label="Path"
              placeholder={pathPlaceholder(row.source)}
              editable={pathEditable(row.source)}
              value={row.path ?? ''}
              onChange={(path) => edit({ path })}
            />
            <RemoveButton onClick={() => set(removed(rows, i))} />
          </div>
        );
      })}
      <div class="check-buttons">
        <button type="button" class="btn btn-sm" onClick={() => set([...rows, newVariableRow()])}>
          Add variable
        </button>
      </div>
    </div>
  );
}

export function TestsEditor({ request, onChange }: EditorProps) {
  const rows = request.assertions ?? [];
  const set = (assertions: Assertion[]) => onChange({ ...request, assertions });
  return (
    <div class="checks-editor" data-editor="tests">
      <p class="kv-hint">
        Checks run after every send, in the collection runner and in <code>molvek run</code>. Expected values can use <code>{"{{variables}}"}</code>.
      </p>
      {rows.map((row, i) => {
        const edit = (patch: Partial<Assertion>) => set(replaced(rows, i, { ...row, ...patch }));
        return (
          <div key={i} class={`check-row tests${row.enabled === false ? ' disabled' : ''}`}>
            <input type="checkbox" aria-label="Enabled" checked={row.enabled !== false} onChange={(e) => edit({ enabled: e.currentTarget.checked })} />
            <SourceSelect value={row.source} onChange={(source) => edit({ source })} />
            <Field
              className="check-path"
              label="Path"
              placeholder={pathPlaceholder(row.source)}
              editable={pathEditable(row.source)}
              value={row.path ?? ''}
              onChange={(path) => edit({ path })}
            />
            <select class="check-op" aria-label="Operator" value={row.op} onChange={(e) => edit({ op: e.currentTarget.value as Assertion['op'] })}>
              {OP_CHOICES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
            <Field
              className="check-expected"
              label="Expected"
              placeholder="Expected"
              editable={expectedEditable(row.op)}
              value={row.expected ?? ''}
              onChange={(expected) => edit({ expected })}
            />
            <RemoveButton onClick={() => set(removed(rows, i))} />
          </div>
        );
      })}
      <div class="check-buttons">
        <button type="button" class="btn btn-sm" onClick={() => set([...rows, newStatusCheck()])}>
          Status check
        </button>
        <button type="button" class="btn btn-sm" onClick={() => set([...rows, newBodyCheck()])}>
          Body check
        </button>
        <button type="button" class="btn btn-sm" onClick={() => set([...rows, newTimeLimit()])}>
          Time limit
        </button>
      </div>
    </div>
  );
}
