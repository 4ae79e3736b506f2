// Editable key/value rows with an enable box and always one blank row at the end; with
// allowFiles a row may name a file instead of holding a value.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { chooseFile } from '../ipc';
import { VariableInput } from './variables/VariableInput';

export interface KvRow {
  key: string;
  value: string;
  enabled?: boolean;
  isFile?: boolean;
}

export interface KeyValueTableProps<R extends KvRow> {
  rows: R[];
  onChange(rows: R[]): void;
  blank(): R;
  keyPlaceholder?: string;
  valuePlaceholder?: string;
  allowFiles?: boolean;
  /** With allowFiles: a note under each file row, where the file is chosen. */
  fileNote?: ComponentChildren;
  hint?: ComponentChildren;
}

/**
 * The rows to report after `patch` was merged into row `index` of the shown list (the real
 * rows followed by `trailing`): the trailing row becomes real once it holds a key or a value.
 */
export function editedRows<R extends KvRow>(rows: R[], trailing: R, index: number, patch: Partial<R>): R[] {
  const shown = [...rows, trailing].map((r, i) => (i === index ? { ...r, ...patch } : r));
  const last = shown[shown.length - 1];
  return last.key !== '' || last.value !== '' ? shown : shown.slice(0, -1);
}

export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function KeyValueTable<R extends KvRow>({
  rows,
  onChange,
  blank,
  keyPlaceholder = 'Key',
  valuePlaceholder = 'Value',
  allowFiles = false,
  fileNote,
  hint,
}: KeyValueTableProps<R>) {
  // One trailing row per table, replaced once it has become a real row.
  const [trailing, setTrailing] = useState(blank);
  const edit = (index: number, patch: Partial<R>) => {
    const next = editedRows(rows, trailing, index, patch);
    if (next.length > rows.length) setTrailing(blank());
    onChange(next);
  };
  const shown = [...rows, trailing];
  return (
    <div class="kv">
      <div class={`kv-table${allowFiles ? ' with-files' : ''}`}>
        {shown.map((row, i) => {
          const isTrailing = i === rows.length;
          const enabled = row.enabled !== false;
          const file = allowFiles && row.isFile === true;
          return (
            <div key={i} class={`kv-row${enabled ? '' : ' disabled'}${isTrailing ? ' trailing' : ''}`}>
              {isTrailing ? (
                <span class="kv-check" />
              ) : (
                <input
                  type="checkbox"
                  class="kv-check"
                  checked={enabled}
                  aria-label="Enabled"
                  onChange={(e) => edit(i, { enabled: e.currentTarget.checked } as Partial<R>)}
                />
              )}
              <VariableInput
                className="kv-key"
                value={row.key}
                placeholder={keyPlaceholder}
                ariaLabel={keyPlaceholder}
                onChange={(key) => edit(i, { key } as Partial<R>)}
              />
              {allowFiles && (
                <select
                  class="kv-kind"
                  aria-label="Kind"
                  value={file ? 'file' : 'text'}
                  onChange={(e) => edit(i, { isFile: e.currentTarget.value === 'file', value: '' } as Partial<R>)}
                >
                  <option value="text">Text</option>
                  <option value="file">File</option>
                </select>
              )}
              {file ? (
                <button
                  type="button"
                  class="kv-file"
                  title={row.value || undefined}
                  onClick={async () => {
                    const path = await chooseFile(row.key ? `File for “${row.key}”` : 'File to send').catch(() => null);
                    if (path !== null) edit(i, { value: path, isFile: true } as Partial<R>);
                  }}
                >
                  {row.value ? fileName(row.value) : 'Choose file…'}
                </button>
              ) : (
                <VariableInput
                  className="kv-value"
                  value={row.value}
                  placeholder={valuePlaceholder}
                  ariaLabel={valuePlaceholder}
                  onChange={(value) => edit(i, { value } as Partial<R>)}
                />
              )}
              {isTrailing ? (
                <span class="kv-remove" />
              ) : (
                <button type="button" class="kv-remove" title="Remove" aria-label="Remove" onClick={() => onChange(rows.filter((_, j) => j !== i))}>
                  ×
                </button>
              )}
              {file && fileNote !== undefined && <div class="kv-file-note">{fileNote}</div>}
            </div>
          );
        })}
      </div>
      {rows.length === 0 && hint !== undefined && <div class="kv-hint">{hint}</div>}
    </div>
  );
}
