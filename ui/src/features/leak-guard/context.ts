// The page's one leak guard, for views below AppRoot (the code panel, the docs panel).
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { LeakGuard } from './guard';

export const LeakGuardContext = createContext<LeakGuard | null>(null);

/** The guard AppRoot provides; throws outside it, where nothing could answer a guard. */
export function useLeakGuard(): LeakGuard {
  const guard = useContext(LeakGuardContext);
  if (!guard) throw new Error('useLeakGuard needs LeakGuardContext (AppRoot provides it)');
  return guard;
}
