export { DYNAMIC_VARIABLES, dynamicVariable, type DynamicVariable } from './dynamic';
export {
  highlightVariables,
  variableState,
  completionItems,
  completionAt,
  acceptCompletion,
  COMPLETION_LIMIT,
  type VariableToken,
  type VariableState,
  type Highlighted,
  type CompletionItem,
} from './references';
export { SecretHomeContext, SecretHomeProvider, VariableSourcesContext, VariableSourcesProvider, useVariableSources, type VariableSources } from './sources';
export { useVariableAssist, menuPosition, CARET_MARKER_ATTR, type Assist, type AssistOptions, type TextControl } from './VariableAssist';
export { VariableCard, cardPosition } from './VariableCard';
export { HighlightedText } from './HighlightedText';
export { VariableInput, type VariableInputProps } from './VariableInput';
