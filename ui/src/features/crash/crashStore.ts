// The page's side of crash reports: what is recorded, whether it may be sent, what waits on
// this computer, and the consent card and review dialog that show it.
import { call, inShell, errorText } from '../../ipc';
import type { CrashReport } from '../../ipc/commands';
import { readKey, writeKey } from '../../state/storage';
import { createStore } from '../../state/store';
import { currentView } from '../feedback';
import { loadServiceBase, servicePage } from '../updates';

export const CONSENT_KEY = 'molvek:crash-consent';
export const SHOWN_KEY = 'molvek:crash-shown';

export type Consent = 'yes' | 'no' | null;
export type Review = false | 'crashed' | 'manual';

export interface CrashState {
  consent: Consent;
  pending: CrashReport[];
  asking: boolean;
  review: Review;
  sending: boolean;
  error?: string;
}

const IGNORED = /ResizeObserver loop|^Script error\.?$/i;
const MAX_RECORDED = 10;
const ASK_AFTER_MS = 2500;

function readConsent(): Consent {
  const v = readKey(CONSENT_KEY);
  return v === 'yes' || v === 'no' ? v : null;
}

function readShown(): string[] {
  try {
    const v: unknown = JSON.parse(readKey(SHOWN_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

const store = createStore<CrashState>({ consent: readConsent(), pending: [], asking: false, review: false, sending: false });
// Keys of the errors recorded since this page loaded; never emptied.
const recorded = new Set<string>();
let installed = false;

/**
 * What of a message and a stack goes to the core: it stores 1,000 and 8,000 bytes of each,
 * scrubbed from a head four times that, so a page error of megabytes never crosses the channel
 * whole (a script message that large is read on the window's own thread).
 */
export const SENT_MESSAGE_CHARS = 4_000;
export const SENT_STACK_CHARS = 32_000;

/** The first `limit` UTF-16 units of `text`, never ending inside a surrogate pair. */
function head(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const end = /[\uD800-\uDBFF]/.test(text[limit - 1]) ? limit - 1 : limit;
  return text.slice(0, end);
}

/** A message and a stack for a thrown value, with an optional extra text after the stack. */
export function describeError(value: unknown, extra?: string): { message: string; stack: string } {
  const { message, stack } = wholeError(value, extra);
  return { message: head(message, SENT_MESSAGE_CHARS), stack: head(stack, SENT_STACK_CHARS) };
}

function wholeError(value: unknown, extra?: string): { message: string; stack: string } {
  let message: string;
  let stack: string;
  if (value instanceof Error) {
    message = `${value.name}: ${value.message}`;
    stack = value.stack ?? '';
  } else {
    message = String(value);
    stack = '';
  }
  if (extra !== undefined) stack = `${stack}\n${extra}`.trim();
  return { message, stack };
}

export function openPrivacyPage(): void {
  const page = servicePage('/privacy#crash-reports');
  if (page) call('update_open_page', { url: page }).catch(() => {});
}

export const crashStore = {
  get: (): CrashState => store.get(),
  state: store.state,

  async refresh(): Promise<void> {
    try {
      const pending = await call('crash_list', {});
      if (Array.isArray(pending)) store.set((s) => ({ ...s, pending }));
    } catch {
      // Not shown: the list stays as it was.
    }
  },

  setConsent(value: 'yes' | 'no'): void {
    writeKey(CONSENT_KEY, value);
    // Local storage reaches the disk behind a timer: the core keeps the choice at once, so a
    // crash right after the switch changed still finds it at the next start.
    call('crash_consent', { consent: value }).catch(() => {});
    store.set((s) => ({ ...s, consent: value, asking: false }));
    const pending = store.get().pending;
    if (value === 'yes' && pending.length > 0) void crashStore.send(pending.map((r) => r.id));
  },

  setAsking(asking: boolean): void {
    store.set((s) => ({ ...s, asking }));
  },

  async record(kind: string, value: unknown, fatal = false, extra?: string): Promise<void> {
    const { message, stack } = describeError(value, extra);
    if (message === '' || IGNORED.test(message)) return;
    const key = `${kind}|${message}|${stack.slice(0, 200)}`;
    if (recorded.has(key) || recorded.size >= MAX_RECORDED) return;
    recorded.add(key);
    let report: CrashReport;
    try {
      report = await call('crash_record', { kind, fatal, message, stack, view: currentView() });
    } catch {
      return;
    }
    if (store.get().consent === 'yes' && (await loadServiceBase()) !== null) {
      if (!(await crashStore.send([report.id]))) await crashStore.refresh();
    } else {
      store.set((s) => ({ ...s, pending: [report, ...s.pending] }));
    }
  },

  async send(ids: string[]): Promise<boolean> {
    if (ids.length === 0) return true;
    store.set((s) => ({ ...s, sending: true, error: undefined }));
    try {
      await call('crash_send', { ids });
    } catch (e) {
      store.set((s) => ({ ...s, sending: false, error: errorText(e) }));
      return false;
    }
    await crashStore.refresh();
    store.set((s) => ({ ...s, sending: false }));
    return true;
  },

  async discard(ids: string[]): Promise<void> {
    try {
      await call('crash_discard', { ids });
    } finally {
      await crashStore.refresh();
    }
  },

  setReview(review: Review): void {
    store.set((s) => ({ ...s, review, error: undefined }));
  },
};

// The choice the core kept wins over local storage, which may have missed the last change.
async function adoptKeptConsent(): Promise<void> {
  let kept: unknown;
  try {
    kept = await call('crash_consent', {});
  } catch {
    return;
  }
  if ((kept === 'yes' || kept === 'no') && kept !== store.get().consent) {
    writeKey(CONSENT_KEY, kept);
    store.set((s) => ({ ...s, consent: kept }));
  }
}

/**
 * Start-up, once per page load: records the page's uncaught errors and rejections, then (in
 * the shell) sends what waits when allowed, asks after 2.5 s when never asked, or offers a new
 * fatal crash for review when the answer was no.
 */
export async function installCrashHooks(win: Window = window): Promise<void> {
  if (installed) return;
  installed = true;
  win.addEventListener('error', (e: ErrorEvent) => {
    if (e.error instanceof Error) void crashStore.record('error', e.error);
  });
  win.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    if (e.reason instanceof Error) void crashStore.record('rejection', e.reason);
  });
  if (!inShell()) return;
  await adoptKeptConsent();
  await crashStore.refresh();
  // A copy without a service keeps its reports on this computer: nothing to send, ask or offer.
  if ((await loadServiceBase()) === null) return;
  const { consent, pending } = store.get();
  if (consent === 'yes') {
    if (pending.length > 0) void crashStore.send(pending.map((r) => r.id));
  } else if (consent === null) {
    setTimeout(() => crashStore.setAsking(true), ASK_AFTER_MS);
  } else {
    const shown = readShown();
    if (!pending.some((r) => r.fatal && r.kind === 'panic' && !shown.includes(r.id))) return;
    writeKey(SHOWN_KEY, JSON.stringify(pending.map((r) => r.id)));
    crashStore.setReview('crashed');
  }
}

/** For tests: a fresh page load. */
export function resetCrashForTests(): void {
  recorded.clear();
  installed = false;
  store.set({ consent: readConsent(), pending: [], asking: false, review: false, sending: false });
}

export function useCrash(): CrashState {
  return store.state.value;
}
