// The full view of one send: the waterfall of its hops, the phases, connection and TLS of the
// selected hop, the certificate chain, the redirect chain, the request as sent and the headers
// received. It only reads the log; everything a server sent is shown as text.
import { Check, Copy, Lock, LockOpen } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { writeClipboard } from '../../ipc';
import { formatSize } from '../../model/model';
import type { CertInfo, Exchange, NetworkLog } from '../../model/response';
import {
  ALT_NAMES_SHOWN, axisTicks, completeLog, certValidity, chainRole, durationText, hopPathText, hopTone, laneSegments, localDate,
  locationOf, phase, PHASES, phaseTimeText, redirectBadge, requestAsSent, resolvedText, shownBody, SOURCE_PILLS,
  originOf, spanOf, statusText, tlsOfHop,
} from './networkText';
import './network.css';

export interface NetworkDetailsProps {
  log: NetworkLog;
  showResponseHeaders?: boolean;
}

/** Room for one axis label and the gap after it: a narrow lane (the console's detail pane) gets fewer steps. */
const AXIS_LABEL_ROOM = 56;

/** The width of an element, followed as it changes; null until measured. */
function useWidth(ref: { current: HTMLElement | null }): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return width;
}

function Waterfall({ log, selected, onSelect }: { log: NetworkLog; selected: number; onSelect(k: number): void }) {
  const span = spanOf(log);
  const origin = originOf(log);
  const lane = useRef<HTMLSpanElement>(null);
  const width = useWidth(lane);
  const ticks = axisTicks(span, width === null ? 4 : Math.min(4, Math.floor(width / AXIS_LABEL_ROOM)));
  const badge = redirectBadge(log.exchanges.length);
  return (
    <section class="net-section">
      <h4>
        Timeline {badge && <span class="net-badge">{badge}</span>}
      </h4>
      <div class="net-legend">
        {PHASES.map((p) => (
          <span key={p.key} class="net-legend-item" title={p.hint}>
            <span class={`net-swatch phase-${p.key}`} /> {p.label}
          </span>
        ))}
      </div>
      <div class="net-waterfall">
        <div class="net-row net-axis">
          <span class="net-hop-label" />
          <span class="net-lane" ref={lane}>
            {ticks.map((t) => (
              <span key={t.at} class="net-tick" style={{ left: `${(t.at / span) * 100}%` }}>
                {t.label}
              </span>
            ))}
          </span>
        </div>
        {log.exchanges.map((x, k) => {
          const end = phase(x.timing, 'start') + phase(x.timing, 'total');
          return (
            <div
              key={k}
              class={k === selected ? 'net-row net-hop selected' : 'net-row net-hop'}
              role="button"
              tabIndex={0}
              aria-selected={k === selected}
              onClick={() => onSelect(k)}
              onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && onSelect(k)}
            >
              <span class="net-hop-label">
                <span class={`net-status ${hopTone(x.status)}`}>{statusText(x)}</span>
                <span class="net-method">{x.method}</span>
                <span class="net-path" title={x.url}>
                  {hopPathText(log.exchanges, k)}
                </span>
              </span>
              <span class="net-lane">
                {laneSegments(x, span, origin).map((s) => (
                  <span
                    key={s.key}
                    class={`net-seg phase-${s.key}`}
                    style={{ left: `${s.left * 100}%`, width: `max(2px, ${s.width * 100}%)` }}
                    title={`${PHASES.find((p) => p.key === s.key)!.label}: ${durationText(s.ms)}`}
                  />
                ))}
                <span class="net-hop-total" style={{ left: `${(end / span) * 100}%` }}>
                  {durationText(phase(x.timing, 'total'))}
                </span>
              </span>
            </div>
          );
        })}
      </div>
    </section>
  );
}

function Phases({ x }: { x: Exchange }) {
  const total = Math.max(phase(x.timing, 'total'), 0.001);
  return (
    <section class="net-section">
      <h4>Phases</h4>
      <table class="net-phases">
        <tbody>
          {PHASES.map((p) => (
            <tr key={p.key} title={p.hint}>
              <td>{p.label}</td>
              <td class="net-bar-cell">
                <span class={`net-bar phase-${p.key}`} style={{ width: `${Math.min(1, phase(x.timing, p.key) / total) * 100}%` }} />
              </td>
              <td class="mono net-time">{phaseTimeText(x, p.key)}</td>
            </tr>
          ))}
          <tr class="net-total">
            <td>Total</td>
            <td />
            <td class="mono net-time">{durationText(phase(x.timing, 'total'))}</td>
          </tr>
        </tbody>
      </table>
    </section>
  );
}

