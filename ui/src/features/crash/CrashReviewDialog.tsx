// The reports waiting on this computer: read each one, then send or delete them.
import { AlertTriangle, ChevronDown, ChevronRight } from 'lucide-preact';
import { useState } from 'preact/hooks';
import type { CrashReport } from '../../ipc/commands';
import { Modal } from '../../ui-kit';
import { NEVER_SENT, WHAT_IS_SENT } from './CrashConsentPrompt';
import { crashStore, openPrivacyPage, useCrash } from './crashStore';

const KIND_LABELS: Record<string, string> = { panic: 'App crash', render: 'Screen error', error: 'Error', rejection: 'Error' };

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

export function CrashReportItem({ report, open, onToggle }: { report: CrashReport; open: boolean; onToggle(): void }) {
  return (
    <li class="crash-item">
      <button type="button" class="crash-item-row" aria-expanded={open} onClick={onToggle}>
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span class={report.fatal ? 'crash-kind fatal' : 'crash-kind'}>{kindLabel(report.kind)}</span>
        <span class="crash-message">{report.message}</span>
        <span class="crash-time muted">{new Date(report.time).toLocaleString()}</span>
      </button>
      {open && <pre class="crash-json">{JSON.stringify(report, null, 2)}</pre>}
    </li>
  );
}

export function CrashReviewDialog() {
  const s = useCrash();
  const [openId, setOpenId] = useState<string | null>(null);
  const [future, setFuture] = useState(false);
  if (s.review === false) return null;
  const close = () => crashStore.setReview(false);
  const ids = s.pending.map((r) => r.id);
  const many = ids.length > 1;
  const sendAll = async () => {
    if (future) crashStore.setConsent('yes');
    if (await crashStore.send(ids)) close();
  };
  const footer =
    ids.length > 0 ? (
      <>
        <button type="button" class="btn" onClick={close}>
          Not now
        </button>
        <button type="button" class="btn" disabled={s.sending} onClick={() => crashStore.discard(ids).catch(() => {})}>
          {'Delete ' + (many ? 'all' : 'report')}
        </button>
        <button type="button" class="btn btn-primary" disabled={s.sending} onClick={() => void sendAll()}>
          {s.sending ? 'Sending…' : many ? `Send ${ids.length} reports` : 'Send report'}
        </button>
      </>
    ) : (
      <button type="button" class="btn" onClick={close}>
        Close
      </button>
    );
  return (
    <Modal closeOn={['escape', 'backdrop']} title={s.review === 'crashed' ? 'Molvek closed unexpectedly' : 'Crash reports'} onClose={close} footer={footer} class="crash-review">
      {s.review === 'crashed' && <p>Sending the report below helps fix this crash. Open it to see exactly what is sent.</p>}
      {ids.length === 0 ? (
        <p class="muted">No reports are waiting on this computer.</p>
      ) : (
        <ul class="crash-list">
          {s.pending.map((r) => (
            <CrashReportItem key={r.id} report={r} open={openId === r.id} onToggle={() => setOpenId(openId === r.id ? null : r.id)} />
          ))}
        </ul>
      )}
      <p class="muted small-text">
        {WHAT_IS_SENT} {NEVER_SENT}{' '}
        <button type="button" class="link" onClick={openPrivacyPage}>
          Privacy
        </button>
      </p>
      {s.error !== undefined && (
        <p class="crash-error" role="alert">
          <AlertTriangle size={14} /> {s.error}
        </p>
      )}
      {ids.length > 0 && s.consent !== 'yes' && (
        <label class="crash-future">
          <input type="checkbox" checked={future} onChange={(e) => setFuture((e.target as HTMLInputElement).checked)} /> Send future crash
          reports without asking
        </label>
      )}
    </Modal>
  );
}
