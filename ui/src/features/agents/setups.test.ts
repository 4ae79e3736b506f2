import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { CLIENTS, clientOf, maskToken, shellWord, shownText, tomlString, type ClientId, type SetupValues } from './setups';

const plain: SetupValues = { url: 'http://127.0.0.1:7791/mcp', token: 'abcd1234efgh5678', command: '/usr/bin/molvek' };
const text = (id: ClientId, v: SetupValues = plain) => clientOf(id).text(v);

describe('client set-ups', () => {
  it('writes each client text as its tool reads it', () => {
    expect(CLIENTS.map((c) => c.label)).toEqual(['Claude Code', 'Cursor', 'VS Code', 'Claude Desktop', 'Codex', 'Gemini CLI']);
    expect(text('claude-code')).toBe(
      "claude mcp add --transport http --scope user molvek http://127.0.0.1:7791/mcp \\\n  --header 'Authorization: Bearer abcd1234efgh5678'",
    );
    expect(text('cursor')).toBe(
      '{\n  "mcpServers": {\n    "molvek": {\n      "url": "http://127.0.0.1:7791/mcp",\n      "headers": {\n        "Authorization": "Bearer abcd1234efgh5678"\n      }\n    }\n  }\n}',
    );
    expect(text('vscode')).toBe(
      '{\n  "servers": {\n    "molvek": {\n      "type": "http",\n      "url": "http://127.0.0.1:7791/mcp",\n      "headers": {\n        "Authorization": "Bearer abcd1234efgh5678"\n      }\n    }\n  }\n}',
    );
    expect(text('claude-desktop')).toBe('{\n  "mcpServers": {\n    "molvek": {\n      "command": "/usr/bin/molvek",\n      "args": [\n        "mcp"\n      ]\n    }\n  }\n}');
    expect(text('codex')).toBe("[mcp_servers.molvek]\ncommand = '/usr/bin/molvek'\nargs = [\"mcp\"]");
    expect(text('gemini')).toBe(
      '{\n  "mcpServers": {\n    "molvek": {\n      "httpUrl": "http://127.0.0.1:7791/mcp",\n      "headers": {\n        "Authorization": "Bearer abcd1234efgh5678"\n      }\n    }\n  }\n}',
    );
  });

  it('the relays carry no token', () => {
    for (const id of ['claude-desktop', 'codex'] as const) {
      expect(clientOf(id).usesToken).toBe(false);
      expect(text(id)).not.toContain(plain.token);
    }
  });

  it('an unknown stored client selects the first tab', () => {
    expect(clientOf('emacs').id).toBe('claude-code');
    expect(clientOf(null).id).toBe('claude-code');
  });

  it('masks the token to its last four characters, on screen only', () => {
    expect(maskToken('')).toBe('');
    expect(maskToken('abcd1234efgh5678')).toBe('••••••••••••5678');
    for (const c of CLIENTS.filter((x) => x.usesToken)) {
      const shown = shownText(c, plain, false);
      expect(shown).not.toContain('abcd1234');
      expect(shown).toContain('••••••••••••5678');
      expect(shownText(c, plain, true)).toBe(c.text(plain));
    }
  });
});

// Values that break or change a naive text: quotes, blanks, $, backslashes, newlines.
const HOSTILE = [
  "it's",
  'two words',
  '$(touch /tmp/x)',
  '`id`',
  'back\\slash',
  'quote"d',
  "mixed '\"$\\ `",
  'line\nbreak',
  'tab\there',
  '/opt/My Apps/molvek.AppImage',
  "/home/o'brien/bin/molvek",
  '',
];

describe('set-up texts with hostile values', () => {
  it('a shell word reads back as exactly the value in sh', () => {
    for (const value of HOSTILE) {
      const out = execFileSync('sh', ['-c', `printf %s ${shellWord(value)}`], { encoding: 'utf8' });
      expect(out, JSON.stringify(value)).toBe(value);
    }
  });

  it('the Claude Code line passes exactly the URL and the header to the command', () => {
    for (const token of HOSTILE) {
      const line = text('claude-code', { ...plain, token });
      // The same line with `claude` replaced by a command that prints its arguments one per line.
      const args = execFileSync('sh', ['-c', `claude() { printf '%s\\0' "$@"; }\n${line}`], { encoding: 'utf8' }).split('\0').slice(0, -1);
      expect(args, JSON.stringify(token)).toEqual(['mcp', 'add', '--transport', 'http', '--scope', 'user', 'molvek', plain.url, '--header', `Authorization: Bearer ${token}`]);
    }
  });

  it('the JSON texts parse back to the values', () => {
    for (const value of HOSTILE) {
      const v = { url: plain.url, token: value, command: value };
      expect(JSON.parse(text('cursor', v)).mcpServers.molvek.headers.Authorization).toBe(`Bearer ${value}`);
      expect(JSON.parse(text('vscode', v)).servers.molvek.headers.Authorization).toBe(`Bearer ${value}`);
      expect(JSON.parse(text('gemini', v)).mcpServers.molvek.headers.Authorization).toBe(`Bearer ${value}`);
      expect(JSON.parse(text('claude-desktop', v)).mcpServers.molvek.command).toBe(value);
    }
  });

  it('the Codex TOML keeps the command as one string', () => {
    const cases: [string, string][] = [
      ['/usr/bin/molvek', "'/usr/bin/molvek'"],
      ['/opt/My Apps/molvek', "'/opt/My Apps/molvek'"],
      ['C:\\tools\\molvek', "'C:\\tools\\molvek'"],
      ["/home/o'brien/molvek", '"/home/o\'brien/molvek"'],
      ["o'b\\\"x", '"o\'b\\\\\\"x"'],
      ['line\nbreak\u0001', '"line\\nbreak\\u0001"'],
    ];
    for (const [value, written] of cases) expect(tomlString(value), JSON.stringify(value)).toBe(written);
    for (const value of HOSTILE) {
      const lines = text('codex', { ...plain, command: value }).split('\n');
      expect(lines, JSON.stringify(value)).toHaveLength(3);
      expect(lines[2]).toBe('args = ["mcp"]');
    }
    // Read back by a real TOML reader (Python's, in Debian 12), all texts in one run.
    const texts = HOSTILE.map((value) => text('codex', { ...plain, command: value }));
    const read = execFileSync('python3', ['-c', 'import json, sys, tomllib; print(json.dumps([tomllib.loads(t) for t in json.load(sys.stdin)]), end="")'], {
      input: JSON.stringify(texts),
      encoding: 'utf8',
    });
    expect(JSON.parse(read)).toEqual(HOSTILE.map((command) => ({ mcp_servers: { molvek: { command, args: ['mcp'] } } })));
  });
});