function Rows({ rows }: { rows: [string, string | null | undefined][] }) {
  const shown = rows.filter((r): r is [string, string] => typeof r[1] === 'string' && r[1] !== '');
  return (
    <dl class="net-rows">
      {shown.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd class="mono">{v}</dd>
        </div>
      ))}
    </dl>
  );
}

function Connection({ x }: { x: Exchange }) {
  return (
    <section class="net-section">
      <h4>Connection</h4>
      <Rows
        rows={[
          ['Protocol', x.httpVersion],
          ['Remote address', x.remoteAddr],
          ['Local address', x.localAddr],
          ['DNS answers', resolvedText(x.resolved)],
          ['Connection', x.reused ? 'Reused (kept alive)' : null],
        ]}
      />
    </section>
  );
}

/** A failed hop that got no answer and spent nothing waiting for one: no connection carried it. */
function neverConnected(x: Exchange): boolean {
  return !!x.error && x.status == null && !x.reused && !x.tls && !(x.timing?.wait ?? 0) && !(x.timing?.download ?? 0);
}

function Security({ log, k }: { log: NetworkLog; k: number }) {
  const x = log.exchanges[k];
  if (neverConnected(x))
    return (
      <section class="net-section">
        <h4>Security</h4>
        <div class="muted-line">No connection was made, so nothing was sent.</div>
      </section>
    );
  if (!x.url?.startsWith('https:'))
    return (
      <section class="net-section">
        <h4>Security</h4>
        <div class="net-plain">
          <LockOpen size={13} aria-hidden="true" /> Plain HTTP: nothing on this connection is encrypted.
        </div>
      </section>
    );
  const tls = tlsOfHop(log.exchanges, k);
  if (!tls)
    return (
      <section class="net-section">
        <h4>Security</h4>
        <div class="muted-line">No TLS handshake was recorded.</div>
      </section>
    );
  const badge =
    x.error && x.status == null ? (
      <span class="net-badge fail">Handshake failed</span>
    ) : tls.verified ? (
      <span class="net-badge ok">
        <Lock size={11} aria-hidden="true" /> Verified
      </span>
    ) : (
      <span class="net-badge warn" title="Verify TLS certificates is off in Settings">
        Not verified
      </span>
    );
  return (
    <section class="net-section">
      <h4>Security {badge}</h4>
      <Rows
        rows={[
          ['TLS version', tls.version],
          ['Cipher suite', tls.cipher],
          ['Key exchange', tls.keyExchange],
          ['Server name', tls.serverName],
          ['Handshake', x.reused && !x.tls ? 'On an earlier hop (connection reused)' : null],
        ]}
      />
      {tls.certificates.length > 0 && <Chain chain={tls.certificates} />}
    </section>
  );
}

