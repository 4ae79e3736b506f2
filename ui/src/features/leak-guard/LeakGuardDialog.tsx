// The review of what would leak: the findings masked (the value itself is never drawn), with
// a move into a secret or an ignore per row, and the answer the guard waits for. Closing by
// the close button, Escape or the backdrop cancels.
import { KeyRound, ShieldCheck, TriangleAlert } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { envFileOf } from '../../model/secretHome';
import type { Collection } from '../../model/types';
import { Modal } from '../../ui-kit';
import { isCollectionFinding, type Finding, type LeakFinding } from './findings';
import { secretNameFor, secretReference } from './moveToSecrets';
import './leak-guard.css';

export interface LeakGuardDialogProps {
  title: string;
  when: string;
  findings: Finding[];
  /** The collection of a collection guard, else null. */
  collection: Collection | null;
  /** That collection is stored as a folder. */
  folder: boolean;
  continueLabel?: string;
  fixLabel?: string;
  /** Collection guards only. */
  onMove?(findings: LeakFinding[]): void;
  onIgnore(id: string): void;
  /** Present when there is a continue label: true for the fix button, false for continue. */
  onContinue?(fix: boolean): void;
  onClose(): void;
  /** The scan failed with this text: nothing could be checked. */
  error?: string | null;
}

export const IGNORE_TITLE = 'Not a secret: don’t warn about this value again';

const count = (n: number) => (n === 1 ? '1 secret' : `${n} secrets`);

function Banner({ findings, when, onMoveAll }: { findings: Finding[]; when: string; onMoveAll?(): void }) {
  const high = findings.filter((f) => f.severity === 'high').length;
  return (
    <div class={`leak-banner ${high > 0 ? 'high' : 'medium'}`}>
      <TriangleAlert size={16} aria-hidden="true" />
      <span>
        <b>{count(findings.length)}</b> would leak {when}.
        {high > 0 && <> {high === 1 ? '1 looks like a live credential.' : `${high} look like live credentials.`}</>}
      </span>
      {onMoveAll && (
        <button type="button" class="btn btn-sm" onClick={onMoveAll}>
          <KeyRound size={14} aria-hidden="true" /> Move all to {'{{secret:…}}'}
        </button>
      )}
    </div>
  );
}

function AfterMoving({ collection, finding, folder }: { collection: Collection; finding: LeakFinding; folder: boolean }) {
  const name = secretNameFor(collection, finding);
  const reference = secretReference(name);
  return (
    <aside class="leak-after">
      <h3>After moving</h3>
      <div class="leak-after-where">
        {finding.ownerName} › {finding.place}
      </div>
      <pre class="leak-diff">
        <span class="del">- {finding.masked}</span>
        {'\n'}
        <span class="add">+ {reference}</span>
      </pre>
      <p>
        The request keeps working: <code>{reference}</code> is a collection variable named <code>secret:{name}</code>.
        {folder && ' A teammate who clones the folder sees it as missing and fills in their own.'}
      </p>
      <p class="leak-after-env">
        {folder && collection.path ? (
          <>
            The value is written to <code>{envFileOf(collection.path)}</code>, which git ignores.
          </>
        ) : (
          'The value stays in this computer’s workspace, with the collection.'
        )}
      </p>
    </aside>
  );
}

