// Calls marked large: where the bridge offers slices, the answer goes to the sliced reader and
// large arguments travel as their UTF-8 JSON bytes; small ones keep the script message.
import { afterEach, describe, expect, it } from 'vitest';
import type { BridgeCallOptions, ShellBridge } from './bridge';
import { invoke } from './invoke';
import { UPLOAD_PART_BYTES } from './slicedJson';

interface Seen {
  args: Record<string, unknown>;
  options?: BridgeCallOptions;
}

function installSlicingBridge(answerParts: string[]): Seen[] {
  const seen: Seen[] = [];
  const bridge: ShellBridge = {
    slices: true,
    invoke: async (_cmd, args, options) => {
      seen.push({ args, options });
      return options?.read ? options.read(answerParts) : JSON.parse(answerParts.join(''));
    },
    channel: () => ({ id: 1, toJSON: () => '__CHANNEL__:1' }),
    listen: () => () => {},
  };
  window.__MOLVEK__ = bridge;
  return seen;
}

afterEach(() => {
  delete window.__MOLVEK__;
});

describe('invoke with large', () => {
  const answer = { collection: { items: Array.from({ length: 500 }, (_, i) => ({ id: `r${i}` })) } };
  const text = JSON.stringify(answer);
  const parts = [text.slice(0, 777), text.slice(777)];
  const cases: [string, Record<string, unknown>, boolean][] = [
    ['small arguments go as they are', { path: '/tmp/a.json' }, false],
    ['large arguments go as their JSON bytes', { workspace: { blob: 'ü'.repeat(1 << 20) + 'x' } }, true],
  ];
  for (const [name, args, asBytes] of cases) {
    it(`${name}; the answer is read from its parts`, async () => {
      const seen = installSlicingBridge(parts);
      await expect(invoke('import_file', args, { large: true })).resolves.toEqual(answer);
      expect(typeof seen[0].options?.read).toBe('function');
      if (asBytes) {
        expect(seen[0].args).toEqual({});
        expect(JSON.parse(new TextDecoder().decode(seen[0].options?.body))).toEqual(args);
      } else {
        expect(seen[0].args).toBe(args);
        expect(seen[0].options?.body).toBeUndefined();
      }
    });
  }

  it('sends large arguments in uploads of a few MB where the bridge takes them', async () => {
    const seen = installSlicingBridge(parts);
    (window.__MOLVEK__ as { uploads?: boolean }).uploads = true;
    const args = { workspace: { blob: 'ü'.repeat(5 << 20), more: 'x'.repeat(1 << 20) } };
    await expect(invoke('save_workspace', args, { large: true })).resolves.toEqual(answer);
    expect(seen[0].args).toEqual({});
    expect(seen[0].options?.body).toBeUndefined();
    const sent: Uint8Array[] = [];
    for await (const p of seen[0].options!.parts!) sent.push(p);
    expect(sent.length).toBeGreaterThan(2);
    expect(sent.every((p) => p.length <= UPLOAD_PART_BYTES)).toBe(true);
    const all = new Uint8Array(sent.reduce((n, p) => n + p.length, 0));
    sent.reduce((at, p) => (all.set(p, at), at + p.length), 0);
    expect(JSON.parse(new TextDecoder().decode(all))).toEqual(args);
  });

  it('is a plain call where the bridge offers no slices', async () => {
    const seen = installSlicingBridge(parts);
    (window.__MOLVEK__ as { slices?: boolean }).slices = false;
    await expect(invoke('import_file', { path: 'a' }, { large: true })).resolves.toEqual(answer);
    expect(seen[0].options?.read).toBeUndefined();
  });
});
