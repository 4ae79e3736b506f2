// The response pane of the tab in front: the waiting state, the failure with its hops, or the
// answer with its meta bar, view tabs, tools and the chosen view. It keeps no workspace data:
// every change it asks for goes back through a callback, and a control whose callback is not
// given is not shown. Everything a server sent is shown as text, never parsed as HTML.
import type { ComponentChildren, ComponentType } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Check, Clock, Copy, FlaskConical, Pin, PinOff, Save, Sparkles, Table2, Terminal } from 'lucide-preact';
import { isAbort, writeClipboard } from '../../ipc';
import { formatSize } from '../../model/model';
import type { LiveStream } from '../../model/realtime';
import type { HttpResponse, NetworkLog } from '../../model/response';
import type { CheckResult, ContractReport, PinnedResponse } from '../../model/tab';
import type { Assertion, Environment, Extraction } from '../../model/types';
import { AiTextView, LiveStreamPanel, SseEventList, aiText } from '../realtime';
import type { TestSuggestions } from '../../ipc/commands';
import { TestIdeas, type AiStatus } from '../test-ideas';
import { FoldTools, FoldView, foldInfo, useFoldState, type Language, type TextLines } from '../../ui-kit/code';
import { MarkdownView } from '../../ui-kit/MarkdownView';
import { useJob } from '../../ui-kit/hooks';
import { BodyFrame } from './BodyFrame';
import { ResponseDiff } from './ResponseDiff';
import { BinaryBody, CompareSelect, HeadersTable, TestResults } from './parts';
import { NetworkDetails, NetworkMeta, TimingCard, TraceBar } from '../network';
import { useResponseBody } from './useResponseBody';
import { effectiveView, statusClass, viewAfterChange, viewTabs, type ViewId } from './views';
import './feature.css';

/** What the pane hands the table view placed into it. */
export interface TableViewProps {
  /** The parsed body: an object or an array. */
  value: unknown;
  /** Changes whenever the table must start afresh: sentAtMs, a hyphen and the body length. */
  identity: string;
  onAddTest?: (assertion: Assertion) => void;
  onAddExtraction?: (extraction: Extraction) => void;
}

export interface ResponseViewerProps {
  response?: HttpResponse | null;
  error?: string | null;
  errorTimeline?: NetworkLog | null;
  loading?: boolean;
  live?: LiveStream | null;
  checks?: CheckResult | null;
  checksError?: string | null;
  contract?: { report: ContractReport | null; error: string | null } | null;
  hasContract?: boolean;
  /** The Contract tab's view, drawn by the contract feature. */
  contractTab?: ComponentChildren;
  pinned?: PinnedResponse | null;
  responseLabel?: string | null;
  environments?: Environment[];
  activeEnvironmentId?: string | null;
  variables?: Record<string, string>;
  existingAssertions?: Assertion[];
  existingExtract?: Extraction[];
  empty?: ComponentChildren;
  onStopStream?: () => void;
  onOpenConsole?: () => void;
  onPin?: () => void;
  onUnpin?: () => void;
  onCompareEnv?: (environmentId: string | null) => void;
  onSaveExample?: () => void;
  onExplain?: () => Promise<string>;
  /** The signal aborts when the ideas are asked again, the response changes or the view goes. */
  onGenerateTests?: (mode: 'ai' | 'rules', signal: AbortSignal) => Promise<TestSuggestions>;
  onAddChecks?: (assertions: Assertion[], extract: Extraction[]) => void;
  onAiStatus?: () => Promise<AiStatus>;
  onSaveAiKey?: (key: string) => Promise<AiStatus>;
  /** The table view; without it the Table tab is not offered. */
  TableView?: ComponentType<TableViewProps>;
}

const COPIED_MS = 1200;
const SAVED_MS = 1500;

function useFlag(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    on,
    () => {
      setOn(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setOn(false), ms);
    },
  ];
}

function Waiting() {
  return (
    <div class="response-waiting">
      <span class="spinner" aria-hidden="true" />
      Sending request…
    </div>
  );
}

function Failure({ error, timeline, onOpenConsole }: { error: string; timeline: NetworkLog | null; onOpenConsole?: () => void }) {
  if (timeline && timeline.exchanges.length > 0)
    return (
      <div class="response-failure">
        <div class="meta-bar">
          <span class="chip status fail">Failed</span>
          <span class="spacer" />
          {onOpenConsole && (
            <button type="button" class="btn btn-sm btn-ghost" onClick={onOpenConsole}>
              <Terminal size={13} /> Console
            </button>
          )}
        </div>
        <div class="failure-message" role="alert">
          {error}
        </div>
        <NetworkDetails log={timeline} />
      </div>
    );
  return (
    <div class="error-box" role="alert">
      <b>Could not send request</b>
      <pre>{error}</pre>
    </div>
  );
}

