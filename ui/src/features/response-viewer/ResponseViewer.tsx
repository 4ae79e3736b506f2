// The response pane of the tab in front: the waiting state, the failure with its hops, or the
// answer with its meta bar, view tabs, tools and the chosen view. It keeps no workspace data:
// every change it asks for goes back through a callback, and a control whose callback is not
// given is not shown. Everything a server sent is shown as text, never parsed as HTML.
import type { ComponentChildren, ComponentType } from 'preact';
import { useMemo, useRef } from 'preact/hooks';
import { Clock, FlaskConical, Table2 } from 'lucide-preact';
import { writeClipboard } from '../../ipc';
import { formatSize } from '../../model/model';
import type { LiveStream } from '../../model/realtime';
import type { HttpResponse, NetworkLog } from '../../model/response';
import type { CheckResult, ContractReport, PinnedResponse } from '../../model/tab';
import type { Assertion, Environment, Extraction } from '../../model/types';
import { AiTextView, LiveStreamPanel, SseEventList } from '../realtime';
import type { TestSuggestions } from '../../ipc/commands';
import { TestIdeas, type AiStatus } from '../test-ideas';
import { MarkdownView } from '../../ui-kit/MarkdownView';
import { useHeldFor } from '../../ui-kit/hooks';
import { ResponseDiff } from './ResponseDiff';
import { BinaryBody, HeadersTable, TestResults } from './parts';
import { NetworkDetails, NetworkMeta, TimingCard, TraceBar } from '../network';
import { Failure, Waiting } from './ResponseStates';
import { FOLD_WRAP, FoldedTools, ResponseTools, useBarFold, type ResponseToolsProps } from './ResponseTools';
import { TextBody } from './TextBody';
import { useFlag } from './useFlag';
import { useResponseAssist } from './useResponseAssist';
import { useResponseBody } from './useResponseBody';
import { useViewChoice } from './useViewChoice';
import { effectiveView, statusChip, viewTabs } from './views';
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
  /** The advice for the failure, in the program's words. */
  errorHint?: string | null;
  /** Opens Settings at a section: the way out of a certificate or proxy failure. */
  onOpenSettings?: (section: 'certificates' | 'proxy') => void;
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
  /** What the send said of itself (references sent as typed). */
  sendNote?: string | null;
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
  /** Aborted when the response changes or the pane goes: the core stops the call. */
  onExplain?: (signal: AbortSignal) => Promise<string>;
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
/** A send over a shown answer hides it under the wait only once it takes longer than this. */
export const WAIT_SHOWN_AFTER_MS = 150;

export function ResponseViewer(p: ResponseViewerProps) {
  const response = p.response ?? null;
  const pinned = p.pinned ?? null;
  const checks = p.checks ?? null;
  const checksError = p.checksError ?? null;
  const body = useResponseBody(response);
  const [copied, markCopied] = useFlag(COPIED_MS);
  const [saved, markSaved] = useFlag(SAVED_MS);
  const { selected, select, visited, streamText } = useViewChoice(response, pinned);
  const { explanation, ideas, explain, generate } = useResponseAssist(response, p.onExplain, p.onGenerateTests, select);
  const waitShown = useHeldFor(!!p.loading, WAIT_SHOWN_AFTER_MS);
  const bar = useRef<HTMLDivElement>(null);
  const fold = useBarFold(bar);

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
  if (p.loading && !response) return <Waiting />;
  if (p.error)
    return (
      <Failure error={p.error} timeline={p.errorTimeline ?? null} hint={p.errorHint ?? null} onOpenSettings={p.onOpenSettings} onOpenConsole={p.onOpenConsole} />
    );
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

  let content: ComponentChildren;
  if (view === 'events' && response.sse) content = <SseEventList events={response.sse.events} live={false} dropped={response.sse.dropped ?? 0} />;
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

  // A send under way over an answer shown before keeps that answer's pane, hidden under the wait:
  // the next answer then changes the rows that differ, where a pane built anew is laid out whole
  // before its first paint (most of the time a small answer took to appear). The wait shows only
  // once the send takes a moment: hiding and showing the whole pane again cost a fast answer two
  // large repaints, which held its arrival a frame or more.
  // The test and contract badges: in the bar, or in the "More tools" menu once the bar is short of room.
  const badges = (assertions.length > 0 || (issues > 0 && report)) && (
    <>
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
    </>
  );
  const sending = waitShown;
  const chip = statusChip(response);
  const tools: ResponseToolsProps = {
    p, view, textBody, copied, saved, onCopy: () => void copy(), markSaved, select, explain: () => void explain(),
  };
  return (
    <div class={`response-viewer${sending ? ' sending' : ''}`}>
      {response.traceId && <TraceBar key={response.traceId} traceId={response.traceId} sentAtMs={response.sentAtMs} variables={p.variables ?? {}} />}
      <div class={`meta-bar${fold > 0 ? ' folded' : ''}${fold >= FOLD_WRAP ? ' wrapped' : ''}`} ref={bar}>
        <span class={`chip status ${chip.tone}`}>{chip.text}</span>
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
        {fold < 3 && badges}
        <span class="spacer" />
        {fold >= 2 ? (
          <select class="view-select" aria-label="View" value={view} onChange={(e) => select(e.currentTarget.value as typeof view)}>
            {tabs.map((t) => (
              <option key={t.id} value={t.id}>
                {t.label}
              </option>
            ))}
          </select>
        ) : (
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
        )}
        {fold >= 1 ? <FoldedTools {...tools} badges={fold >= 3 ? badges : undefined} /> : <ResponseTools {...tools} />}
      </div>
      {p.sendNote && (
        <div class="send-note" role="status">
          {p.sendNote}
        </div>
      )}
      <div class="response-body">
        {content}
        {textViews}
      </div>
      {sending && <Waiting />}
    </div>
  );
}
