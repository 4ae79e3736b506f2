// The set-up texts for MCP clients. Token and command path come from outside this page (a
// token file the user may edit, an install path with blanks), so each text quotes them by its
// own target's rules: a pasted line or file always means exactly these values.

import { shellWord } from '../../model/shell';

export type ClientId = 'claude-code' | 'cursor' | 'vscode' | 'claude-desktop' | 'codex' | 'gemini';

export interface SetupValues {
  url: string;
  token: string;
  command: string;
}

export interface ClientSetup {
  id: ClientId;
  label: string;
  /** The file the text goes into; null for a terminal command. */
  file: string | null;
  note: string;
  /** Whether the text carries the token (the relays do not). */
  usesToken: boolean;
  text(v: SetupValues): string;
}

export { shellWord };

/** A TOML string: literal when it can be, else basic with every special character escaped. */
export function tomlString(s: string): string {
  // eslint-disable-next-line no-control-regex
  if (!/['\u0000-\u001f\u007f]/.test(s)) return `'${s}'`;
  const escapes: Record<string, string> = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };
  // eslint-disable-next-line no-control-regex
  const body = s.replace(/["\\\u0000-\u001f\u007f]/g, (c) => escapes[c] ?? `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  return `"${body}"`;
}

const json = (value: unknown) => JSON.stringify(value, null, 2);
const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

export const CLIENTS: ClientSetup[] = [
  {
    id: 'claude-code',
    label: 'Claude Code',
    file: null,
    note: 'Run once in a terminal. Molvek is then available in every project.',
    usesToken: true,
    text: (v) =>
      `claude mcp add --transport http --scope user molvek ${shellWord(v.url)} \\\n  --header ${shellWord(`Authorization: Bearer ${v.token}`)}`,
  },
  {
    id: 'cursor',
    label: 'Cursor',
    file: '~/.cursor/mcp.json',
    note: 'Merge into the file, or add it in Cursor Settings → MCP.',
    usesToken: true,
    text: (v) => json({ mcpServers: { molvek: { url: v.url, headers: bearer(v.token) } } }),
  },
  {
    id: 'vscode',
    label: 'VS Code',
    file: '.vscode/mcp.json',
    note: 'Per workspace, or run “MCP: Open User Configuration” to add it everywhere.',
    usesToken: true,
    text: (v) => json({ servers: { molvek: { type: 'http', url: v.url, headers: bearer(v.token) } } }),
  },
  {
    id: 'claude-desktop',
    label: 'Claude Desktop',
    file: 'claude_desktop_config.json',
    note: 'Settings → Developer → Edit Config. This runs Molvek as a relay, so no token is stored there; keep Molvek open.',
    usesToken: false,
    text: (v) => json({ mcpServers: { molvek: { command: v.command, args: ['mcp'] } } }),
  },
  {
    id: 'codex',
    label: 'Codex',
    file: '~/.codex/config.toml',
    note: 'Runs Molvek as a relay, so no token is stored there; keep Molvek open.',
    usesToken: false,
    text: (v) => `[mcp_servers.molvek]\ncommand = ${tomlString(v.command)}\nargs = ["mcp"]`,
  },
  {
    id: 'gemini',
    label: 'Gemini CLI',
    file: '~/.gemini/settings.json',
    note: "Merge into the file's mcpServers.",
    usesToken: true,
    text: (v) => json({ mcpServers: { molvek: { httpUrl: v.url, headers: bearer(v.token) } } }),
  },
];

export const CLIENT_KEY = 'molvek:mcp-client';

/** The client of a stored id; an unknown or missing id gives the first. */
export function clientOf(id: string | null): ClientSetup {
  return CLIENTS.find((c) => c.id === id) ?? CLIENTS[0];
}

/** Twelve bullets and the last four characters; nothing for no token. */
export function maskToken(token: string): string {
  return token === '' ? '' : '•'.repeat(12) + token.slice(-4);
}

/**
 * The text as shown: with the masked token unless `reveal`. The mask goes through the same
 * quoting as the real token, so both texts have the same shape.
 */
export function shownText(client: ClientSetup, v: SetupValues, reveal: boolean): string {
  return client.text(reveal ? v : { ...v, token: maskToken(v.token) });
}
