// The send slice of a tab: one value that says where its send stands and what it shows. A
// send writes this one value; the flat fields a view reads (loading, response, error, ...)
// are derived from it by `sendView`, so they can never disagree with each other.
import { mergeLive, type LiveStream, type StreamEvent } from './realtime';
import type { HttpResponse, NetworkLog } from './response';
import type { CheckResult, ContractResult } from './tab';

/** The last answer the tab shows, with what was found out about it. */
export interface Shown {
  response: HttpResponse;
  checks: CheckResult | null;
  /** Why `check_response` failed for the response shown; the response stays. */
  checksError: string | null;
  /** Name of the environment a compared response was fetched with. */
  responseLabel: string | null;
  contract: ContractResult | null;
  /** What the send said of itself: the references that went out as typed, and where a secret's value belongs. */
  sendNote?: string | null;
}

/**
 * Where the tab's send stands. The last answer stays visible (`shown`) while a new send runs and
 * after a cancel; a failed send shows no response.
 */
export type SendState =
  | { phase: 'idle' }
  | { phase: 'sending'; shown: Shown | null }
  | { phase: 'streaming'; live: LiveStream; shown: Shown | null }
  | { phase: 'answered'; shown: Shown }
  | { phase: 'failed'; error: string; timeline: NetworkLog | null; shown: Shown | null; hint?: string };

export const IDLE: SendState = { phase: 'idle' };

/** The flat reading of a send slice, as the views take it. */
export interface SendView {
  /** A send or call is running. */
  loading: boolean;
  /** Status, headers and events received so far by a running send. */
  live: LiveStream | null;
  response: HttpResponse | null;
  error: string | null;
  errorTimeline: NetworkLog | null;
  /** What the failure means and where the way out is, in the program's words. */
  errorHint: string | null;
  checks: CheckResult | null;
  checksError: string | null;
  responseLabel: string | null;
  contract: ContractResult | null;
  sendNote: string | null;
}

export const shownOf = (s: SendState): Shown | null => (s.phase === 'idle' ? null : s.shown);

export function sendView(s: SendState): SendView {
  const shown = shownOf(s);
  return {
    loading: s.phase === 'sending' || s.phase === 'streaming',
    live: s.phase === 'streaming' ? s.live : null,
    response: shown?.response ?? null,
    error: s.phase === 'failed' ? s.error : null,
    errorTimeline: s.phase === 'failed' ? s.timeline : null,
    errorHint: s.phase === 'failed' ? (s.hint ?? null) : null,
    checks: shown?.checks ?? null,
    checksError: shown?.checksError ?? null,
    responseLabel: shown?.responseLabel ?? null,
    contract: shown?.contract ?? null,
    sendNote: shown?.sendNote ?? null,
  };
}

/** A send or call starts: any error goes, the last answer stays in view. */
export const sending = (s: SendState): SendState => ({ phase: 'sending', shown: shownOf(s) });

/** Streamed messages of the running send; a tab that no longer sends ignores them. */
export function streamed(s: SendState, batch: readonly StreamEvent[]): SendState {
  if (s.phase !== 'sending' && s.phase !== 'streaming') return s;
  const live = mergeLive(s.phase === 'streaming' ? s.live : null, batch);
  return live ? { phase: 'streaming', live, shown: s.shown } : s;
}

/** A new answer, nothing yet known about it. */
export function answered(response: HttpResponse, more: Partial<Omit<Shown, 'response'>> = {}): SendState {
  return { phase: 'answered', shown: { response, checks: null, checksError: null, responseLabel: null, contract: null, ...more } };
}

/** A failure; `keep` leaves the last answer in view (a cancel, a failed compare). */
export function failed(s: SendState, error: string, timeline: NetworkLog | null, keep: boolean, hint?: string): SendState {
  const out: SendState = { phase: 'failed', error, timeline, shown: keep ? shownOf(s) : null };
  return hint ? { ...out, hint } : out;
}

/** Changes what is known about `response` while the tab still shows it; anything else is left. */
export function aboutResponse(s: SendState, response: HttpResponse, patch: Partial<Omit<Shown, 'response'>>): SendState {
  const shown = shownOf(s);
  if (s.phase === 'idle' || shown?.response !== response) return s;
  return { ...s, shown: { ...shown, ...patch } };
}
