// Where each variable in effect comes from: the request editor shows it beside the value.

export type VariableSourceKind = 'collection' | 'environment' | 'runtime';

export interface VariableSource {
  value: string;
  source: VariableSourceKind;
  sourceName?: string;
}

export type VariableSources = Record<string, VariableSource>;
