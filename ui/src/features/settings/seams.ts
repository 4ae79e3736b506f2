// What the General section reads of the update, crash-report and feedback stores. Those
// stores are not part of the page yet: until they are, this seam gives their idle state.
import { readKey, writeKey } from '../../state/storage';
import { createStore } from '../../state/store';

export const UPDATE_AUTO_KEY = 'molvek:update-auto';
export const CRASH_CONSENT_KEY = 'molvek:crash-consent';

export interface UpdateState {
  status: 'idle' | 'checking' | 'installing' | 'error' | 'current' | 'available';
  /** The offered update, when one is known. */
  update: { version: string; title?: string; installable: boolean } | null;
  skipped: string | null;
  error: string | null;
  lastChecked: number | null;
  auto: boolean;
}

export interface GeneralStores {
  update: {
    state(): UpdateState;
    check(): void;
    setAuto(on: boolean): void;
    unskip(): void;
    openDialog(): void;
    openPage(path: string): void;
  };
  crash: {
    consent(): 'yes' | 'no' | null;
    setConsent(yes: boolean): void;
    waiting(): number;
    refresh(): void;
    openReview(): void;
  };
  feedback: { open(): void };
  /** The product's web service, a setting of the build; null when this copy has none. */
  site: string | null;
}

const idle = createStore<UpdateState>({
  status: 'idle',
  update: null,
  skipped: null,
  error: null,
  lastChecked: null,
  auto: readKey(UPDATE_AUTO_KEY) !== 'off',
});
const consent = createStore<'yes' | 'no' | null>(((v) => (v === 'yes' || v === 'no' ? v : null))(readKey(CRASH_CONSENT_KEY)));

/** The idle stores: nothing is checked, sent or opened. */
export const idleStores: GeneralStores = {
  update: {
    state: () => idle.state.value,
    // The quiet check of a store that cannot reach a feed: the attempt's time, no error shown.
    check: () => idle.set((s) => ({ ...s, lastChecked: Date.now() })),
    setAuto(on) {
      writeKey(UPDATE_AUTO_KEY, on ? 'on' : 'off');
      idle.set((s) => ({ ...s, auto: on }));
    },
    unskip: () => idle.set((s) => ({ ...s, skipped: null })),
    openDialog: () => {},
    openPage: () => {},
  },
  crash: {
    consent: () => consent.state.value,
    setConsent(yes) {
      writeKey(CRASH_CONSENT_KEY, yes ? 'yes' : 'no');
      consent.set(yes ? 'yes' : 'no');
    },
    waiting: () => 0,
    refresh: () => {},
    openReview: () => {},
  },
  feedback: { open: () => {} },
  site: null,
};

/** Whether an update is offered: not current, known, and not the skipped version. */
export function updateOffered(s: UpdateState): boolean {
  return s.status !== 'current' && s.update !== null && s.update.version !== s.skipped;
}
