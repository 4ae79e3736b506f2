// Markdown from a server or a model shown as elements built from parsed blocks; every piece of
// its text reaches the page as a text node.
import { useMemo } from 'preact/hooks';
import { parseMarkdown, type Inline } from './markdown';

function Inlines({ content }: { content: Inline[] }) {
  return (
    <>
      {content.map((p, k) => (p.kind === 'code' ? <code key={k}>{p.text}</code> : p.kind === 'bold' ? <b key={k}>{p.text}</b> : p.text))}
    </>
  );
}

export function MarkdownView({ text }: { text: string }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <div class="markdown">
      {blocks.map((b, k) =>
        b.kind === 'code' ? (
          <pre key={k}>{b.text}</pre>
        ) : b.kind === 'list' ? (
          <ul key={k}>
            {b.items.map((item, j) => (
              <li key={j}>
                <Inlines content={item} />
              </li>
            ))}
          </ul>
        ) : b.kind === 'heading' ? (
          <h4 key={k}>
            <Inlines content={b.content} />
          </h4>
        ) : (
          <p key={k}>
            <Inlines content={b.content} />
          </p>
        ),
      )}
    </div>
  );
}
