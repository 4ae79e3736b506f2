// The variables in effect around the request editor. Outside a provider, or under a null
// value, text fields are plain: no colour, no completion, no cards.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { SecretHome } from '../../model/secretHome';
import type { VariableSources } from '../../model/variables';

export type { VariableSources };

export const VariableSourcesContext = createContext<VariableSources | null>(null);
export const VariableSourcesProvider = VariableSourcesContext.Provider;

export function useVariableSources(): VariableSources | null {
  return useContext(VariableSourcesContext);
}

/** Where the request's `{{secret:…}}` values are read from; the hover card of a secret without one says it. */
export const SecretHomeContext = createContext<SecretHome>({ kind: 'none' });
export const SecretHomeProvider = SecretHomeContext.Provider;
