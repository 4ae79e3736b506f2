// Highlighted pieces as text nodes and classed spans: the only way coloured text reaches the
// page, so no body, header or name is ever parsed as HTML.
import type { ComponentChild } from 'preact';
import type { Piece } from './highlight';

function span(p: Exclude<Piece, string>, key: number | string, text = p.text): ComponentChild {
  return (
    <span key={key} class={p.cls} data-var={p.name}>
      {text}
    </span>
  );
}

/** The pieces, with an optional element placed at a character offset (the caret marker). */
export function renderPieces(pieces: readonly Piece[], marker?: { at: number; node: ComponentChild }): ComponentChild[] {
  const out: ComponentChild[] = [];
  let at = 0;
  let placed = !marker;
  pieces.forEach((p, i) => {
    const text = typeof p === 'string' ? p : p.text;
    if (!placed && marker && marker.at < at + text.length) {
      const cut = marker.at - at;
      if (cut > 0) out.push(typeof p === 'string' ? p.slice(0, cut) : span(p, `${i}a`, text.slice(0, cut)));
      out.push(marker.node);
      out.push(typeof p === 'string' ? p.slice(cut) : span(p, i, text.slice(cut)));
      placed = true;
    } else {
      out.push(typeof p === 'string' ? p : span(p, i));
    }
    at += text.length;
  });
  if (!placed && marker) out.push(marker.node);
  return out;
}

export function Pieces({ pieces }: { pieces: readonly Piece[] }) {
  return <>{renderPieces(pieces)}</>;
}
