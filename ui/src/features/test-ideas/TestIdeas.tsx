// The "Test ideas" view of a response: proposed checks that were already run against it, with
// ticks for what to keep and one button that adds the ticked ones to the open request. The
// data lives with the response pane; ticks and the last notice live here.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { Check, Sparkles, X } from 'lucide-preact';
import type { Assertion, Extraction } from '../../model/types';
import type { AiStatus, IdeasState } from './types';
import {
  addLabel, addedNotice, allTests, chosen, defaultTicks, describeAssertion, isDuplicateExtraction, isDuplicateTest, shortened, testTag,
  type Ticks,
} from './selection';
import './test-ideas.css';

export interface TestIdeasProps {
  state: IdeasState;
  existingAssertions: readonly Assertion[];
  existingExtract: readonly Extraction[];
  onGenerate(mode: 'ai' | 'rules'): void;
  onAdd(assertions: Assertion[], extract: Extraction[]): void;
  /** Asked once when the panel opens; a failure leaves the status unknown (quick suggestions only). */
  loadAiStatus?(): Promise<AiStatus>;
  saveAiKey?(key: string): Promise<AiStatus>;
}

const NONE: Ticks = { tests: new Set(), extract: new Set() };

/** The ticks and the added notice, with the suggestions they were made for. */
interface Picked {
  for: IdeasState['data'];
  ticks: Ticks;
  added: { tests: number; variables: number } | null;
}

function Loading({ mode }: { mode: 'ai' | 'rules' }) {
  return (
    <div class="ideas-loading">
      <div class="response-waiting">
        <span class="spinner" aria-hidden="true" /> {mode === 'ai' ? 'Claude is reading the response and writing tests…' : 'Looking at the response…'}
      </div>
      {[0, 1, 2, 3, 4].map((k) => (
        <div key={k} class="ideas-placeholder" style={{ opacity: 1 - k * 0.16 }} />
      ))}
    </div>
  );
}

function ErrorBox({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <div class="error-box" role="alert">
      <pre>{text}</pre>
    </div>
  );
}

function KeyForm({ save, onSaved }: { save(key: string): Promise<AiStatus>; onSaved(status: AiStatus): void }) {
  const [key, setKey] = useState('');
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    if (key.trim() === '') return;
    try {
      const status = await save(key);
      setKey('');
      setError(null);
      onSaved(status);
    } catch (e) {
      setError(String((e as { message?: unknown })?.message ?? e));
    }
  };
  return (
    <div class="ideas-key">
      <input
        type="password"
        placeholder="Anthropic API key (sk-ant-…) for AI tests"
        aria-label="Anthropic API key"
        value={key}
        onInput={(e) => setKey(e.currentTarget.value)}
        onKeyDown={(e) => e.key === 'Enter' && void submit()}
      />
      <button type="button" class="btn btn-sm" disabled={key.trim() === ''} onClick={() => void submit()}>
        Save key
      </button>
      <ErrorBox text={error} />
    </div>
  );
}

