// The variables in effect around the request editor. Outside a provider, or under a null
// value, text fields are plain: no colour, no completion, no cards.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { VariableSources } from '../../model/variables';

export type { VariableSources };

export const VariableSourcesContext = createContext<VariableSources | null>(null);
export const VariableSourcesProvider = VariableSourcesContext.Provider;

export function useVariableSources(): VariableSources | null {
  return useContext(VariableSourcesContext);
}
