// The leak guard: scans what is about to leave the program, and when something would leak
// opens the review dialog and waits for the user's answer. At most one dialog is open; the
// store below is what the dialog draws from. A failed scan is never taken for a clean one:
// the dialog says the text could not be checked and why, and the user continues or cancels.
import { api, errorText } from '../../ipc';
import { deepCopy } from '../../model/model';
import type { GuardOptions } from '../../model/leaks';
import type { Collection } from '../../model/types';
export type { GuardOptions };
import type { RootStore } from '../../state/rootState';
import { createStore, type Store } from '../../state/store';
import { isCollectionFinding, readFindings, type Finding, type LeakFinding, type Scope, type TextFinding } from './findings';
import { dropIgnored, ignoreId } from './ignoreList';
import { moveToSecrets } from './moveToSecrets';


export type TextGuardOptions = Pick<GuardOptions, 'title' | 'when' | 'continueLabel'>;

export type GuardAnswer = 'continue' | 'fix' | 'cancel';

/** The dialog waiting for an answer. */
export interface OpenGuard {
  /** New for every opening, so a late rescan finds out whether its dialog is still open. */
  serial: number;
  options: GuardOptions;
  findings: Finding[];
  /** The collection of a collection guard, else null. */
  collectionId: string | null;
  scope: Scope | null;
  /** The scan failed with this text: nothing is known about the findings. */
  error: string | null;
  answer(a: GuardAnswer): void;
}

export interface LeakGuard {
  readonly open: Store<OpenGuard | null>;
  /** Grows on every ignore, so counts of findings are computed again. */
  readonly ignores: Store<number>;
  /** The collection to go on with (secrets moved when the user chose so), or null to stop. */
  guardCollection(collectionId: string, scope: Scope, options: GuardOptions): Promise<Collection | null>;
  /** True to go on, false to stop. */
  guardText(text: string, options: TextGuardOptions): Promise<boolean>;
  /** Moves findings of the open dialog's collection into secrets and scans it again. */
  move(findings: LeakFinding[]): Promise<void>;
  /** Marks a value as not secret, everywhere and for good. */
  ignore(id: string): void;
}

/** A collection scan through the command layer, ignored findings kept; rejects on failure. */
export async function scanCollectionWhole(collection: Collection, scope: Scope): Promise<LeakFinding[]> {
  return readFindings<LeakFinding>(await api.leaksScanCollection(collection, scope));
}

/** A collection scan through the command layer, ignored findings dropped; rejects on failure. */
export async function scanCollection(collection: Collection, scope: Scope): Promise<LeakFinding[]> {
  return dropIgnored(await scanCollectionWhole(collection, scope));
}

async function scanText(text: string): Promise<TextFinding[]> {
  return dropIgnored(readFindings<TextFinding>(await api.leaksScanText(text)));
}

// The core's error texts carry masked previews only; the page adds nothing of the value.
const logFailure = (e: unknown) => console.error('leak scan failed', errorText(e));

export function createLeakGuard(store: RootStore): LeakGuard {
  const open = createStore<OpenGuard | null>(null);
  const ignores = createStore(0);
  let serial = 0;

  const collection = (id: string) => store.peek().workspace?.collections.find((c) => c.id === id) ?? null;

  /** Opens the dialog; answers the user's choice with the findings shown at that moment. */
  const ask = (entry: Omit<OpenGuard, 'serial' | 'answer'>) =>
    new Promise<{ answer: GuardAnswer; shown: Finding[] }>((resolve) => {
      const opened: OpenGuard = {
        ...entry,
        serial: ++serial,
        answer: (answer) => {
          const now = open.get();
          if (now?.serial !== opened.serial) return;
          open.set(null);
          resolve({ answer, shown: now.findings });
        },
      };
      open.set(opened);
    });

  const showFindings = (at: number, change: (f: Finding[]) => Finding[]) =>
    open.set((now) => (now && now.serial === at ? { ...now, findings: change(now.findings) } : now));

  /** The rewritten collection into the workspace; clean tabs of moved requests get fresh copies. */
  const replace = (next: Collection, moved: LeakFinding[]) => {
    const requestIds = new Set(moved.filter((f) => f.ownerKind === 'request').map((f) => f.ownerId));
    store.actions.updateBoth((s) => ({
      workspace: { ...s.workspace, collections: s.workspace.collections.map((c) => (c.id === next.id ? next : c)) },
      tabs: {
        ...s.tabs,
        tabs: s.tabs.tabs.map((t) => {
          if (t.dirty || t.source?.collectionId !== next.id || !requestIds.has(t.source.requestId)) return t;
          const request = next.requests.find((r) => r.id === t.source!.requestId);
          return request ? { ...t, request: deepCopy(request) } : t;
        }),
      },
    }));
  };

  const moveNow = (collectionId: string, findings: LeakFinding[]): Collection | null => {
    const current = collection(collectionId);
    if (!current || findings.length === 0) return current;
    const next = moveToSecrets(current, findings);
    replace(next, findings);
    return next;
  };

  return {
    open,
    ignores,

    async guardCollection(collectionId, scope, options) {
      const stored = collection(collectionId);
      if (!stored || open.get() !== null) return null;
      let findings: LeakFinding[] = [];
      let error: string | null = null;
      try {
        findings = await scanCollection(stored, scope);
      } catch (e) {
        logFailure(e);
        error = errorText(e);
      }
      if (error === null && findings.length === 0 && !options.always) return stored;
      const { answer, shown } = await ask({ options, findings, collectionId, scope, error });
      if (answer === 'cancel') return null;
      if (answer === 'fix') return moveNow(collectionId, shown.filter(isCollectionFinding));
      return collection(collectionId);
    },

    async guardText(text, options) {
      if (open.get() !== null) return false;
      let findings: TextFinding[] = [];
      let error: string | null = null;
      try {
        findings = await scanText(text);
      } catch (e) {
        logFailure(e);
        error = errorText(e);
      }
      if (error === null && findings.length === 0) return true;
      const { answer } = await ask({ options, findings, collectionId: null, scope: null, error });
      return answer === 'continue';
    },

    async move(findings) {
      const now = open.get();
      if (!now || now.collectionId === null || now.scope === null) return;
      const next = moveNow(now.collectionId, findings);
      if (!next) return;
      const moved = new Set(findings.map((f) => f.id));
      showFindings(now.serial, (list) => list.filter((f) => !moved.has(f.id)));
      try {
        const fresh = await scanCollection(next, now.scope);
        showFindings(now.serial, () => fresh);
      } catch (e) {
        // The list without the moved values stands; the next scan shows the truth.
        logFailure(e);
      }
    },

    ignore(id) {
      ignoreId(id);
      ignores.set((n) => n + 1);
      const now = open.get();
      if (now) showFindings(now.serial, (list) => list.filter((f) => f.id !== id));
    },
  };
}