/** The shown text of a text body in the Pretty or Raw view. */
interface TextBodyProps {
  text: string;
  lang: Language;
  title: string;
  lines?: TextLines;
  /** The name under which the code worker kept this text. */
  keptAs?: string;
  hidden?: boolean;
}

function TextBody({ text, lang, title, lines, keptAs, hidden = false }: TextBodyProps) {
  const folds = useFoldState(text, lang, lines, keptAs);
  return (
    <BodyFrame primary={!hidden} title={title} info={foldInfo(folds)} tools={<FoldTools folds={folds} />} className={hidden ? 'hidden' : undefined}>
      <FoldView folds={folds} />
    </BodyFrame>
  );
}

export function ResponseViewer(p: ResponseViewerProps) {
  const response = p.response ?? null;
  const pinned = p.pinned ?? null;
  const checks = p.checks ?? null;
  const checksError = p.checksError ?? null;
  const body = useResponseBody(response);
  const [copied, markCopied] = useFlag(COPIED_MS);
  const [saved, markSaved] = useFlag(SAVED_MS);
  const [, redraw] = useState(0);
  const [explanation, setExplanation] = useState<{ loading: boolean; text: string | null; error: string | null }>({ loading: false, text: null, error: null });
  const [ideas, setIdeas] = useState<{ loading: 'ai' | 'rules' | null; data: TestSuggestions | null; error: string | null }>({ loading: null, data: null, error: null });

  // The selected view belongs to the pane: it survives new responses and tab switches, and
  // follows the rules of a change of the response or the pinned record.
  const selected = useRef<ViewId>('pretty');
  // The Pretty and Raw views stay mounted once shown for this response, so switching between
  // them does not split and fold a large body again.
  const visited = useRef<{ response: HttpResponse | null; views: Set<'pretty' | 'raw'> }>({ response: null, views: new Set() });
  const seen = useRef<{ response: HttpResponse | null; pinned: PinnedResponse | null; streamText: boolean }>({ response: null, pinned: null, streamText: false });
  const streamText = useMemo(() => !!response?.sse && aiText(response.sse.events) !== null, [response]);
  const change = {
    responseChanged: seen.current.response !== response,
    pinnedChanged: seen.current.pinned !== pinned,
    streamTextChanged: seen.current.streamText !== streamText,
  };
  if (change.responseChanged || change.pinnedChanged || change.streamTextChanged) {
    if (response)
      selected.current = viewAfterChange(selected.current, {
        ...change,
        hasSse: !!response.sse,
        streamText,
        comparing: pinned !== null && pinned.response !== response,
      });
    seen.current = { response, pinned, streamText };
  }
  const ideasJob = useJob();
  useEffect(() => {
    setExplanation({ loading: false, text: null, error: null });
    ideasJob.abort();
    setIdeas({ loading: null, data: null, error: null });
  }, [response]);
  const select = (id: ViewId) => {
    selected.current = id;
    redraw((n) => n + 1);
  };

  const facts = body && !body.pending ? body : null;
  const tabular = !!facts?.tabular;
  const tableValue = useMemo(() => {
    if (!response || !tabular || selected.current !== 'table' || !p.TableView) return undefined;
    try {
      return JSON.parse(response.body) as unknown;
    } catch {
      return undefined;
    }
  }, [response, tabular, selected.current === 'table', p.TableView]);

  if (p.live) return <LiveStreamPanel live={p.live} onStop={p.onStopStream ?? (() => {})} />;
  if (p.loading) return <Waiting />;
  if (p.error) return <Failure error={p.error} timeline={p.errorTimeline ?? null} onOpenConsole={p.onOpenConsole} />;
  if (!response) return <>{p.empty ?? <div class="muted-line">Send a request to see the response here.</div>}</>;

  const tabs = viewTabs({
    response,
    tabular,
    streamText,
    checks,
    checksError,
    hasContract: !!p.hasContract,
    contractReport: p.contract?.report ?? null,
    pinned: pinned !== null,
    tableAvailable: !!p.TableView,
    suggestOffered: !!p.onGenerateTests && (selected.current === 'suggest' || ideas.data !== null || ideas.loading !== null),
    aiOffered: !!p.onExplain && (explanation.loading || explanation.text !== null || explanation.error !== null),
  });
  const view = effectiveView(selected.current, tabs);
  const textBody = !response.bodyIsBase64;
  const shownText =
    view === 'raw' ? response.body : facts ? (facts.prettyJson ?? facts.prettyMarkup ?? response.body) : null;
  const timelineHops = response.timeline?.exchanges.length ?? 0;
  const assertions = checks?.assertions ?? [];
  const failed = assertions.filter((a) => !a.passed).length;
  const report = p.contract?.report ?? null;
  const issues = report ? report.errors + report.warnings : 0;
  const title = `Response body · ${response.status} ${response.statusText}`;

  const copy = async () => {
    if (shownText === null) return;
    try {
      await writeClipboard(shownText);
    } catch {
      return;
    }
    markCopied();
  };

  const explain = async () => {
    if (!p.onExplain) return;
    select('ai');
    setExplanation({ loading: true, text: null, error: null });
    try {
      const text = await p.onExplain();
      setExplanation({ loading: false, text, error: null });
    } catch (e) {
      setExplanation({ loading: false, text: null, error: String((e as { message?: unknown })?.message ?? e) });
    }
  };

  const generate = async (mode: 'ai' | 'rules') => {
    if (!p.onGenerateTests) return;
    setIdeas((s) => ({ ...s, loading: mode, error: null }));
    try {
      const data = await p.onGenerateTests(mode, ideasJob.start());
      setIdeas({ loading: null, data, error: null });
    } catch (e) {
      if (isAbort(e)) return;
      setIdeas((s) => ({ ...s, loading: null, error: String((e as { message?: unknown })?.message ?? e) }));
    }
  };

  let content: ComponentChildren;
  if (view === 'events' && response.sse) content = <SseEventList events={response.sse.events} live={false} />;
  else if (view === 'text' && response.sse) content = <AiTextView events={response.sse.events} live={false} />;
  else if (view === 'table' && p.TableView && tableValue !== undefined) {
    const add = p.onAddChecks;
    content = (
      <p.TableView
        value={tableValue}
        identity={`${response.sentAtMs ?? 0}-${response.body.length}`}
        onAddTest={add && ((a) => add([a], []))}
        onAddExtraction={add && ((x) => add([], [x]))}
      />
    );
  } else if (view === 'timeline' && response.timeline && timelineHops > 0) content = <NetworkDetails log={response.timeline} />;
  else if (view === 'headers') content = <HeadersTable headers={response.headers} />;
  else if (view === 'tests') content = <TestResults checks={checks} error={checksError} />;
  else if (view === 'contract' && p.contractTab) content = p.contractTab;
  else if (view === 'suggest' && p.onGenerateTests)
    content = (
      <TestIdeas
        state={ideas}
        existingAssertions={p.existingAssertions ?? []}
        existingExtract={p.existingExtract ?? []}
        onGenerate={(mode) => void generate(mode)}
        onAdd={(a, x) => p.onAddChecks?.(a, x)}
        loadAiStatus={p.onAiStatus}
        saveAiKey={p.onSaveAiKey}
      />
    );
  else if (view === 'diff' && pinned)
    content = <ResponseDiff before={pinned.response} beforeLabel={pinned.label} after={response} afterLabel={p.responseLabel ?? 'current'} />;
  else if (view === 'ai')
    content = explanation.loading ? (
      <div class="response-waiting">
        <span class="spinner" aria-hidden="true" /> Asking Claude…
      </div>
    ) : explanation.error !== null ? (
      <div class="error-box" role="alert">
        <pre>{explanation.error}</pre>
      </div>
    ) : explanation.text !== null ? (
      <MarkdownView text={explanation.text} />
    ) : (
      <div class="muted-line">
        Click <b>Explain</b> to have AI explain this response and suggest fixes. Auth headers and tokens are masked before anything is sent.
      </div>
    );
  else if (response.bodyIsBase64) content = <BinaryBody response={response} contentType={body?.contentType ?? ''} />;
  else if (view !== 'pretty' && view !== 'raw') content = <TextBody text="" lang="text" title={title} />;
  else if (shownText === null)
    content = (
      <div class="response-waiting">
        <span class="spinner" aria-hidden="true" /> Formatting…
      </div>
    );
  else content = null;

  // Text views: the shown one, and the other one kept hidden once it was visited.
  if (visited.current.response !== response) visited.current = { response, views: new Set() };
  const textViews: ComponentChildren[] = [];
  if (content === null && (view === 'pretty' || view === 'raw')) visited.current.views.add(view);
  if (textBody)
    for (const v of ['pretty', 'raw'] as const) {
      if (!visited.current.views.has(v)) continue;
      const text = v === 'raw' ? response.body : facts ? (facts.prettyJson ?? facts.prettyMarkup ?? response.body) : null;
      if (text === null) continue;
      const pretty = v === 'pretty' && facts?.prettyJson != null;
      const lines = pretty ? facts?.prettyLines : undefined;
      const keptAs = (v === 'raw' ? facts?.keptAs?.raw : pretty ? facts?.keptAs?.pretty : '') || undefined;
      textViews.push(
        <TextBody key={v} text={text} lang={facts?.lang ?? 'text'} title={title} lines={lines} keptAs={keptAs} hidden={content !== null || view !== v} />,
      );
    }

  return (
    <div class="response-viewer">
      {response.traceId && <TraceBar key={response.traceId} traceId={response.traceId} sentAtMs={response.sentAtMs} variables={p.variables ?? {}} />}
      <div class="meta-bar">
        <span class={`chip status ${statusClass(response.status)}`}>{`${response.status} ${response.statusText}`}</span>
        <span class="time-chip-wrap">
          <span
            class="chip time"
            title={timelineHops > 0 ? undefined : 'Time'}
            tabIndex={timelineHops > 0 ? 0 : undefined}
            onClick={timelineHops > 0 ? () => select('timeline') : undefined}
          >
            <Clock size={12} aria-hidden="true" /> {`${response.timeMs} ms`}
          </span>
          {timelineHops > 0 && response.timeline && <TimingCard log={response.timeline} />}
        </span>
        <span class="chip size" title="Size">
          {formatSize(response.sizeBytes)}
        </span>
        <NetworkMeta info={response.network} url={response.finalUrl} />
        {response.sse &&
          (response.sse.stopped ? (
            <span class="pill" title="You stopped the stream">
              Stopped
            </span>
          ) : (
            <span class="pill" title="The server ended the stream">
              Stream ended
            </span>
          ))}
        {assertions.length > 0 && (
          <button type="button" class={`pill ${failed > 0 ? 'fail' : 'ok'}`} title="Show test results" onClick={() => select('tests')}>
            {failed > 0 ? `${failed} failed` : 'All passed'}
          </button>
        )}
        {issues > 0 && report && (
          <button type="button" class={`pill ${report.errors > 0 ? 'fail' : 'warn'}`} title="Show contract issues" onClick={() => select('contract')}>
            {`Contract · ${report.errors > 0 ? report.errors : report.warnings}`}
          </button>
        )}
        <span class="spacer" />
        <div class="view-tabs" role="tablist">
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              data-view={t.id}
              aria-selected={t.id === view}
              class={t.id === view ? 'active' : ''}
              onClick={() => select(t.id)}
            >
              {t.id === 'table' && <Table2 size={12} aria-hidden="true" />}
              {t.id === 'suggest' && <FlaskConical size={12} aria-hidden="true" />}
              {t.label}
            </button>
          ))}
        </div>
        <span class="response-tools">
          {(view === 'pretty' || view === 'raw') && textBody && (
            <button type="button" class="btn btn-sm btn-ghost" data-tool="copy" onClick={copy}>
              {copied ? <Check size={12} /> : <Copy size={12} />} {copied ? 'Copied' : 'Copy'}
            </button>
          )}
          {p.onCompareEnv && (
            <CompareSelect environments={p.environments ?? []} activeEnvironmentId={p.activeEnvironmentId ?? null} onCompareEnv={p.onCompareEnv} />
          )}
          {pinned ? (
            p.onUnpin && (
              <button type="button" class="icon-btn" title="Stop comparing" aria-label="Stop comparing" onClick={p.onUnpin}>
                <PinOff size={14} />
              </button>
            )
          ) : (
            p.onPin && (
              <button type="button" class="icon-btn" title="Pin this response, then send again to compare" aria-label="Pin" onClick={p.onPin}>
                <Pin size={14} />
              </button>
            )
          )}
          {p.onSaveExample && (
            <button
              type="button"
              class="btn btn-sm btn-ghost"
              title="Save this response as an example: the mock server can answer with it and the docs show it"
              onClick={() => {
                p.onSaveExample!();
                markSaved();
              }}
            >
              {saved ? <Check size={12} /> : <Save size={12} />} {saved ? 'Saved' : 'Save as example'}
            </button>
          )}
          {p.onGenerateTests && (
            <button type="button" class="btn btn-sm btn-ghost" title="Suggest tests for this response (AI or quick rules)" onClick={() => select('suggest')}>
              <FlaskConical size={12} /> Tests
            </button>
          )}
          {p.onExplain && (
            <button type="button" class="btn btn-sm btn-ghost" title="Explain this response with AI" onClick={explain}>
              <Sparkles size={12} /> Explain
            </button>
          )}
        </span>
      </div>
      <div class="response-body">
        {content}
        {textViews}
      </div>
    </div>
  );
}
