// The small pure functions of the WebSocket and streaming panels: clocks, offsets, previews,
// names, colours and the folding of session events.
export { applyWsEvents, isWebSocketMethod, isWebSocketUrl, timelineMessageName, wsSettingsOf, type WsBlock, type WsChannelMessage } from '../../model/ws';

const two = (n: number) => String(n).padStart(2, '0');

/** Local time of day as HH:MM:SS.mmm. */
export function formatClock(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

/** "+999 ms", "+1.50 s", "+1m 30.0s". */
export function formatOffset(ms: number): string {
  if (ms < 1000) return `+${Math.round(ms)} ms`;
  if (ms < 60000) return `+${(ms / 1000).toFixed(2)} s`;
  const minutes = Math.floor(ms / 60000);
  return `+${minutes}m ${((ms - minutes * 60000) / 1000).toFixed(1)}s`;
}

/** "59s", "1m 01s", "1h 01m". */
export function formatElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${two(s % 60)}s`;
  return `${Math.floor(m / 60)}h ${two(m % 60)}m`;
}

function decodeBase64(text: string): Uint8Array | null {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) return null;
  try {
    const raw = atob(text);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

/** The first `count` bytes of base64 data as hex pairs, " …" when there were more; the text itself when it is not base64. */
export function hexPreview(base64: string, count = 24): string {
  const bytes = decodeBase64(base64);
  if (!bytes) return base64;
  const pairs = Array.from(bytes.subarray(0, count), (b) => b.toString(16).padStart(2, '0')).join(' ');
  return bytes.length > count ? `${pairs} …` : pairs;
}

const NAME_KEYS = ['type', 'action', 'event', 'op', 'method', 'cmd'];

/** A name for a message kept with the request: its JSON "type" (or action, event...), else its first 28 characters. */
export function savedMessageName(text: string): string {
  const trimmed = text.trim();
  if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
    try {
      const o = JSON.parse(trimmed) as unknown;
      if (o && typeof o === 'object' && !Array.isArray(o)) {
        for (const key of NAME_KEYS) {
          const v = (o as Record<string, unknown>)[key];
          if (typeof v === 'string' && v !== '') return v;
        }
      }
    } catch {
      // not JSON: named by its text
    }
  }
  const flat = trimmed.replace(/\s+/g, ' ');
  if (flat.length > 28) return `${flat.slice(0, 28)}…`;
  return flat || 'Message';
}

export const closeCodeNames: Record<number, string> = {
  1000: 'Normal closure',
  1001: 'Going away',
  1002: 'Protocol error',
  1003: 'Unsupported data',
  1005: 'No status',
  1006: 'Abnormal closure',
  1007: 'Invalid payload',
  1008: 'Policy violation',
  1009: 'Message too big',
  1010: 'Missing extension',
  1011: 'Internal error',
  1012: 'Service restart',
  1013: 'Try again later',
  1015: 'TLS handshake failed',
};

/** 0 for "message", 1 to 5 for any other event type. */
export function eventHue(type: string): number {
  if (type === 'message') return 0;
  let h = 0;
  for (const ch of type) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return 1 + (h % 5);
}

/** The data as JSON when it looks like JSON and parses; otherwise nothing. */
export function parseEventJson(data: string): unknown {
  const t = data.trim();
  if (!t.startsWith('{') && !t.startsWith('[')) return undefined;
  try {
    return JSON.parse(t);
  } catch {
    return undefined;
  }
}

/** A one-line preview: every line feed with the white space around it shown as " ⏎ ", cut to 600 characters. */
export function linePreview(text: string): string {
  return text.replace(/\s*\n\s*/g, ' ⏎ ').slice(0, 600);
}
