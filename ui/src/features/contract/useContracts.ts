// The contract state of every linked collection, kept in memory and refreshed by the triggers
// of the panel: a change of the collections' ids, sources or request counts, the window
// gaining focus, a send from the collection, "Mark as seen" and the refresh button.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { call, errorText } from '../../ipc';
import type { Collection, Workspace } from '../../model/types';
import type { ContractState } from './model';
import { contractArgs } from '../../model/contract';

export type ContractStates = Record<string, ContractState>;

/** The text whose change refreshes the states: id, source and request count of each collection. */
export function refreshKey(collections: Collection[]): string {
  return collections.map((c) => [c.id, c.contract ?? '', c.requests.length].join('|')).join(',');
}

export { contractArgs };

export function useContracts(workspace: Workspace | null) {
  const [states, setStates] = useState<ContractStates>({});
  const latest = useRef(workspace);
  latest.current = workspace;
  const statesRef = useRef(states);
  statesRef.current = states;
  // Only the newest call per collection may store its answer.
  const calls = useRef(new Map<string, number>());

  const refresh = useCallback((collectionId: string) => {
    const w = latest.current;
    const c = w?.collections.find((x) => x.id === collectionId);
    if (!w || !c?.contract) {
      setStates(({ [collectionId]: _gone, ...rest }) => rest);
      return;
    }
    const n = (calls.current.get(collectionId) ?? 0) + 1;
    calls.current.set(collectionId, n);
    setStates((s) => ({ ...s, [collectionId]: { status: s[collectionId]?.status ?? null, error: null, loading: true } }));
    const done = (next: ContractState) => {
      if (calls.current.get(collectionId) === n) setStates((s) => ({ ...s, [collectionId]: next }));
    };
    call('contract_status', { ...contractArgs(c, w.options), collectionId: c.id, requests: c.requests }).then(
      (status) => done({ status, error: null, loading: false }),
      (e) => done({ status: null, error: errorText(e), loading: false }),
    );
  }, []);

  const key = workspace ? refreshKey(workspace.collections) : null;
  useEffect(() => {
    const w = latest.current;
    if (!w) return;
    for (const c of w.collections) if (c.contract || statesRef.current[c.id]) refresh(c.id);
    // A collection that is gone takes its state with it.
    setStates((s) => Object.fromEntries(Object.entries(s).filter(([id]) => w.collections.some((c) => c.id === id))));
  }, [key, refresh]);

  useEffect(() => {
    const onFocus = () => {
      for (const c of latest.current?.collections ?? []) if (c.contract) refresh(c.id);
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [refresh]);

  return { states, refresh };
}
