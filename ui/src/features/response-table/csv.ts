// The shown rows as CSV text: a header line of labels, then one line per row.
import { cellText, cellValue, type TableColumn, type TableRow } from './model';

function field(text: string): string {
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** `keyed` adds a leading "key" column holding each row's member name. */
export function toCsv(rows: TableRow[], columns: TableColumn[], keyed: boolean): string {
  const header = [...(keyed ? ['key'] : []), ...columns.map((c) => c.label)];
  const lines = [header.map(field).join(',')];
  for (const row of rows) {
    const cells = columns.map((c) => field(cellText(cellValue(row, c))));
    lines.push((keyed ? [field(row.key ?? ''), ...cells] : cells).join(','));
  }
  return lines.join('\n');
}
