// The update pill of the top bar, the update dialog and the what's-new dialog.
import { AlertTriangle, ArrowUpCircle, CheckCircle2 } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import type { UpdateEvent, UpdateInfo } from '../../ipc/commands';
import { Modal } from '../../ui-kit';
import { servicePage } from './service';
import { megabytes, offer, percent, runningVersion, updateStore } from './updateStore';

export function UpdatePill() {
  const s = updateStore.state.value;
  const o = offer(s);
  if (!o) return null;
  const p = percent(s.progress);
  const text = s.status === 'installing' ? (p !== undefined ? `Updating ${p}%` : 'Updating…') : `Update ${o.version}`;
  return (
    <button
      type="button"
      class="btn btn-sm update-pill"
      title={o.title ? `Molvek ${o.version}: ${o.title}` : `Molvek ${o.version} is available`}
      onClick={() => updateStore.setOpen(true)}
    >
      <ArrowUpCircle size={14} /> {text}
    </button>
  );
}

export function ChangeList({ changes }: { changes: UpdateInfo['changes'] }) {
  if (changes.length === 0) return null;
  return (
    <ul class="change-list">
      {changes.map((c, i) => {
        const type = c.type === '' ? 'change' : c.type;
        const tone = c.type === 'new' || c.type === 'fixed' ? c.type : 'other';
        return (
          <li key={i}>
            <span class={`change-tag change-${tone}`}>{type.charAt(0).toUpperCase() + type.slice(1)}</span> {c.title}
          </li>
        );
      })}
    </ul>
  );
}

export function manualUpdateText(bundle: string): string {
  if (bundle === 'msi') return 'This copy was installed with the .msi, which needs admin rights to replace. Download the new installer to update.';
  if (bundle === 'deb' || bundle === 'rpm') return `This copy was installed from the .${bundle} package. Download the new package and install it as before.`;
  if (bundle === 'dev') return 'This is a development build; updates install only in the released app.';
  return 'This copy cannot update itself. Download the new installer to update.';
}

export function progressText(p: UpdateEvent | undefined): string {
  if (!p) return '';
  if (p.type === 'installing') return 'Installing…';
  if (p.type === 'restarting') return 'Restarting Molvek…';
  return p.total ? `Downloading ${megabytes(p.done)} of ${megabytes(p.total)} MB` : `Downloading ${megabytes(p.done)} MB`;
}

function UpdateProgress({ progress }: { progress: UpdateEvent | undefined }) {
  const p = percent(progress);
  return (
    <div class="update-progress">
      <div class={p === undefined ? 'bar pulsing' : 'bar'} role="progressbar" aria-valuenow={p}>
        <div class="fill" style={{ width: `${p ?? 100}%` }} />
      </div>
      <div class="muted small-text">{progressText(progress)}</div>
    </div>
  );
}

function releaseDate(date: string | null): string | null {
  if (!date) return null;
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

export function UpdateDialog() {
  const s = updateStore.state.value;
  const [running, setRunning] = useState<string | null>(null);
  useEffect(() => {
    if (s.open) void runningVersion().then(setRunning);
  }, [s.open]);
  if (!s.open) return null;
  const info = s.info && s.status !== 'current' && s.status !== 'checking' ? s.info : undefined;
  const installing = s.status === 'installing';
  const date = info ? releaseDate(info.date) : null;
  let body;
  if (s.status === 'checking') body = <p>Checking for updates…</p>;
  else if (s.status === 'current')
    body = (
      <p>
        <CheckCircle2 size={14} class="ok-icon" /> Molvek {running ?? ''} is the newest version.
      </p>
    );
  else if (info)
    body = (
      <>
        <p>
          A new version is available. You have {info.current}
          {date ? `; ${info.version} came out ${date}.` : '.'}
        </p>
        {info.title && <h3 class="release-title">{info.title}</h3>}
        <ChangeList changes={info.changes} />
        {info.changes.length === 0 && info.notes && <p class="release-notes">{info.notes}</p>}
        <button type="button" class="link" onClick={() => { const page = servicePage('/changelog'); if (page) void updateStore.openPage(page); }}>
          Full changelog
        </button>
        {!info.installable && !installing && <p class="muted">{manualUpdateText(info.bundle)}</p>}
        {installing && <UpdateProgress progress={s.progress} />}
      </>
    );
  else if (s.status === 'error') body = null;
  else body = <p>Molvek {running ?? ''} · not checked yet</p>;

  const busy = s.status === 'checking' || installing;
  const footer = busy ? (
    <></>
  ) : info ? (
    <>
      {info.version !== s.skipped && (
        <button type="button" class="btn" title="Hide the top bar button until a newer version comes out" onClick={updateStore.skip}>
          Skip this version
        </button>
      )}
      {info.installable ? (
        <button type="button" class="btn btn-primary" onClick={() => void updateStore.install()}>
          Update and restart
        </button>
      ) : (
        <button type="button" class="btn btn-primary" onClick={() => void updateStore.openPage()}>
          Download
        </button>
      )}
    </>
  ) : (
    <button type="button" class="btn" onClick={() => void updateStore.check(true)}>
      Check again
    </button>
  );
  return (
    <Modal closeOn={['escape', 'backdrop']} title={info ? `Molvek ${info.version}` : 'Updates'} onClose={() => updateStore.setOpen(false)} footer={footer} class="update-dialog">
      {body}
      {s.status === 'error' && s.error && (
        <p class="error-text">
          <AlertTriangle size={14} /> {s.error}
        </p>
      )}
      <label class="check-row">
        <input type="checkbox" checked={s.auto} onChange={(e) => updateStore.setAuto((e.currentTarget as HTMLInputElement).checked)} />
        <span>
          Check for updates automatically
          <span class="muted small-text block">On launch and every 6 hours. Nothing is installed without asking.</span>
        </span>
      </label>
    </Modal>
  );
}

export function WhatsNewDialog() {
  const news = updateStore.state.value.news;
  if (!news) return null;
  return (
    <Modal closeOn={['escape', 'backdrop']}
      title={`What's new in ${news.version}`}
      onClose={updateStore.closeNews}
      footer={
        <button type="button" class="btn btn-primary" onClick={updateStore.closeNews}>
          Got it
        </button>
      }
    >
      <p class="muted">Molvek was updated to {news.version}.</p>
      {news.title && <h3 class="release-title">{news.title}</h3>}
      <ChangeList changes={news.changes ?? []} />
    </Modal>
  );
}