export function TestIdeas(p: TestIdeasProps) {
  const { state } = p;
  const [ai, setAi] = useState<AiStatus | null>(null);
  const data = state.data;
  // The ticks and the notice belong to the suggestions they were made for: new suggestions
  // show their default ticks from their first frame, not after an effect has run.
  const fresh = useMemo(
    (): Picked => ({ for: data, ticks: data ? defaultTicks(data.tests, data.extract, p.existingAssertions, p.existingExtract) : NONE, added: null }),
    [data],
  );
  const [picked, setPicked] = useState<Picked>(fresh);
  const { ticks, added } = picked.for === data ? picked : fresh;
  const update = (change: Partial<Picked> | ((s: Picked) => Partial<Picked>)) =>
    setPicked((s) => {
      const mine = s.for === data ? s : fresh;
      return { ...mine, ...(typeof change === 'function' ? change(mine) : change) };
    });
  const setTicks = (change: Ticks | ((t: Ticks) => Ticks)) => update((s) => ({ ticks: typeof change === 'function' ? change(s.ticks) : change }));
  const setAdded = (a: Picked['added']) => update({ added: a });

  useEffect(() => {
    let live = true;
    p.loadAiStatus?.().then(
      (s) => live && setAi(s),
      () => {},
    );
    return () => void (live = false);
  }, []);


  if (state.loading) return <Loading mode={state.loading} />;
  const configured = ai?.configured === true;

  if (!data)
    return (
      <div class="test-ideas empty">
        <h3>Turn this response into tests</h3>
        <p class="muted-line">
          Get checks for the status, speed, content type, required fields, value formats and business rules seen in this response, plus variables worth
          saving for the next request. Each one is run against this response first, so you only add tests that pass.
        </p>
        {ai !== null && !configured && p.saveAiKey && (
          <KeyForm
            save={p.saveAiKey}
            onSaved={(s) => {
              setAi(s);
              if (s.configured === true) p.onGenerate('ai');
            }}
          />
        )}
        <div class="ideas-actions">
          <button type="button" class="btn btn-sm btn-primary" disabled={!configured} onClick={() => p.onGenerate('ai')}>
            Generate with AI
          </button>
          <button type="button" class="btn btn-sm" onClick={() => p.onGenerate('rules')}>
            Quick suggestions
          </button>
        </div>
        <p class="muted-line">{configured ? `Uses ${ai?.model ?? 'Claude'}. Auth headers and tokens are masked.` : 'Quick suggestions work without a key.'}</p>
        <ErrorBox text={state.error} />
      </div>
    );

  const passed = data.tests.filter((t) => t.passed).length;
  const toggle = (kind: 'tests' | 'extract', i: number) =>
    setTicks((t) => {
      const next = new Set(t[kind]);
      if (!next.delete(i)) next.add(i);
      return { ...t, [kind]: next };
    });
  const ticked = ticks.tests.size + ticks.extract.size;
  const add = () => {
    const pick = chosen(data.tests, data.extract, ticks);
    p.onAdd(pick.assertions, pick.extract);
    setAdded({ tests: pick.assertions.length, variables: pick.extract.length });
    setTicks(NONE);
  };

  return (
    <div class="test-ideas">
      <div class="ideas-head">
        <span>
          {data.source === 'ai' ? (
            <>
              <Sparkles size={12} aria-hidden="true" /> Written by {ai?.model ?? 'Claude'}
            </>
          ) : (
            ' Quick suggestions'
          )}{' '}
          · {passed} of {data.tests.length} pass on this response
        </span>
        <span class="spacer" />
        {data.source === 'rules' && configured && (
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => p.onGenerate('ai')}>
            Try AI
          </button>
        )}
        <button type="button" class="btn btn-sm btn-ghost" title="Ask again" onClick={() => p.onGenerate(data.source)}>
          Regenerate
        </button>
      </div>
      {data.summary && <p class="ideas-summary">{data.summary}</p>}
      <ErrorBox text={state.error} />
      <div class="ideas-group">
        <div class="ideas-group-head">
          <h4>Tests</h4>
          <button type="button" class="btn btn-xs btn-ghost" onClick={() => setTicks((t) => ({ ...t, tests: allTests(data.tests, p.existingAssertions) }))}>
            All
          </button>
          <button type="button" class="btn btn-xs btn-ghost" onClick={() => setTicks((t) => ({ ...t, tests: new Set() }))}>
            None
          </button>
        </div>
        {data.tests.map((t, i) => {
          const dup = isDuplicateTest(t, p.existingAssertions);
          const on = ticks.tests.has(i);
          const tag = testTag(t);
          return (
            <label key={i} class={`idea-row${dup ? ' duplicate' : ''}${on ? '' : ' unticked'}`} data-idea="test">
              <input type="checkbox" checked={on} disabled={dup} onChange={() => toggle('tests', i)} />
              {t.passed ? <Check size={13} class="pass" aria-label="passes" /> : <X size={13} class="fail" aria-label="fails" />}
              <span class="idea-text">
                <span class="mono">{describeAssertion(t.assertion)}</span>
                <span class="idea-reason">{dup ? 'Already on this request' : t.reason}</span>
              </span>
              {tag && (
                <span class="idea-tag" title={t.actual ?? undefined}>
                  {tag}
                </span>
              )}
            </label>
          );
        })}
      </div>
      {data.extract.length > 0 && (
        <div class="ideas-group">
          <div class="ideas-group-head">
            <h4>Variables to save after each send</h4>
          </div>
          {data.extract.map((x, i) => {
            const dup = isDuplicateExtraction(x, p.existingExtract);
            const on = ticks.extract.has(i);
            const from = x.extraction.source === 'header' ? `header ${x.extraction.path ?? ''}` : (x.extraction.path ?? '');
            return (
              <label key={i} class={`idea-row${dup ? ' duplicate' : ''}${on ? '' : ' unticked'}`} data-idea="variable">
                <input type="checkbox" checked={on} disabled={dup} onChange={() => toggle('extract', i)} />
                <span class="idea-text">
                  <span class="mono">{`{{${x.extraction.variable}}} ← ${from}`}</span>
                  <span class="idea-reason">{dup ? 'Already saved by this request' : x.reason}</span>
                </span>
                <span class="idea-tag" title={x.value ?? undefined}>
                  {x.value === null ? 'not found' : shortened(x.value)}
                </span>
              </label>
            );
          })}
        </div>
      )}
      <div class="ideas-foot">
        <span class="muted-line">{added ? addedNotice(added.tests, added.variables) : 'Unticked items are left out. Failing ones stay unticked.'}</span>
        <span class="spacer" />
        <button type="button" class="btn btn-sm btn-primary" disabled={ticked === 0} onClick={add}>
          {addLabel(ticks.tests.size, ticks.extract.size)}
        </button>
      </div>
    </div>
  );
}
