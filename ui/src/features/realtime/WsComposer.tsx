// The Message tab of a WebSocket request: the format switch, the editor, Save, Send and the
// messages kept with the request.
import { useState } from 'preact/hooks';
import { newId } from '../../model/model';
import type { SessionState } from '../../model/realtime';
import type { WsSavedMessage } from '../../model/types';
import { CodeEditor } from '../../ui-kit/code/CodeEditor';
import { InlineEdit } from '../../ui-kit';
import { savedMessageName, type WsBlock } from './format';
import './realtime.css';

const JSON_PLACEHOLDER = '{\n  "type": "subscribe",\n  "channel": "orders"\n}';
const TEXT_PLACEHOLDER = 'Message to send. {{variables}} work here too.';

export interface WsComposerProps {
  settings: WsBlock;
  onChange(settings: WsBlock): void;
  state: SessionState | null;
  onSend(message: string): void;
}

export function WsComposer({ settings, onChange, state, onSend }: WsComposerProps) {
  const open = state === 'open';
  const json = settings.format === 'json';
  const [renaming, setRenaming] = useState<string | null>(null);
  const beautify = () => {
    try {
      onChange({ ...settings, message: JSON.stringify(JSON.parse(settings.message), null, 2) });
    } catch {
      // left as written
    }
  };
  const save = () => {
    const item: WsSavedMessage = { id: newId(), name: savedMessageName(settings.message), body: settings.message, format: settings.format };
    onChange({ ...settings, saved: [...settings.saved, item] });
  };
  const update = (id: string, patch: Partial<WsSavedMessage> | null) =>
    onChange({ ...settings, saved: patch === null ? settings.saved.filter((m) => m.id !== id) : settings.saved.map((m) => (m.id === id ? { ...m, ...patch } : m)) });

  return (
    <div class="ws-composer">
      <div class="ws-composer-bar">
        <span class="seg">
          <button type="button" class={`btn btn-ghost${json ? '' : ' active'}`} onClick={() => onChange({ ...settings, format: 'text' })}>
            Text
          </button>
          <button type="button" class={`btn btn-ghost${json ? ' active' : ''}`} onClick={() => onChange({ ...settings, format: 'json' })}>
            JSON
          </button>
        </span>
        {json && (
          <button type="button" class="btn btn-link" onClick={beautify}>
            Beautify
          </button>
        )}
        <span class="hint muted"> Ctrl/⌘+Enter</span>
        <button type="button" class="btn btn-ghost save-message" title="Keep this message with the request" disabled={settings.message.trim() === ''} onClick={save}>
          Save
        </button>
        <button
          type="button"
          class="btn btn-primary send-message"
          title={open ? 'Send message (Ctrl/⌘+Enter)' : 'Connect first'}
          disabled={!open || settings.message === ''}
          onClick={() => onSend(settings.message)}
        >
          Send
        </button>
      </div>
      <CodeEditor value={settings.message} json={json} placeholder={json ? JSON_PLACEHOLDER : TEXT_PLACEHOLDER} onChange={(message) => onChange({ ...settings, message })} />
      <div class="ws-saved">
        {settings.saved.length > 0 ? (
          <>
            <h4>Saved messages {settings.saved.length}</h4>
            <ul>
              {settings.saved.map((m) => (
                <li key={m.id} class="saved-message" title="Click to load into the editor" onClick={() => onChange({ ...settings, message: m.body, format: m.format ?? 'text' })}>
                  {renaming === m.id ? (
                    <span onClick={(e) => e.stopPropagation()}>
                      <InlineEdit
                        value={m.name}
                        onDone={(name) => {
                          setRenaming(null);
                          if (name !== null && name.trim()) update(m.id, { name: name.trim() });
                        }}
                      />
                    </span>
                  ) : (
                    <span class="name" onDblClick={(e) => (e.stopPropagation(), setRenaming(m.id))}>
                      {m.name}
                    </span>
                  )}
                  <span class="badge">{m.format === 'json' ? 'JSON' : 'TEXT'}</span>
                  <span class="mono body">{m.body.replace(/\s+/g, ' ').slice(0, 120)}</span>
                  <button type="button" class="btn btn-ghost" onClick={(e) => (e.stopPropagation(), setRenaming(m.id))}>
                    Rename
                  </button>
                  <button type="button" class="btn btn-ghost" title={open ? undefined : 'Connect first'} disabled={!open} onClick={(e) => (e.stopPropagation(), onSend(m.body))}>
                    Send now
                  </button>
                  <button type="button" class="btn btn-ghost" onClick={(e) => (e.stopPropagation(), update(m.id, null))}>
                    Delete
                  </button>
                </li>
              ))}
            </ul>
          </>
        ) : (
          <p class="muted">Messages you send often (subscribe, auth, ping) can be saved here and sent again with one click. They are stored with the request.</p>
        )}
      </div>
    </div>
  );
}
