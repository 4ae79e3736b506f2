// JSON text with its keys, strings, numbers, literals and punctuation marked for colouring;
// every piece is a text node, so nothing in the data is ever read as markup.
const TOKEN = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|(true|false|null)|([{}[\],:])/g;

export function JsonText({ text }: { text: string }) {
  const parts: preact.JSX.Element[] = [];
  let last = 0;
  let k = 0;
  for (const m of text.matchAll(TOKEN)) {
    const at = m.index ?? 0;
    if (at > last) parts.push(<span key={k++}>{text.slice(last, at)}</span>);
    const cls = m[1] ? (m[2] ? 'j-key' : 'j-str') : m[3] ? 'j-num' : m[4] ? 'j-lit' : 'j-punct';
    parts.push(
      <span key={k++} class={cls}>
        {m[1] ?? m[0]}
      </span>,
    );
    if (m[1] && m[2]) parts.push(<span key={k++} class="j-punct">{m[2]}</span>);
    last = at + m[0].length;
  }
  if (last < text.length) parts.push(<span key={k++}>{text.slice(last)}</span>);
  return <>{parts}</>;
}
