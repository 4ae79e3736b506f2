// The thin timeline of one console line: every hop's phases against the whole send.
import { useMemo } from 'preact/hooks';
import type { NetworkLog } from '../../model/response';
import { completeLog, laneSegments, originOf, spanOf } from './networkText';
import './network.css';

export function MiniWaterfall({ log: given }: { log: NetworkLog }) {
  const log = useMemo(() => completeLog(given), [given]);
  const span = spanOf(log);
  const origin = originOf(log);
  return (
    <span class="mini-waterfall" aria-hidden="true">
      {log.exchanges.flatMap((x, k) =>
        laneSegments(x, span, origin).map((s) => (
          <span key={`${k}-${s.key}`} class={`phase-${s.key}`} style={{ left: `${s.left * 100}%`, width: `max(1px, ${s.width * 100}%)` }} />
        )),
      )}
    </span>
  );
}
