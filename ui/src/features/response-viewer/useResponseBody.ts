// What the pane derives from a response body, once per response: its content type, whether it
// is JSON (and an object or array), its language, and the re-indented text of the Pretty view.
// Large bodies are parsed and re-indented in the code worker; until that answers the body is
// "pending" and the page stays responsive.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { HttpResponse } from '../../model/response';
import { detectLanguage, forgetKept, prettyJson, prettyMarkup, runCodeJob, TextLines, WORKER_THRESHOLD, type Language } from '../../ui-kit/code';
import { headerValue } from './views';

export interface BodyFacts {
  contentType: string;
  /** The body parsed as JSON; its pretty text (two-space indentation) or null when it is not JSON. */
  prettyJson: string | null;
  /** Re-indented markup for XML and HTML that did not parse as JSON; null when none. */
  prettyMarkup: string | null;
  /** JSON whose value is an object or an array. */
  tabular: boolean;
  lang: Language;
  /** The lines of the pretty JSON when the code worker split it. */
  prettyLines?: TextLines;
  /** Names under which the code worker kept the body and its pretty text, for folding there. */
  keptAs?: { raw: string; pretty: string };
}

export type BodyState = { pending: true; contentType: string } | ({ pending: false } & BodyFacts);

function finish(contentType: string, body: string, pretty: string | null, markup: (lang: Language) => string | null): BodyFacts {
  if (pretty !== null) return { contentType, prettyJson: pretty, prettyMarkup: null, tabular: pretty[0] === '{' || pretty[0] === '[', lang: 'json' };
  const lang = detectLanguage(contentType, body);
  return { contentType, prettyJson: null, prettyMarkup: lang === 'xml' || lang === 'html' ? markup(lang) : null, tabular: false, lang };
}

/** The facts of a small text body, computed in place. */
export function bodyFacts(r: Pick<HttpResponse, 'headers' | 'body' | 'bodyIsBase64'>): BodyFacts {
  const contentType = headerValue(r, 'content-type');
  if (r.bodyIsBase64) return { contentType, prettyJson: null, prettyMarkup: null, tabular: false, lang: 'text' };
  return finish(contentType, r.body, prettyJson(r.body), (lang) => prettyMarkup(r.body, lang === 'html'));
}

let keptCount = 0;

const inPlace = (r: HttpResponse) => r.bodyIsBase64 || r.body.length <= WORKER_THRESHOLD;

export function useResponseBody(response: HttpResponse | null): BodyState | null {
  const sync = useMemo(() => (response && inPlace(response) ? bodyFacts(response) : null), [response]);
  const [fromWorker, setFromWorker] = useState<{ response: HttpResponse; facts: BodyFacts } | null>(null);
  useEffect(() => {
    // The facts of an answer no longer shown go at once: a 50 MB body's pretty text is twice its size.
    setFromWorker((f) => (f && f.response !== response ? null : f));
    if (!response || inPlace(response)) return;
    const job = new AbortController();
    const contentType = headerValue(response, 'content-type');
    const body = response.body;
    // Only a body that looks like JSON is worth a parse; markup goes to its own job.
    const looksJson = /^\s*[[{"\d\-tfn]/.test(body.slice(0, 64));
    const n = ++keptCount;
    const keptAs = { raw: `${n}:raw`, pretty: `${n}:pretty` };
    (async () => {
      const split = looksJson
        ? await runCodeJob({ kind: 'prettyJsonLines', text: body, keep: { text: keptAs.raw, pretty: keptAs.pretty } }, job.signal)
        : null;
      const pretty = split?.text ?? null;
      let markup: string | null = null;
      const lang = pretty === null ? detectLanguage(contentType, body) : 'json';
      if (pretty === null && (lang === 'xml' || lang === 'html'))
        markup = await runCodeJob({ kind: 'prettyMarkup', text: body, html: lang === 'html' }, job.signal);
      if (job.signal.aborted) return;
      const facts = finish(contentType, body, pretty, () => markup);
      if (split) {
        facts.prettyLines = new TextLines(split.text, split.starts);
        facts.keptAs = keptAs;
      } else if (looksJson) facts.keptAs = { raw: keptAs.raw, pretty: '' };
      setFromWorker({ response, facts });
    })().catch(() => {
      // A worker fault leaves the body shown as received.
      if (!job.signal.aborted) setFromWorker({ response, facts: finish(contentType, body, null, () => null) });
    });
    return () => {
      job.abort();
      // The worker's copies of this body and its pretty text serve only its views.
      if (looksJson) forgetKept([keptAs.raw, keptAs.pretty]);
    };
  }, [response]);
  if (!response) return null;
  if (sync) return { pending: false, ...sync };
  if (fromWorker && fromWorker.response === response) return { pending: false, ...fromWorker.facts };
  return { pending: true, contentType: headerValue(response, 'content-type') };
}
