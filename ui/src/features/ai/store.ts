// The state of the "Build a request with AI" dialog while it is open: the status, the key row,
// the two fields, the description, whether a generation runs and the last error. Nothing of it
// outlives the dialog; the key field is cleared after every successful save. Closing the dialog
// stops a generation in the core.
import { signal } from '@preact/signals';
import type { AiStatus } from '../../ipc/commands';
import type { HttpRequest } from '../../model/types';

export interface AiCalls {
  aiStatus(): Promise<AiStatus>;
  aiSaveSettings(apiKey: string | null, model: string | null): Promise<AiStatus>;
  aiGenerateRequest(description: string, current: HttpRequest | null, variableNames: string[], signal?: AbortSignal): Promise<HttpRequest>;
}

const text = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String((e as { message?: unknown })?.message ?? e));

export function createAiRequestStore(calls: AiCalls) {
  const status = signal<AiStatus | null>(null);
  const keyRow = signal(false);
  const key = signal('');
  const model = signal('');
  const description = signal('');
  const generating = signal(false);
  const error = signal<string | null>(null);
  let open = true;
  const job = new AbortController();

  const store = {
    status, keyRow, key, model, description, generating, error,
    async load(): Promise<void> {
      try {
        const s = await calls.aiStatus();
        if (!open) return;
        status.value = s;
        model.value = s.model;
        keyRow.value = !s.configured;
        if (s.settingsError) error.value = s.settingsError;
      } catch (e) {
        if (open) error.value = text(e);
      }
    },
    async saveKey(): Promise<void> {
      if (key.value.trim() === '') return;
      try {
        const s = await calls.aiSaveSettings(key.value, model.value);
        if (!open) return;
        status.value = s;
        keyRow.value = !s.configured;
        key.value = '';
        error.value = null;
      } catch (e) {
        if (open) error.value = text(e);
      }
    },
    /** Generates unless the description is blank; `done` gets the answer while the dialog is open. */
    async generate(current: HttpRequest | null, variableNames: string[], done: (request: HttpRequest) => void): Promise<void> {
      const asked = description.value;
      if (asked.trim() === '') return;
      generating.value = true;
      error.value = null;
      try {
        const request = await calls.aiGenerateRequest(asked, current && current.url.trim() !== '' ? current : null, variableNames, job.signal);
        if (open) done(request);
      } catch (e) {
        if (open) error.value = text(e);
      } finally {
        generating.value = false;
      }
    },
    /** The dialog is gone: the generation stops in the core, and nothing of it shows. */
    dispose(): void {
      open = false;
      job.abort();
    },
  };
  return store;
}

export type AiRequestStore = ReturnType<typeof createAiRequestStore>;
