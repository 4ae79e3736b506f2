// The protected-environment confirmation: whether a send may go out, asked at most once at a
// time. The question waiting for an answer is a store the dialog renders from.
import type { Environment } from '../model/types';
import { createStore, type Store } from './store';

export interface PendingConfirm {
  env: Environment;
  /** What is about to go out: the method and the resolved URL. */
  text: string;
  answer(yes: boolean, dontAskAgain: boolean): void;
}

export interface Confirmer {
  readonly pending: Store<PendingConfirm | null>;
  /**
   * Yes at once without a protected environment, or when it was confirmed "until restart" and
   * `force` is off; no at once while another question is open; otherwise asks.
   */
  ask(env: Environment | null | undefined, text: string, force?: boolean): Promise<boolean>;
}

export function createConfirmer(): Confirmer {
  const pending = createStore<PendingConfirm | null>(null);
  const confirmed = new Set<string>();
  return {
    pending,
    ask(env, text, force = false) {
      if (!env || !env.protected) return Promise.resolve(true);
      if (!force && confirmed.has(env.id)) return Promise.resolve(true);
      if (pending.get() !== null) return Promise.resolve(false);
      return new Promise<boolean>((resolve) => {
        const entry: PendingConfirm = {
          env,
          text,
          answer: (yes, dontAskAgain) => {
            if (pending.get() !== entry) return;
            pending.set(null);
            if (yes && dontAskAgain) confirmed.add(env.id);
            resolve(yes);
          },
        };
        pending.set(entry);
      });
    },
  };
}
