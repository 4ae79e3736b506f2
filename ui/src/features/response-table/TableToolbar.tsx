// The table's toolbar: the list shown (or the path drilled into), the search, the filter row's
// switch, the column menu and the CSV copy.
import { Columns3, FileSpreadsheet, Funnel, Search, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { lastSegment } from './paths';
import { plural, TypeIcon } from './cells';
import { toCsv } from './csv';
import type { TableState } from './useTableState';

export interface TableToolbarProps {
  t: TableState;
  filterRow: boolean;
  onFilterRow(on: boolean): void;
  copy(text: string, what: string): void;
}

export function TableToolbar({ t, filterRow, onFilterRow, copy }: TableToolbarProps) {
  const activeFilters = Object.values(t.path.filters).filter((f) => f.trim() !== '').length;
  return (
    <div class="rt-toolbar">
      {t.sources.length > 1 && t.drill.length === 0 ? (
        <select
          class="rt-source"
          title="Which list in the response to show"
          value={t.source}
          onChange={(e) => t.goTo((e.target as HTMLSelectElement).value, [], true)}
        >
          {t.sources.map((s) => (
            <option key={s.path} value={s.path}>
              {s.kind === 'array' ? `${s.path} · ${plural(s.count, 'item', 'items')}` : `${s.path} · ${s.count} keys`}
            </option>
          ))}
        </select>
      ) : (
        <nav class="rt-crumbs">
          {[t.source, ...t.drill].map((p, i) => (
            <button
              type="button"
              key={`${i}:${p}`}
              class={i === t.drill.length ? 'rt-crumb current' : 'rt-crumb'}
              title={p}
              onClick={() => t.goTo(t.source, t.drill.slice(0, i), true)}
            >
              {i === 0 ? p : lastSegment(p)}
            </button>
          ))}
        </nav>
      )}
      <label class="rt-search">
        <Search size={13} />
        <input
          type="text"
          placeholder="Search all cells"
          aria-label="Search all cells"
          value={t.search}
          onInput={(e) => t.setSearch((e.target as HTMLInputElement).value)}
        />
        {t.search !== '' && (
          <button type="button" class="rt-clear" title="Clear" onClick={() => t.setSearch('')}>
            <X size={12} />
          </button>
        )}
      </label>
      <button
        type="button"
        class={filterRow || activeFilters > 0 ? 'btn btn-sm btn-ghost rt-filter-btn active' : 'btn btn-sm btn-ghost rt-filter-btn'}
        title="Filter by column: text, =value, !=value, >10, <5, empty"
        onClick={() => onFilterRow(!filterRow)}
      >
        <Funnel size={13} /> Filter{activeFilters > 0 ? ` (${activeFilters})` : ''}
      </button>
      <ColumnMenu t={t} />
      <button
        type="button"
        class="icon-btn tool-btn"
        title="Copy the shown rows as CSV"
        onClick={() => copy(toCsv(t.sorted, t.visible, t.keyed), 'CSV')}
      >
        <FileSpreadsheet size={15} />
      </button>
    </div>
  );
}

/** The columns shown and hidden; a press outside closes it. */
function ColumnMenu({ t }: { t: TableState }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  return (
    <div class="rt-columns" ref={box}>
      <button type="button" class="btn btn-sm btn-ghost" title="Show or hide columns" onClick={() => setOpen(!open)}>
        <Columns3 size={13} /> {t.visible.length}/{t.columns.length}
      </button>
      {open && (
        <div class="rt-menu" role="menu">
          <div class="rt-menu-head">
            <span>Columns</span>
            <button type="button" class="link-btn" onClick={() => t.patch({ hidden: new Set() })}>
              Show all
            </button>
          </div>
          {t.columns.map((c) => (
            <label key={c.label} class="rt-menu-item">
              <input
                type="checkbox"
                checked={!t.path.hidden.has(c.label)}
                onChange={() => {
                  const hidden = new Set(t.path.hidden);
                  if (!hidden.delete(c.label)) hidden.add(c.label);
                  t.patch({ hidden });
                }}
              />
              <TypeIcon type={c.type} />
              <span>{c.label}</span>
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
