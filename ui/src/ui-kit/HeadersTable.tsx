// Header pairs as a two-column table: the response's own view, or the compact table of the
// live panels (stream and WebSocket handshake).
import type { HeaderPair } from '../model/response';

export function HeadersTable({ headers, compact = false }: { headers: readonly HeaderPair[]; compact?: boolean }) {
  const rows = headers.map(([name, value], i) => (
    <tr key={i}>
      <td class={compact ? 'mono' : 'mono header-name'}>{name}</td>
      <td class="mono">{value}</td>
    </tr>
  ));
  if (compact)
    return (
      <table class="headers-table">
        <tbody>{rows}</tbody>
      </table>
    );
  return (
    <div class="response-headers">
      <table class="kv-table">
        <tbody>{rows}</tbody>
      </table>
    </div>
  );
}
