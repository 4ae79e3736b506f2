// "Build a request with AI": a description in, a new tab with the generated request out. The key
// row shows when no key is configured; nothing is sent or saved until the user does so.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { KeyRound, Loader2, Sparkles } from 'lucide-preact';
import type { HttpRequest } from '../../model/types';
import { Modal } from '../../ui-kit';
import { createAiRequestStore, type AiCalls } from './store';
import './ai.css';

export const CONSOLE_ADDRESS = 'console.anthropic.com';
export const KEY_PREFIX = 'sk-ant-';

export const EXAMPLES = [
  'Create a GitHub issue in {{owner}}/{{repo}} with a title and body, using my token',
  'Log in to {{baseUrl}} with email and password, expect 200 and a token',
  'Search Stripe customers by email, 10 per page',
];

export interface AiRequestDialogProps {
  /** The open tab's request; sent as a starting point when its URL is not empty. */
  current: HttpRequest;
  /** The names of the variables in effect (secrets under their "secret:" names); never their values. */
  variableNames: string[];
  calls: AiCalls;
  onGenerated(request: HttpRequest): void;
  onClose(): void;
}

export function AiRequestDialog(p: AiRequestDialogProps) {
  const store = useMemo(() => createAiRequestStore(p.calls), []);
  const keyInput = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const done = useRef(p.onGenerated);
  done.current = p.onGenerated;

  useEffect(() => {
    void store.load();
    return () => store.dispose();
  }, []);
  const keyRow = store.keyRow.value;
  const status = store.status.value;
  useEffect(() => {
    (keyRow ? keyInput : area).current?.focus();
  }, [keyRow, status === null]);

  const generate = () =>
    void store.generate(p.current, p.variableNames, (request) => {
      done.current(request);
      p.onClose();
    });
  const blank = store.description.value.trim() === '';
  const error = store.error.value;

  const footer = (
    <>
      {error !== null ? (
        <span class="ai-error" role="alert">
          {error}
        </span>
      ) : (
        <span class="muted-line ai-note">
          Uses Claude ({status?.model ?? '…'}). Opens the result in a new tab for you to review before sending.
        </span>
      )}
      <button type="button" class="btn btn-primary" disabled={store.generating.value || blank || status?.configured !== true} onClick={generate}>
        {store.generating.value ? <Loader2 size={14} class="spin" /> : <Sparkles size={14} />} Generate
      </button>
    </>
  );

  return (
    <Modal closeOn={['escape', 'backdrop']} title="Build a request with AI" wide onClose={p.onClose} footer={footer} class="ai-dialog">
      {keyRow ? (
        <div class="ai-key">
          <p>
            Paste an Anthropic API key from <code>{CONSOLE_ADDRESS}</code>. It is stored on this computer only, outside your workspace and collections.
            Setting <code>ANTHROPIC_API_KEY</code> also works.
          </p>
          <div class="ai-key-row">
            <KeyRound size={14} />
            <input
              ref={keyInput}
              type="password"
              aria-label="Anthropic API key"
              placeholder={`${KEY_PREFIX}…`}
              value={store.key.value}
              onInput={(e) => (store.key.value = e.currentTarget.value)}
              onKeyDown={(e) => e.key === 'Enter' && store.key.value.trim() !== '' && void store.saveKey()}
            />
            <input
              type="text"
              aria-label="Model"
              placeholder="Model"
              value={store.model.value}
              onInput={(e) => (store.model.value = e.currentTarget.value)}
            />
            <button type="button" class="btn btn-sm" disabled={store.key.value.trim() === ''} onClick={() => void store.saveKey()}>
              Save key
            </button>
          </div>
        </div>
      ) : (
        status && (
          <p class="muted-line ai-key-state">
            <KeyRound size={12} /> <span>{status.fromEnv ? 'Using ANTHROPIC_API_KEY' : 'API key saved'}</span> ·{' '}
            <button type="button" class="link-btn" onClick={() => (store.keyRow.value = true)}>
              Change
            </button>
          </p>
        )
      )}
      <textarea
        ref={area}
        class="ai-description"
        aria-label="Description"
        rows={4}
        placeholder="Describe the request, e.g. “POST a new order with two items to {{baseUrl}}, bearer auth”"
        value={store.description.value}
        onInput={(e) => (store.description.value = e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            generate();
          }
        }}
      />
      <div class="ai-examples">
        {EXAMPLES.map((x) => (
          <button key={x} type="button" class="chip" onClick={() => (store.description.value = x)}>
            {x}
          </button>
        ))}
      </div>
      {p.variableNames.length > 0 && (
        <p class="muted-line">
          Variables it can use: {p.variableNames.map((n) => `{{${n}}}`).join(', ')}. Their values are not sent.
        </p>
      )}
    </Modal>
  );
}
