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

/**
 * The pieces as DOM nodes, made without Preact for rows of thousands of pieces, where building
 * them as elements is several times cheaper. Past `coloured` characters the rest is one plain
 * text node: laying out thousands of spans costs more than the text itself. With `bare`, the
 * pieces of that class become text (the container draws that colour) and plain text becomes a
 * span of class "fold-plain", so the most common class costs no element.
 */
export function piecesFragment(doc: Document, pieces: readonly Piece[], coloured = Infinity, bare?: string): DocumentFragment {
  const out = doc.createDocumentFragment();
  let text = '';
  const span = (cls: string, content: string, name?: string) => {
    if (text !== '') out.append(text);
    text = '';
    const el = doc.createElement('span');
    el.className = cls;
    if (name !== undefined) el.dataset.var = name;
    el.textContent = content;
    out.append(el);
  };
  let at = 0;
  for (let i = 0; i < pieces.length; i += 1) {
    const p = pieces[i];
    const content = typeof p === 'string' ? p : p.text;
    if (at >= coloured) {
      const rest = pieces.slice(i).map((q) => (typeof q === 'string' ? q : q.text)).join('');
      if (bare === undefined) text += rest;
      else span('fold-plain', rest);
      break;
    }
    if (typeof p === 'string') {
      if (bare === undefined) text += p;
      else if (p !== '') span('fold-plain', p);
    } else if (p.cls === bare) text += p.text;
    else span(p.cls, p.text, p.name);
    at += content.length;
  }
  if (text !== '') out.append(text);
  return out;
}

export function Pieces({ pieces }: { pieces: readonly Piece[] }) {
  return <>{renderPieces(pieces)}</>;
}