function Chain({ chain }: { chain: CertInfo[] }) {
  const [open, setOpen] = useState<number | null>(0);
  const now = Date.now();
  return (
    <div class="net-chain">
      <h5>Certificate chain</h5>
      {chain.map((c, k) => {
        const v = certValidity(c, now);
        const role = chainRole(chain, k);
        const more = c.altNames.length - ALT_NAMES_SHOWN;
        return (
          <div key={k} class={`net-cert ${open === k ? 'open' : ''}`}>
            <button type="button" class="net-cert-head" aria-expanded={open === k} onClick={() => setOpen(open === k ? null : k)}>
              <span class="net-role">{role}</span>
              <span class="net-cert-name">{c.commonName ?? c.subject}</span>
              <span class={`net-days ${v.tone}`}>{v.text}</span>
            </button>
            <div class="net-validity" title={`${localDate(c.notBefore)} → ${localDate(c.notAfter)}`}>
              <span class={`net-validity-bar ${v.tone}`} style={{ width: `${v.passed * 100}%` }} />
            </div>
            {open === k && (
              <div class="net-cert-body">
                <Rows
                  rows={[
                    ['Subject', c.subject],
                    ['Issuer', c.issuer],
                    ['Valid from', localDate(c.notBefore)],
                    ['Valid until', localDate(c.notAfter)],
                    ['Serial', c.serial],
                    ['Signature', c.signatureAlgorithm],
                    ['Public key', c.publicKey],
                    ['SHA-256', c.sha256],
                  ]}
                />
                {c.altNames.length > 0 && (
                  <div class="net-alt-names">
                    {c.altNames.slice(0, ALT_NAMES_SHOWN).map((n, j) => (
                      <span key={j} class="net-alt mono">
                        {n}
                      </span>
                    ))}
                    {more > 0 && <span class="net-alt more">{`+${more} more`}</span>}
                  </div>
                )}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

function RedirectChain({ log }: { log: NetworkLog }) {
  const last = log.exchanges.length - 1;
  return (
    <section class="net-section">
      <h4>Redirect chain</h4>
      <ol class="net-redirects">
        {log.exchanges.map((x, k) => (
          <li key={k}>
            <span class={`net-status ${hopTone(x.status)}`}>{statusText(x)}</span> <span class="mono">{x.url}</span>
            {k < last && locationOf(x) !== null && <div class="mono muted">{`→ ${locationOf(x)}`}</div>}
          </li>
        ))}
      </ol>
    </section>
  );
}

function RequestSent({ x }: { x: Exchange }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await writeClipboard(requestAsSent(x));
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1200);
  };
  const body = x.requestBody;
  return (
    <section class="net-section">
      <h4>
        Request as sent
        <button type="button" class="btn btn-sm btn-ghost net-copy" onClick={copy}>
          {copied ? <Check size={12} /> : <Copy size={12} />} {copied ? 'Copied' : 'Copy'}
        </button>
      </h4>
      <div class="mono net-request-line">{requestAsSent(x).split('\n', 1)[0]}</div>
      <table class="kv-table net-sent-headers">
        <tbody>
          {x.requestHeaders.map((h, k) => (
            <tr key={k}>
              <td class="mono header-name">
                {h.name}
                {SOURCE_PILLS[h.source] && <span class="net-pill">{SOURCE_PILLS[h.source]}</span>}
              </td>
              <td class="mono">{h.value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {body && (
        <>
          <div class="net-body-head muted">
            {`Body · ${body.kind} · ${formatSize(body.sizeBytes)}`}
            {body.truncated && ` (first ${formatSize(new TextEncoder().encode(body.text).length)} shown)`}
          </div>
          <pre class="net-body">{shownBody(body.text)}</pre>
        </>
      )}
    </section>
  );
}

export function NetworkDetails({ log: given, showResponseHeaders = false }: NetworkDetailsProps) {
  const log = useMemo(() => completeLog(given), [given]);
  const last = log.exchanges.length - 1;
  // The selection belongs to one log: a new log selects its last hop again.
  const [sel, setSel] = useState<{ log: NetworkLog; k: number }>({ log, k: last });
  if (last < 0) return <div class="muted-line">No hops were recorded.</div>;
  const k = sel.log === log ? Math.min(Math.max(sel.k, 0), last) : last;
  const setSelected = (j: number) => setSel({ log, k: j });
  const x = log.exchanges[k];
  const total = phase(x.timing, 'total');
  return (
    <div class="network-details">
      <Waterfall log={log} selected={k} onSelect={setSelected} />
      {x.error && (
        <div class="net-error" role="alert">
          <b>{total > 0 ? `Failed after ${durationText(total)}` : 'Failed'}</b>
          <pre>{x.error}</pre>
        </div>
      )}
      <Phases x={x} />
      <Connection x={x} />
      <Security log={log} k={k} />
      {log.exchanges.length > 1 && <RedirectChain log={log} />}
      <RequestSent x={x} />
      {(showResponseHeaders || k !== last) && x.responseHeaders.length > 0 && (
        <section class="net-section">
          <h4>Response headers</h4>
          <table class="kv-table">
            <tbody>
              {x.responseHeaders.map(([n, v], j) => (
                <tr key={j}>
                  <td class="mono header-name">{n}</td>
                  <td class="mono">{v}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}
    </div>
  );
}
