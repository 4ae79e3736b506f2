// The pieces of one table row: a cell's value as text, pill or chip, the type icon of a
// column, the row itself and the spacers that stand in for rows outside the window.
import { Ban, Braces, Brackets, CircleSlash, Hash, ToggleLeft, Type } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { cellText, cellValue, MISSING, type Cell, type CellType, type TableColumn, type TableRow } from './model';
import { isPlainObject } from './paths';

const PREVIEW_CHARS = 140;

/** The cell (or the key, column null) of a row that the inspector shows. */
export interface Selection {
  /** The row's index in the rows of the current path. */
  row: number;
  /** The column's label; none for the whole row. */
  column: string | null;
}

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
export const cut = (text: string, n: number) => (text.length > n ? `${text.slice(0, n)}…` : text);
export const isContainer = (v: Cell) => Array.isArray(v) || isPlainObject(v);

const TYPE_ICONS: Record<CellType, (p: { size: number }) => ComponentChildren> = {
  number: Hash, string: Type, boolean: ToggleLeft, object: Braces, array: Brackets, null: CircleSlash, missing: Ban,
};

export function TypeIcon({ type }: { type: CellType }) {
  const Icon = TYPE_ICONS[type];
  return (
    <span class={`rt-type rt-type-${type}`} aria-hidden="true">
      <Icon size={12} />
    </span>
  );
}

/** The chip text of a list or object cell. */
export function chipText(v: unknown[] | Record<string, unknown>): string {
  if (Array.isArray(v)) {
    if (v.length > 0 && v.every((x) => !isContainer(x))) {
      const head = v.slice(0, 3).map((x) => cellText(x)).join(', ');
      return v.length > 3 ? `${head}, …` : head;
    }
    return plural(v.length, 'item', 'items');
  }
  return plural(Object.keys(v).length, 'key', 'keys');
}

export function previewText(v: Cell): string {
  if (v === MISSING) return 'missing';
  const text = cellText(v);
  return text === '' ? '""' : cut(text, PREVIEW_CHARS);
}

function CellView({ value, onDrill }: { value: Cell; onDrill(): void }) {
  if (value === MISSING) return <span class="rt-faint">—</span>;
  if (value === null) return <span class="rt-null">null</span>;
  if (typeof value === 'boolean') return <span class={`rt-pill rt-${value}`}>{String(value)}</span>;
  if (typeof value === 'number') return <span class="rt-num">{String(value)}</span>;
  if (typeof value === 'string')
    return /^https?:\/\//.test(value) ? <span class="rt-link">{value}</span> : <span>{value}</span>;
  const list = Array.isArray(value);
  return (
    <button
      type="button"
      class="rt-chip"
      title={list ? 'Open this list as a table' : 'Open this object'}
      onClick={(e) => {
        e.stopPropagation();
        onDrill();
      }}
    >
      {list ? <Brackets size={11} /> : <Braces size={11} />}
      <span>{chipText(value as unknown[] | Record<string, unknown>)}</span>
    </button>
  );
}

export function Spacer({ height, span }: { height: number; span: number }) {
  return (
    <tr class="rt-spacer" aria-hidden="true">
      <td colSpan={span} style={{ height: `${height}px` }} />
    </tr>
  );
}

interface TableLineProps {
  row: TableRow;
  columns: TableColumn[];
  selection: Selection | null;
  onSelect(column: string | null): void;
  onDrill(column: TableColumn): void;
}

export function TableLine({ row, columns, selection, onSelect, onDrill }: TableLineProps) {
  return (
    <tr class={selection ? 'rt-row rt-selected' : 'rt-row'}>
      <td class={selection && selection.column === null ? 'rt-key rt-cell-on' : 'rt-key'} onClick={() => onSelect(null)}>
        {row.key ?? row.index}
      </td>
      {columns.map((c) => {
        const v = cellValue(row, c);
        const on = selection?.column === c.label;
        const right = typeof v === 'number';
        return (
          <td
            key={c.label}
            class={`${right ? 'rt-right' : ''}${on ? ' rt-cell-on' : ''}`}
            onClick={() => onSelect(c.label)}
            onDblClick={isContainer(v) ? () => onDrill(c) : undefined}
          >
            <CellView value={v} onDrill={() => onDrill(c)} />
          </td>
        );
      })}
    </tr>
  );
}
