// What the OAuth 2.0 editor shows of its token and of the action under way, changed only
// through `tokenStep`.
import type { Token } from '../../ipc/commands';

export type TokenAction = 'get' | 'refresh' | 'clear';

export interface TokenView {
  token: Token | null;
  action: TokenAction | null;
  /** A sign-in waits for the browser (or a pasted redirect address). */
  waiting: boolean;
  pasted: string;
  error: string | null;
  /** Grows after every action, so the stored token is read again. */
  reloads: number;
}

export type TokenStep =
  | { type: 'token'; token: Token | null }
  | { type: 'begin'; action: TokenAction; waiting: boolean }
  | { type: 'error'; error: string }
  | { type: 'paste'; text: string }
  /** The action ended; a get or refresh also ends its sign-in and forgets the pasted address. */
  | { type: 'done'; signIn: boolean };

export const NO_TOKEN: TokenView = { token: null, action: null, waiting: false, pasted: '', error: null, reloads: 0 };

export function tokenStep(s: TokenView, step: TokenStep): TokenView {
  switch (step.type) {
    case 'token':
      return { ...s, token: step.token };
    case 'begin':
      return { ...s, action: step.action, error: null, waiting: step.waiting || (step.action === 'clear' && s.waiting) };
    case 'error':
      return { ...s, error: step.error };
    case 'paste':
      return { ...s, pasted: step.text };
    case 'done':
      return step.signIn ? { ...s, action: null, waiting: false, pasted: '', reloads: s.reloads + 1 } : { ...s, action: null, reloads: s.reloads + 1 };
  }
}