export function LeakGuardDialog(p: LeakGuardDialogProps) {
  const [picked, setPicked] = useState(0);
  const { findings } = p;
  const selected = Math.min(picked, Math.max(0, findings.length - 1));
  const canMove = p.collection !== null && p.onMove !== undefined && findings.every(isCollectionFinding);
  const closeLabel = p.continueLabel ? 'Cancel' : 'Close';
  const proceed = p.onContinue && (
    <button type="button" class="btn" onClick={() => p.onContinue!(false)}>
      {p.continueLabel ?? 'Continue anyway'}
    </button>
  );

  if (p.error) {
    return (
      <Modal closeOn={['escape', 'backdrop']}
        title={p.title}
        onClose={p.onClose}
        class="leak-guard"
        footer={
          <>
            <span class="spacer" />
            <button type="button" class="btn" onClick={p.onClose}>
              {closeLabel}
            </button>
            {proceed}
          </>
        }
      >
        <div class="leak-banner high" role="alert">
          <TriangleAlert size={16} aria-hidden="true" />
          <span>
            {p.collection ? `“${p.collection.name}”` : 'This text'} could not be checked for secrets that would leak {p.when}.
          </span>
        </div>
        <p class="leak-error">{p.error}</p>
      </Modal>
    );
  }

  if (findings.length === 0) {
    return (
      <Modal closeOn={['escape', 'backdrop']}
        title={p.title}
        onClose={p.onClose}
        class="leak-guard"
        footer={
          <>
            <span class="spacer" />
            {p.onContinue ? (
              <button type="button" class="btn btn-primary" onClick={() => p.onContinue!(false)}>
                {p.continueLabel ?? 'Continue'}
              </button>
            ) : (
              <button type="button" class="btn" onClick={p.onClose}>
                Close
              </button>
            )}
          </>
        }
      >
        <p class="leak-clean">
          <ShieldCheck size={18} aria-hidden="true" /> No secrets left that would leak {p.when}.
        </p>
      </Modal>
    );
  }

  const current = findings[selected];
  const note = p.folder
    ? 'Moved values go to the folder’s .env, which git ignores.'
    : canMove
      ? 'Moved values stay in this computer’s workspace; exports leave them out.'
      : 'Generated code always carries the values. Paste it only where you trust.';
  return (
    <Modal closeOn={['escape', 'backdrop']}
      title={p.title}
      onClose={p.onClose}
      wide
      class="leak-guard"
      footer={
        <>
          <span class="leak-note">{note}</span>
          <span class="spacer" />
          <button type="button" class="btn" onClick={p.onClose}>
            {closeLabel}
          </button>
          {proceed}
          {canMove && p.continueLabel && p.onContinue && (
            <button type="button" class="btn btn-primary" onClick={() => p.onContinue!(true)}>
              {p.fixLabel ?? 'Move to secrets and continue'}
            </button>
          )}
        </>
      }
    >
      <Banner findings={findings} when={p.when} onMoveAll={canMove ? () => p.onMove!(findings as LeakFinding[]) : undefined} />
      <div class="leak-layout">
        <table class="leak-table">
          <thead>
            <tr>
              <th>Type</th>
              <th>Where</th>
              <th>Value</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {findings.map((f, i) => (
              <tr key={`${f.id}-${i}`} class={i === selected ? 'selected' : undefined} onClick={() => setPicked(i)}>
                <td>
                  <span class={`leak-chip-type ${f.severity}`}>{f.label}</span>
                </td>
                <td class="leak-where">
                  {isCollectionFinding(f) ? (
                    <>
                      <span class="leak-owner">{f.ownerName}</span> <span class="leak-place">{f.place}</span>
                    </>
                  ) : (
                    'Generated code'
                  )}
                </td>
                <td>
                  <code class="leak-masked">{f.masked}</code>
                </td>
                <td class="leak-actions">
                  {canMove && isCollectionFinding(f) && (
                    <button
                      type="button"
                      class={`btn btn-sm${i === selected ? ' btn-primary' : ''}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        p.onMove!([f]);
                      }}
                    >
                      Move to secret
                    </button>
                  )}
                  <button
                    type="button"
                    class="btn btn-sm"
                    title={IGNORE_TITLE}
                    onClick={(e) => {
                      e.stopPropagation();
                      p.onIgnore(f.id);
                    }}
                  >
                    Ignore
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {canMove && current && isCollectionFinding(current) && (
          <AfterMoving collection={p.collection!} finding={current} folder={p.folder} />
        )}
      </div>
    </Modal>
  );
}
