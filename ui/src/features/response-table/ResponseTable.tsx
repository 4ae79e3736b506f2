// The response pane's Table view: a list or object of the parsed body as rows and flattened
// columns, with search, column filters, sorting, drilling, column statistics, an inspector
// that turns a cell into a test or a variable, and CSV copy. It changes nothing itself.
import { useEffect, useRef, useState } from 'preact/hooks';
import { writeClipboard } from '../../ipc';
import type { Assertion, Extraction } from '../../model/types';
import { isPlainObject } from './paths';
import { Inspector } from './Inspector';
import { TableFooter } from './TableFooter';
import { TableGrid } from './TableGrid';
import { TableToolbar } from './TableToolbar';
import { useTableState } from './useTableState';
import './table.css';

export interface ResponseTableProps {
  data: unknown;
  onAddTest?(assertion: Assertion): void;
  onAddExtraction?(extraction: Extraction): void;
}

const FLASH_MS = 1600;
export const NO_TABLE_TEXT = 'This response has no list or object to show as a table.';

/** A short notice that goes by itself. */
function useFlash(): [string | null, (text: string) => void] {
  const [flash, setFlash] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const say = (text: string) => {
    clearTimeout(timer.current);
    setFlash(text);
    timer.current = setTimeout(() => setFlash(null), FLASH_MS);
  };
  return [flash, say];
}

export function ResponseTable({ data, onAddTest, onAddExtraction }: ResponseTableProps) {
  const t = useTableState(data);
  const [filterRow, setFilterRow] = useState(false);
  const [flash, say] = useFlash();
  const copy = (text: string, what: string) => {
    writeClipboard(text).then(() => say(`${what} copied`), () => {});
  };

  if (t.sources.length === 0 || !(Array.isArray(t.value) || isPlainObject(t.value))) {
    return <div class="rt-empty muted">{NO_TABLE_TEXT}</div>;
  }
  return (
    <div class="response-table">
      <TableToolbar t={t} filterRow={filterRow} onFilterRow={setFilterRow} copy={copy} />
      <TableGrid t={t} filterRow={filterRow} />
      {t.selectedRow && (
        <Inspector t={t} row={t.selectedRow} copy={copy} say={say} onAddTest={onAddTest} onAddExtraction={onAddExtraction} />
      )}
      <TableFooter
        t={t}
        flash={flash}
        onFilterBy={(column, text) => {
          setFilterRow(true);
          t.setFilter(column, text);
        }}
      />
    </div>
  );
}
