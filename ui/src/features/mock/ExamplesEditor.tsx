// The Examples tab of a request: typical answers kept with it, which the mock server serves
// and the docs show. Every change goes through one writer that keeps `mockExample` pointing at
// an example that still exists.
import { Copy, Plus, Star, Trash, Wand2 } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  EXAMPLE_TEMPLATES, defaultExample, exampleFromTemplate, exampleLabel, formatJson, statusText, statusTone, uniqueExampleName,
  type ExampleTemplate,
} from '../../model/examples';
import { newId } from '../../model/model';
import type { HttpRequest, KeyValue, MockExample } from '../../model/types';
import { KeyValueTable } from '../../ui-kit/KeyValueTable';
import { NumberField } from '../../ui-kit/NumberField';
import { CodeEditor } from '../../ui-kit/code';
import './mock.css';

export interface ExamplesEditorProps {
  request: HttpRequest;
  onChange(request: HttpRequest): void;
  focusId?: string | null;
  onCompare?(example: MockExample): void;
}

type Inner = 'body' | 'headers' | 'requestBody' | 'notes';

export function StatusPill({ status }: { status: number }) {
  return <span class={`status-pill tone-${statusTone(status)}`}>{status}</span>;
}

/** The status field's value: clamped to 100-599; anything that is not a number gives 200. */
export function clampStatus(text: string): number {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n)) return 200;
  return Math.min(599, Math.max(100, n));
}

