// The feedback dialog's state, kept for the life of the page so that an unsent message
// survives closing and reopening the dialog.
import { call, errorText } from '../../ipc';
import type { FeedbackKind } from '../../ipc/commands';
import { createStore } from '../../state/store';

/** The web view counts the message in UTF-16 units, as the dialog shows it. */
export const MESSAGE_LIMIT = 5000;
export const COUNTER_FROM = 4500;

export interface FeedbackState {
  open: boolean;
  kind: FeedbackKind;
  message: string;
  email: string;
  system: boolean;
  sending: boolean;
  sent: boolean;
  error?: string;
}

const initial: FeedbackState = { open: false, kind: 'idea', message: '', email: '', system: true, sending: false, sent: false };
const store = createStore<FeedbackState>(initial);
const merge = (change: Partial<FeedbackState>) => store.set((s) => ({ ...s, ...change }));

// The open panel's id as crash reports and feedback name it: "main" unless it is 1 to 24 of a-z and "-".
let view = 'main';
export function setCurrentView(panel: string | null | undefined): void {
  view = panel && /^[a-z-]{1,24}$/.test(panel) ? panel : 'main';
}
export function currentView(): string {
  return view;
}

export const feedbackStore = {
  state: store.state,
  get: store.get,

  setOpen(open: boolean): void {
    merge(open ? { open, sent: false, error: undefined } : { open });
  },

  set(change: Partial<Pick<FeedbackState, 'kind' | 'message' | 'email' | 'system'>>): void {
    merge({ ...change, error: undefined });
  },

  async send(): Promise<void> {
    const s = store.get();
    if (s.sending || s.message.trim() === '') return;
    merge({ sending: true, error: undefined });
    const email = s.email.trim();
    try {
      await call('feedback_send', {
        feedback: { kind: s.kind, message: s.message, email: email === '' ? null : email, system: s.system, view: currentView() },
      });
      merge({ sending: false, sent: true, message: '', kind: 'idea' });
    } catch (e) {
      merge({ sending: false, error: errorText(e) });
    }
  },
};

/** Tests: the store as the page starts. */
export function resetFeedbackStore(): void {
  store.set(initial);
  view = 'main';
}
