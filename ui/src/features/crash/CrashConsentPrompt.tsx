// The card that asks once whether crash reports may be sent.
import { ShieldCheck, X } from 'lucide-preact';
import { crashStore, openPrivacyPage, useCrash } from './crashStore';

// Every field of a report (app/crash/report.cpp `to_json`) is named here.
export const WHAT_IS_SENT =
  "App version, OS, CPU and package type, the error and where in Molvek's code it happened, the view that was open, the time, and random ids for the report and for this install (the same on every report from it).";
export const NEVER_SENT = 'Never your requests, responses, URLs, environments or tokens.';

export function CrashConsentPrompt() {
  const s = useCrash();
  if (!s.asking) return null;
  const crashed = s.pending.some((r) => r.fatal);
  return (
    <div class="crash-consent" role="dialog" aria-label="Crash reports">
      <header class="crash-consent-head">
        <ShieldCheck size={18} class="accent" />
        <h3>{crashed ? 'Molvek closed unexpectedly last time' : 'Help make Molvek more stable?'}</h3>
        <button type="button" class="icon-btn" title="Decide later" aria-label="Decide later" onClick={() => crashStore.setAsking(false)}>
          <X size={15} />
        </button>
      </header>
      <p>
        {'When Molvek crashes, it can send a short report so the bug gets fixed. '}
        {WHAT_IS_SENT} {NEVER_SENT}
      </p>
      <p class="muted small-text">
        Nothing is sent unless you agree. You can change this any time in Settings › General.{' '}
        <button type="button" class="link" onClick={openPrivacyPage}>
          What is sent
        </button>
      </p>
      <div class="crash-consent-actions">
        <button type="button" class="btn" onClick={() => crashStore.setConsent('no')}>
          Don't send
        </button>
        <button type="button" class="btn btn-primary" onClick={() => crashStore.setConsent('yes')}>
          Send crash reports
        </button>
      </div>
    </div>
  );
}