/** The delay field's value: a negative or non-numeric input gives 0. */
export function clampDelay(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Whether the body is edited and formatted as JSON. */
export function looksJson(example: MockExample): boolean {
  const type = (example.headers ?? []).find((h) => h.key.toLowerCase() === 'content-type')?.value ?? '';
  return type.toLowerCase().includes('json') || /^\s*[[{]/.test(example.body ?? '');
}

function TemplateMenu({ onPick, onClose }: { onPick(t: ExampleTemplate): void; onClose(): void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener('mousedown', onPress, true);
    return () => window.removeEventListener('mousedown', onPress, true);
  }, [onClose]);
  return (
    <div class="template-menu" ref={box} role="menu">
      {EXAMPLE_TEMPLATES.map((t) => (
        <button key={t.status} type="button" role="menuitem" class="template-item" onClick={() => onPick(t)}>
          <StatusPill status={t.status} />
          <span class="template-label">{t.label.replace(/^[\d\s]+/, '')}</span>
          <span class="template-hint">{t.hint}</span>
        </button>
      ))}
    </div>
  );
}

function NewMenuButton({ label, onPick }: { label: string; onPick(t: ExampleTemplate): void }) {
  const [open, setOpen] = useState(false);
  return (
    <span class="template-anchor">
      <button type="button" class="btn btn-sm btn-ghost" data-action="templates" onClick={() => setOpen(!open)}>
        <Plus size={12} /> {label}
      </button>
      {open && (
        <TemplateMenu
          onClose={() => setOpen(false)}
          onPick={(t) => {
            setOpen(false);
            onPick(t);
          }}
        />
      )}
    </span>
  );
}

export function ExamplesEditor({ request, onChange, focusId, onCompare }: ExamplesEditorProps) {
  const examples = request.examples ?? [];
  const [selectedId, setSelectedId] = useState<string | null>(focusId ?? examples[0]?.id ?? null);
  const [inner, setInner] = useState<Inner>('body');
  useEffect(() => {
    if (focusId) setSelectedId(focusId);
  }, [focusId]);

  const write = (list: MockExample[], mockExample: string | null | undefined = request.mockExample) =>
    onChange({ ...request, examples: list, mockExample: mockExample != null && list.some((e) => e.id === mockExample) ? mockExample : null });

  const add = (example: MockExample) => {
    const named = { ...example, name: uniqueExampleName(example.name, examples) };
    write([...examples, named]);
    setSelectedId(named.id);
    setInner('body');
  };
  const addTemplate = (t: ExampleTemplate) => add(exampleFromTemplate(t));

  const selected = examples.find((e) => e.id === selectedId) ?? examples[0] ?? null;
  const served = defaultExample(request);

  if (!selected) {
    const what = request.url.trim() !== '' ? `${request.method} ${request.url}` : 'this request';
    return (
      <div class="examples-empty">
        <div class="examples-empty-pills">
          <StatusPill status={200} /> <StatusPill status={404} /> <StatusPill status={500} />
        </div>
        <h3>Save responses as examples</h3>
        <p>
          Keep a few typical answers for {what}: the happy path, a 404, a server error. The mock server answers with them (pick one per call with ?__example=404) and the exported HTML docs show them next to the request.
        </p>
        <div class="examples-chips">
          {[200, 404, 500].map((s) => {
            const t = EXAMPLE_TEMPLATES.find((x) => x.status === s)!;
            return (
              <button key={s} type="button" class="btn btn-sm example-chip" data-template={s} onClick={() => addTemplate(t)}>
                <StatusPill status={s} /> {t.label.replace(/^[\d\s]+/, '')}
              </button>
            );
          })}
          <NewMenuButton label="More" onPick={addTemplate} />
        </div>
        <p class="hint">Or send the request and click Save as example above the response.</p>
      </div>
    );
  }

  const update = (patch: Partial<MockExample>) => write(examples.map((e) => (e.id === selected.id ? { ...e, ...patch } : e)));
  const label = exampleLabel(selected);
  const isDefault = served?.id === selected.id;
  const json = looksJson(selected);
  const enabledHeaders = (selected.headers ?? []).filter((h) => h.enabled !== false && h.key !== '').length;
  const remove = () => {
    const index = examples.findIndex((e) => e.id === selected.id);
    const rest = examples.filter((e) => e.id !== selected.id);
    write(rest);
    setSelectedId((rest[index - 1] ?? rest[0])?.id ?? null);
  };

  return (
    <div class="examples-editor">
      <div class="examples-list">
        <div class="examples-list-head">
          <NewMenuButton label="New" onPick={addTemplate} />
        </div>
        {examples.map((e) => (
          <button
            key={e.id}
            type="button"
            class={`example-row${e.id === selected.id ? ' active' : ''}`}
            data-example={e.id}
            onClick={() => setSelectedId(e.id)}
          >
            <StatusPill status={e.status} />
            <span class="example-row-label">{exampleLabel(e)}</span>
            {served?.id === e.id && (
              <span class="example-default" title="The mock server answers with this one by default">
                <Star size={11} />
              </span>
            )}
          </button>
        ))}
      </div>
      <div class="example-detail">
        <div class="example-fields">
          <input
            class="example-title"
            aria-label="Example name"
            value={selected.name}
            placeholder={`${selected.status} ${statusText(selected.status)}`.trim()}
            onInput={(e) => update({ name: e.currentTarget.value })}
          />
          <label class="example-field">
            Status
            <NumberField min={100} max={599} aria-label="Status" value={selected.status} onText={(text) => update({ status: clampStatus(text) })} />
            <span class={`tone-${statusTone(selected.status)}`}>{statusText(selected.status)}</span>
          </label>
          <label class="example-field" title="The mock server waits this long before answering">
            Delay
            <NumberField min={0} step={100} aria-label="Delay" value={selected.delayMs ?? 0} onText={(text) => update({ delayMs: clampDelay(text) })} />
            ms
          </label>
        </div>
        <div class="example-actions">
          <button
            type="button"
            class={`btn btn-sm${isDefault ? ' btn-primary' : ''}`}
            data-action="serve"
            title="The mock server answers with this example unless a call asks for another one"
            onClick={() => write(examples, selected.id)}
          >
            <Star size={12} /> {isDefault ? 'Served by mock' : 'Serve in mock'}
          </button>
          {onCompare && (
            <button type="button" class="btn btn-sm btn-ghost" title="Diff the last response against this example" onClick={() => onCompare(selected)}>
              Compare with response
            </button>
          )}
          {json && (
            <button
              type="button"
              class="btn btn-sm btn-ghost"
              title="Pretty-print the JSON body"
              onClick={() => {
                const pretty = formatJson(selected.body ?? '');
                if (pretty !== null) update({ body: pretty });
              }}
            >
              <Wand2 size={12} /> Format
            </button>
          )}
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => add({ ...selected, id: newId(), name: `${label} copy` })}>
            <Copy size={12} /> Duplicate
          </button>
          <button type="button" class="btn btn-sm btn-ghost danger" onClick={remove}>
            <Trash size={12} /> Delete example
          </button>
        </div>
        <div class="example-tabs" role="tablist">
          {(
            [
              ['body', 'Body'],
              ['headers', `Headers${enabledHeaders > 0 ? ` (${enabledHeaders})` : ''}`],
              ['requestBody', `Request body${selected.requestBody != null ? ' •' : ''}`],
              ['notes', `Notes${(selected.description ?? '').trim() !== '' ? ' •' : ''}`],
            ] as [Inner, string][]
          ).map(([id, text]) => (
            <button key={id} type="button" role="tab" aria-selected={inner === id} class={`request-tab${inner === id ? ' active' : ''}`} onClick={() => setInner(id)}>
              {text}
            </button>
          ))}
        </div>
        <div class="example-pane">
          {inner === 'body' && (
            <CodeEditor key={`body:${selected.id}`} value={selected.body ?? ''} json={json} placeholder={'{"id": "{{id}}"}'} onChange={(body) => update({ body })} />
          )}
          {inner === 'headers' && (
            <KeyValueTable<KeyValue>
              rows={selected.headers ?? []}
              onChange={(headers) => update({ headers })}
              blank={() => ({ key: '', value: '', enabled: true })}
              keyPlaceholder="Response header"
            />
          )}
          {inner === 'requestBody' && (
            <>
              <p class="hint">The body that was sent for this response. The docs show it next to the example.</p>
              <CodeEditor
                key={`request:${selected.id}`}
                value={selected.requestBody ?? ''}
                json={/^\s*[[{]/.test(selected.requestBody ?? '')}
                placeholder="(none)"
                onChange={(text) => update({ requestBody: text === '' ? null : text })}
              />
            </>
          )}
          {inner === 'notes' && (
            <textarea
              class="example-notes"
              aria-label="Notes"
              value={selected.description ?? ''}
              placeholder="When does the API answer like this? (Markdown, shown in the docs)"
              onInput={(e) => update({ description: e.currentTarget.value })}
            />
          )}
        </div>
        <p class="hint example-footer">
          Path segments such as {'{{id}}'} are filled from the called URL. Ask the mock for this example with ?__example={selected.status} or the header x-mock-response-name: {label}.
        </p>
      </div>
    </div>
  );
}
