// The summary that pops up over the time of a response: each phase summed over the hops.
import { useMemo } from 'preact/hooks';
import type { NetworkLog } from '../../model/response';
import { completeLog, durationText, phaseSums, PHASES, timingFoot } from './networkText';
import './network.css';

export function TimingCard({ log: given }: { log: NetworkLog }) {
  const log = useMemo(() => completeLog(given), [given]);
  const sums = phaseSums(log);
  const total = sums.reduce((s, p) => s + p.ms, 0);
  const scale = Math.max(total, 0.001);
  const hops = log.exchanges.length;
  const foot = timingFoot(log);
  return (
    <div class="timing-card" role="tooltip">
      <div class="timing-bar">
        {sums.map((p) => p.ms > 0 && <span key={p.key} class={`phase-${p.key}`} style={{ width: `${(p.ms / scale) * 100}%` }} />)}
      </div>
      <table>
        <tbody>
          {sums.map((p, k) => (
            <tr key={p.key} title={PHASES[k].hint}>
              <td>
                <span class={`net-swatch phase-${p.key}`} /> {PHASES[k].label}
              </td>
              <td class="mono net-time">{p.ms > 0 ? durationText(p.ms) : '—'}</td>
            </tr>
          ))}
          <tr class="net-total">
            <td>{hops > 1 ? `Total · ${hops} hops` : 'Total'}</td>
            <td class="mono net-time">{durationText(total)}</td>
          </tr>
        </tbody>
      </table>
      {foot !== null && <div class="timing-foot mono">{foot}</div>}
    </div>
  );
}
