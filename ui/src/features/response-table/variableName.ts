// The name under which " Save as variable" stores a cell: the column's keys (else the row's
// key, else "value") in lower camel case, always starting with a letter or "_".
export function variableName(columnKeys: string[], rowKey: string | undefined): string {
  const words = columnKeys.length ? columnKeys : rowKey !== undefined ? [rowKey] : ['value'];
  const parts = words
    .join(' ')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[^A-Za-z0-9]+/)
    .filter((p) => p !== '');
  const name = parts
    .map((p, i) => (i === 0 ? p.toLowerCase() : p[0].toUpperCase() + p.slice(1).toLowerCase()))
    .join('');
  return /^[A-Za-z_]/.test(name) ? name : `v${name}`;
}
