// The multi-line editor that colours what the user types, with the variable completion and
// cards when a scope is given. The editor draws only the lines in view and colours those, so a
// body of megabytes types as quickly as a short one.
import type { Ref } from 'preact';
import { useRef } from 'preact/hooks';
import { CARET_MARKER_ATTR, useVariableAssist, useVariableSources } from '../variables';
import { highlightJson, highlightMarkup, highlightReferences } from './highlight';
import type { EditorControl } from './editorParts';
import { LazySurface as EditorSurface } from './LazySurface';

export interface CodeEditorProps {
  value: string;
  json: boolean;
  markup?: boolean;
  placeholder?: string;
  onChange(text: string): void;
  /** Receives the editor's text-area handle. */
  inputRef?: Ref<EditorControl>;
}

export function CodeEditor({ value, json, markup = false, placeholder, onChange, inputRef }: CodeEditorProps) {
  const sources = useVariableSources();
  const control = useRef<EditorControl | null>(null);
  const layer = useRef<HTMLElement | null>(null);
  const assist = useVariableAssist({ sources, value, onChange, control, layer });
  const colours = json || markup || (sources !== null && value.includes('{{'));
  const colour = json ? highlightJson : markup ? highlightMarkup : sources !== null ? highlightReferences : null;
  return (
    <EditorSurface
      className={`code-editor${colours ? ' colouring' : ''}`}
      value={value}
      onChange={onChange}
      colour={colour}
      sources={sources}
      placeholder={placeholder}
      marker={assist.marker === null ? null : { at: assist.marker, attr: CARET_MARKER_ATTR }}
      control={control}
      layer={layer}
      inputRef={inputRef}
      onKeyDown={assist.onKeyDown}
      onSelection={assist.onSelectionChange}
      onBlur={assist.onBlur}
      onPointerMove={assist.onPointerMove}
      onPointerLeave={assist.onPointerLeave}
    >
      {assist.popups}
    </EditorSurface>
  );
}
