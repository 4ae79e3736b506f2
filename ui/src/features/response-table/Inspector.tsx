// The selected cell's path and value, with its copies and the tests and variable it can become.
import { Copy, X } from 'lucide-preact';
import type { Assertion, Extraction } from '../../model/types';
import { cellText, MISSING, typeOf, type TableRow } from './model';
import { isContainer, previewText } from './cells';
import { variableName } from './variableName';
import type { TableState } from './useTableState';

export interface InspectorProps {
  t: TableState;
  row: TableRow;
  copy(text: string, what: string): void;
  say(text: string): void;
  onAddTest?(assertion: Assertion): void;
  onAddExtraction?(extraction: Extraction): void;
}

export function Inspector({ t, row, copy, say, onAddTest, onAddExtraction }: InspectorProps) {
  const value = t.selectionValue;
  const path = t.selectionPathText;
  return (
    <div class="rt-inspector">
      <code class="rt-path" title="JSON path, usable in tests and variables">
        {path}
      </code>
      <span class={`rt-preview rt-v-${typeOf(value)}`}>{previewText(value)}</span>
      <span class="spacer" />
      <button type="button" class="btn btn-sm btn-ghost" onClick={() => copy(cellText(value), 'Value')}>
        <Copy size={12} /> Value
      </button>
      <button type="button" class="btn btn-sm btn-ghost" onClick={() => copy(path, 'Path')}>
        <Copy size={12} /> Path
      </button>
      {onAddTest && value !== MISSING && !isContainer(value) && (
        <button
          type="button"
          class="btn btn-sm set-btn"
          title="Add a test: this path equals this value"
          onClick={() => {
            onAddTest({ source: 'body', path, op: 'eq', expected: cellText(value), enabled: true });
            say('Test added to the request');
          }}
        >
          Test = value
        </button>
      )}
      {onAddTest && (
        <button
          type="button"
          class="btn btn-sm set-btn"
          title="Add a test: this path exists"
          onClick={() => {
            onAddTest({ source: 'body', path, op: 'exists', expected: '', enabled: true });
            say('Test added to the request');
          }}
        >
          Test exists
        </button>
      )}
      {onAddExtraction && value !== MISSING && (
        <button
          type="button"
          class="btn btn-sm set-btn"
          title="Save this value into a variable after each send"
          onClick={() => {
            const name = variableName(t.selectedColumn?.keys ?? [], row.key);
            onAddExtraction({ variable: name, source: 'body', path, enabled: true });
            say(`Saves {{${name}}} after each send`);
          }}
        >
          Save as variable
        </button>
      )}
      <button type="button" class="icon-btn row-btn" title="Close" onClick={() => t.patch({ selection: null })}>
        <X size={13} />
      </button>
    </div>
  );
}
