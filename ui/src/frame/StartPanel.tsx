// What the response area shows while a tab has nothing to show yet: quick actions, the
// recent requests and the main shortcuts.
import { Clock, Clipboard, Download, FolderOpen, Plus, Send, Variable } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { historyStatusText } from '../model/model';
import { joinUrl } from '../model/url';
import type { HistoryEntry, HttpRequest } from '../model/types';
import { MethodBadge } from '../ui-kit';
import { timeAgo } from './timeAgo';

export interface StartPanelProps {
  history: HistoryEntry[];
  ready: boolean;
  onNew(): void;
  onPasteCurl(): void;
  onImport(): void;
  onOpenFolder(): void;
  onEnvironments(): void;
  onOpenHistory(entry: HistoryEntry): void;
  /** The time "now" for relative times; the clock when absent. */
  now?: number;
}

export function modifierKey(platform: string = navigator.platform): string {
  return /Mac|iPhone|iPad/.test(platform) ? '⌘' : 'Ctrl';
}

function Action(p: { icon: ComponentChildren; title: string; hint: string; keys?: string; onClick(): void }) {
  return (
    <button type="button" class="start-action" onClick={p.onClick}>
      <span class="start-icon">{p.icon}</span>
      <span class="start-text">
        <b>{p.title}</b>
        <span class="start-hint">{p.hint}</span>
      </span>
      {p.keys && <kbd>{p.keys}</kbd>}
    </button>
  );
}

export function StartPanel(p: StartPanelProps) {
  const mod = modifierKey();
  const now = p.now ?? Date.now();
  const recent = p.history.slice(0, 5);
  return (
    <div class="start-panel">
      <div class="start-head">
        <Send size={22} />
        <div>
          <h2 class="start-title">{p.ready ? 'Ready to send' : 'Start a request'}</h2>
          <p>
          {p.ready
            ? `Press ${mod} ↵ or Send and the response shows up here.`
            : 'Type a URL above, paste a cURL command, or pick up where you left off.'}
          </p>
        </div>
      </div>
      <div class="start-columns">
      <section>
        <h3>Quick actions</h3>
        <div class="quick-actions">
          <Action icon={<Plus size={16} />} title="New request" hint="Open a blank tab" keys={`${mod} T`} onClick={p.onNew} />
          <Action icon={<Clipboard size={16} />} title="Paste cURL" hint="Turn a command into a request" onClick={p.onPasteCurl} />
          <Action icon={<Download size={16} />} title="Import" hint="Postman, Insomnia, Bruno, Hoppscotch, OpenAPI" onClick={p.onImport} />
          <Action icon={<FolderOpen size={16} />} title="Open folder" hint="Collection stored in git" onClick={p.onOpenFolder} />
          <Action icon={<Variable size={16} />} title="Environments" hint="Variables like {{baseUrl}}" onClick={p.onEnvironments} />
        </div>
      </section>
      <section>
        <h3>Recent</h3>
        {recent.length === 0 ? (
          <p class="start-empty">
            <Clock size={16} /> Requests you send show up here, so you can open them again in one click.
          </p>
        ) : (
          <div class="start-recent">
            {recent.map((entry) => {
              // Entries come from disk and from agents: read them defensively.
              const request: Partial<HttpRequest> = entry.request ?? {};
              const url = joinUrl(String(request.url ?? ''), Array.isArray(request.params) ? request.params : []);
              const status = typeof entry.status === 'number' ? entry.status : null;
              return (
                <button key={entry.id} type="button" class="recent" title={url} onClick={() => p.onOpenHistory(entry)}>
                  <MethodBadge method={String(request.method ?? '')} />
                  <span class="recent-name">{String(request.name ?? '') || url.replace(/^https?:\/\//, '')}</span>
                  <span class={`chip ${status !== null && status < 400 ? 'ok' : 'fail'}`}>{historyStatusText(String(request.method ?? ''), status)}</span>
                  <span class="recent-time">{typeof entry.at === 'number' ? timeAgo(entry.at, now) : ''}</span>
                </button>
              );
            })}
          </div>
        )}
      </section>
      <section>
        <h3>Shortcuts</h3>
        <dl class="start-keys">
          <dt>Send</dt>
          <dd>{`${mod} ↵`}</dd>
          <dt>Save</dt>
          <dd>{`${mod} S`}</dd>
          <dt>Close tab</dt>
          <dd>{`${mod} W`}</dd>
          <dt>Settings</dt>
          <dd>{mod === '⌘' ? '⌘ ,' : 'Ctrl ,'}</dd>
        </dl>
      </section>
      </div>
    </div>
  );
}
