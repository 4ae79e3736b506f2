// The coloured copy of a text: plain runs as text nodes, references as classed spans, and an
// optional zero-width marker where the completion menu hangs.
import type { VariableSources } from '../../state/derived';
import { CARET_MARKER_ATTR } from './VariableAssist';
import { highlightVariables } from './references';

export function HighlightedText({ text, sources, marker = null }: { text: string; sources: VariableSources | null; marker?: number | null }) {
  const parts = highlightVariables(text, sources);
  const out = [];
  let at = 0;
  let placed = marker === null;
  const markerNode = <span key="caret" class="var-caret" {...{ [CARET_MARKER_ATTR]: '' }} />;
  for (let i = 0; i < parts.length; i++) {
    const p = parts[i];
    const len = typeof p === 'string' ? p.length : p.text.length;
    if (!placed && marker !== null && marker < at + len) {
      if (typeof p === 'string' && marker > at) {
        out.push(p.slice(0, marker - at), markerNode, p.slice(marker - at));
        placed = true;
        at += len;
        continue;
      }
      out.push(markerNode);
      placed = true;
    }
    out.push(typeof p === 'string' ? p : (
      <span key={i} class={`var-tok var-${p.state}`} data-name={p.name}>
        {p.text}
      </span>
    ));
    at += len;
  }
  if (!placed) out.push(markerNode);
  return <>{out}</>;
}
