// The headers a request or folder receives from above, read-only; one the request sets itself
// (enabled, same name in any case) is shown struck through.
import { isEnabled } from '../../model/model';
import type { InheritedHeader } from '../../model/inherit';
import type { KeyValue } from '../../model/types';

export function overriddenBy(own: KeyValue[], name: string): boolean {
  const lower = name.toLowerCase();
  return own.some((r) => isEnabled(r) && r.key !== '' && r.key.toLowerCase() === lower);
}

export function InheritedHeaders({ headers, own }: { headers: InheritedHeader[]; own: KeyValue[] }) {
  return (
    <div class="inherited-headers">
      <div class="inherited-title">Inherited headers</div>
      {headers.map((h, i) => {
        const over = overriddenBy(own, h.key);
        return (
          <div key={i} class={`inherited-row${over ? ' overridden' : ''}`} title={over ? 'Overridden by this request' : undefined}>
            <span class="inherited-key">{h.key}</span>
            <span class="inherited-value">{h.value}</span>
            <span class="inherited-from">from {h.from}</span>
          </div>
        );
      })}
    </div>
  );
}
