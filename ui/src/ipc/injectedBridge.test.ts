// The bridge the shell injects into the page (shell/bridge.cpp), run against doubles of the
// web view's script message handler, the web extension's offer and the scheme's part requests:
// large answers arrive as the value the extension parsed when it takes them (as its texts, for a
// caller that reads them itself), in parts when it is absent or declines, and the receiver
// accepts only what carries this page's token and document id.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ShellBridge } from './bridge';

const source = readFileSync(join(__dirname, '../../../shell/bridge.cpp'), 'utf8');
const script = (/R"JS\(([\s\S]*?)\)JS"/.exec(source)?.[1] ?? '').trim();
const ORIGIN = 'molvek://localhost';
const TOKEN = 'a1b2';

type Receiver = (token: unknown, doc: unknown, id: unknown, value: unknown, piece?: unknown) => boolean;
type Message = { token: string; cmd: string; args: string; bulk?: string; texts?: boolean };
type Reply = { ok: boolean; mark: number; text?: string; parts?: string; bulk?: number };

/** Starts the bridge in a page of its own; `reply` plays the shell for each call. */
function startPage(extension: 'absent' | 'takes' | 'declines', reply: (m: Message, receiver?: Receiver) => Reply,
  parts: Record<string, string> = {}) {
  const posted: Message[] = [];
  const fetched: string[] = [];
  let receiver: Receiver | undefined;
  const win: Record<string, unknown> = {
    webkit: { messageHandlers: { __molvek: { postMessage: async (m: Message) => (posted.push(m), reply(m, receiver)) } } },
  };
  if (extension !== 'absent') {
    win.__molvekBulk = (r: Receiver) => {
      if (extension === 'declines') return false;
      receiver = r;
      return true;
    };
  }
  const fetchDouble = (url: string) => {
    fetched.push(url);
    const part = /\/part\/(.+)$/.exec(url);
    // The long-polled pull request stays open, as the shell holds it.
    if (!part) return new Promise(() => {});
    return Promise.resolve({ status: 200, text: async () => parts[part[1]] });
  };
  new Function('window', 'location', 'fetch', `return ${script}`)(win, { href: `${ORIGIN}/index.html` }, fetchDouble)(
    ORIGIN, TOKEN);
  return { api: win.__MOLVEK__ as ShellBridge, win, posted, fetched, receiver: () => receiver };
}

const record = { status: 200, body: 'x'.repeat(3 << 20), text: 'a € 😀 ü' };
const recordText = JSON.stringify(record);

/** The shell and extension's side of one large answer: the parsed value goes to the receiver,
 * then the reply names it; when the receiver refuses, the text goes as is. */
const viaExtension = (ok: boolean, text: string, id = 7) => (m: Message, receiver?: Receiver): Reply => {
  if (!m.bulk || !receiver) throw new Error('the call offered no fast way');
  return receiver(TOKEN, m.bulk, id, JSON.parse(text)) ? { ok, mark: 0, bulk: id } : { ok, mark: 0, text };
};

describe('large answers through the web extension', () => {
  it('arrive as the value that the reply names, with no part requests', async () => {
    const page = startPage('takes', viaExtension(true, recordText));
    expect(page.win.__molvekBulk).toBeUndefined();
    await expect(page.api.invoke('send', {})).resolves.toEqual(record);
    expect(page.posted[0].bulk).toMatch(/^[0-9a-f]{32}$/);
    expect(page.fetched.filter((u) => u.includes('/part/'))).toEqual([]);
  });

  it('reject with the error value an error answer carries', async () => {
    const page = startPage('takes', viaExtension(false, JSON.stringify({ message: 'too big' })));
    await expect(page.api.invoke('send', {})).rejects.toEqual({ message: 'too big' });
  });

  it('are accepted only with this page token and document id', async () => {
    const page = startPage('takes', () => ({ ok: true, mark: 0, text: 'null' }));
    await page.api.invoke('warm', {});
    const doc = page.posted[0].bulk;
    const receiver = page.receiver()!;
    const cases: [string, unknown[], boolean][] = [
      ['another token', ['other', doc, 1, {}], false],
      ['another document', [TOKEN, 'f'.repeat(32), 1, {}], false],
      ['an id that is no number', [TOKEN, doc, '1', {}], false],
      ['its own', [TOKEN, doc, 1, {}], true],
    ];
    for (const [name, args, taken] of cases) expect(receiver(...(args as [unknown, unknown, unknown, unknown])), name).toBe(taken);
  });

  it('are taken once: a reply naming an answer that never came, or came before, fails', async () => {
    let calls = 0;
    const page = startPage('takes', (m, receiver) => {
      calls += 1;
      if (calls <= 2) return viaExtension(true, calls === 1 ? '[1]' : 'null', calls)(m, receiver);
      return { ok: true, mark: 0, bulk: calls === 3 ? 1 : 99 };
    });
    await expect(page.api.invoke('first', {})).resolves.toEqual([1]);
    await expect(page.api.invoke('null value', {})).resolves.toBeNull();
    await expect(page.api.invoke('again', {})).rejects.toThrow('lost a large answer');
    await expect(page.api.invoke('never sent', {})).rejects.toThrow('lost a large answer');
  });
});

describe('large answers without the web extension', () => {
  for (const extension of ['absent', 'declines'] as const) {
    it(`come in parts when the extension is ${extension}`, async () => {
      const page = startPage(extension, () => ({ ok: true, mark: 0, parts: '5/2' }),
        { '5/0': recordText.slice(0, 1000), '5/1': recordText.slice(1000) });
      await expect(page.api.invoke('send', {})).resolves.toEqual(record);
      expect(page.posted[0]).not.toHaveProperty('bulk');
      expect(page.fetched.filter((u) => u.includes('/part/'))).toEqual([
        `${ORIGIN}/__molvek/part/5/0`,
        `${ORIGIN}/__molvek/part/5/1`,
      ]);
    });
  }
});

describe('answers the caller reads itself', () => {
  const read = async (texts: string[]) => ({ texts });
  const cases: [string, 'absent' | 'takes', Reply, Record<string, string>, unknown][] = [
    ['a small answer', 'takes', { ok: true, mark: 0, text: '[1]' }, {}, { texts: ['[1]'] }],
    ['an answer in parts, in order', 'absent', { ok: true, mark: 0, parts: '3/2' }, { '3/0': '["a', '3/1': 'b"]' }, { texts: ['["a', 'b"]'] }],
    ['an empty answer', 'takes', { ok: true, mark: 0, text: '' }, {}, null],
  ];
  for (const [name, extension, reply, parts, expected] of cases) {
    it(`hands ${name} to the reader, asking the extension for texts when it is there`, async () => {
      const page = startPage(extension, () => reply, parts);
      await expect(page.api.invoke('import', {}, { read })).resolves.toEqual(expected);
      expect(page.posted[0].texts).toBe(extension === 'takes' ? true : undefined);
    });
  }

  it('hands the texts the extension delivered, in order, with no part requests', async () => {
    let calls = 0;
    const page = startPage('takes', (m, receiver) => {
      calls += 1;
      if (calls === 1) for (const t of ['["a', '€', 'b"]']) expect(receiver!(TOKEN, m.bulk, 4, t, 'text')).toBe(true);
      return { ok: true, mark: 0, bulk: 4 };
    });
    await expect(page.api.invoke('import', {}, { read })).resolves.toEqual({ texts: ['["a', '€', 'b"]'] });
    expect(page.fetched.filter((u) => u.includes('/part/'))).toEqual([]);
    // Taken once: a second reply naming them finds nothing.
    await expect(page.api.invoke('import', {}, { read })).rejects.toThrow('lost a large answer');
  });

  it('drops the texts of a delivery the extension ended, and takes the answer the slow way', async () => {
    let calls = 0;
    const page = startPage('takes', (m, receiver) => {
      calls += 1;
      if (calls > 1) return { ok: true, mark: 0, bulk: 6 };
      receiver!(TOKEN, m.bulk, 6, '["a', 'text');
      expect(receiver!(TOKEN, m.bulk, 6, 5, 'text'), 'a piece that is no text').toBe(false);
      receiver!(TOKEN, m.bulk, 6, null, 'drop');
      return { ok: true, mark: 0, parts: '2/1' };
    }, { '2/0': '["x"]' });
    await expect(page.api.invoke('import', {}, { read })).resolves.toEqual({ texts: ['["x"]'] });
    await expect(page.api.invoke('import', {}, { read })).rejects.toThrow('lost a large answer');
  });

  it('offers the slices to callers', () => {
    expect(startPage('absent', () => ({ ok: true, mark: 0, text: '' })).api.slices).toBe(true);
  });
});

describe('arguments written as bytes', () => {
  it('go as the JSON body of a POST, and the answer to the reader', async () => {
    const posts: { url: string; body: unknown; type: string }[] = [];
    const win: Record<string, unknown> = { webkit: { messageHandlers: { __molvek: { postMessage: async () => ({ ok: true, mark: 0, text: '' }) } } } };
    const fetchDouble = (url: string, init?: { body?: unknown; headers?: Record<string, string> }) => {
      if (!init?.body) return new Promise(() => {});
      posts.push({ url, body: init.body, type: init.headers?.['Content-Type'] ?? '' });
      return Promise.resolve({ status: 200, headers: new Map([['X-Molvek-Mark', '0']]), text: async () => '{"failed":[]}' });
    };
    new Function('window', 'location', 'fetch', `return ${script}`)(win, { href: `${ORIGIN}/index.html` }, fetchDouble)(ORIGIN, TOKEN);
    const api = win.__MOLVEK__ as ShellBridge;
    const body = new TextEncoder().encode('{"workspace":{}}');
    await expect(api.invoke('save_workspace', {}, { body, read: async (t) => JSON.parse(t.join('')) })).resolves.toEqual({ failed: [] });
    expect(posts).toEqual([{ url: `${ORIGIN}/__molvek/invoke/save_workspace`, body, type: 'application/json' }]);
  });
});

describe('parts read as they stream in', () => {
  it('reach the reader decoded chunk by chunk, characters cut between chunks whole', async () => {
    const text = JSON.stringify({ name: 'a € 😀 ü', list: Array.from({ length: 50 }, (_, i) => `ü${i}`) });
    const bytes = new TextEncoder().encode(text);
    const half = 200;
    const win: Record<string, unknown> = {
      webkit: { messageHandlers: { __molvek: { postMessage: async () => ({ ok: true, mark: 0, parts: '9/2' }) } } },
    };
    const fetchDouble = (url: string) => {
      const part = /\/part\/9\/(\d)$/.exec(url);
      if (!part) return new Promise(() => {});
      const mine = part[1] === '0' ? bytes.slice(0, half) : bytes.slice(half);
      // Three bytes a chunk: most characters outside ASCII are cut.
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          for (let i = 0; i < mine.length; i += 3) c.enqueue(mine.slice(i, i + 3));
          c.close();
        },
      });
      return Promise.resolve({ status: 200, body, text: async () => { throw new Error('read as a whole'); } });
    };
    new Function('window', 'location', 'fetch', `return ${script}`)(win, { href: `${ORIGIN}/index.html` }, fetchDouble)(ORIGIN, TOKEN);
    const api = win.__MOLVEK__ as ShellBridge;
    let seen: string[] = [];
    const value = await api.invoke('import', {}, { read: async (t) => ((seen = t), JSON.parse(t.join(''))) });
    expect(value).toEqual(JSON.parse(text));
    expect(seen.length).toBeGreaterThan(100);
  });
});

describe('arguments sent in uploads', () => {
  interface Post {
    url: string;
    body?: Uint8Array;
    set?: string;
  }
  /** A page whose scheme requests reach `answer` (status and JSON text); the pull stays open. */
  function uploadPage(answer: (url: string) => { status: number; text: string } = () => ({ status: 200, text: '"stored"' })) {
    const posts: Post[] = [];
    const win: Record<string, unknown> = { webkit: { messageHandlers: { __molvek: { postMessage: async () => ({ ok: true, mark: 0, text: '' }) } } } };
    const fetchDouble = (url: string, init?: { method?: string; body?: Uint8Array; headers?: Record<string, string>; signal?: AbortSignal }) => {
      if (init?.method !== 'POST') return new Promise(() => {});
      if (init.signal?.aborted) return Promise.reject(new DOMException('aborted', 'AbortError'));
      posts.push({ url: url.slice(`${ORIGIN}/__molvek/`.length), body: init.body, set: init.headers?.['X-Molvek-Upload'] });
      const { status, text } = answer(url);
      return Promise.resolve({ status, headers: new Map([['X-Molvek-Mark', '0']]), text: async () => text });
    };
    new Function('window', 'location', 'fetch', `return ${script}`)(win, { href: `${ORIGIN}/index.html` }, fetchDouble)(ORIGIN, TOKEN);
    return { api: win.__MOLVEK__ as ShellBridge, posts };
  }
  const bytes = (text: string) => new TextEncoder().encode(text);
  async function* each(parts: Uint8Array[], before?: (index: number) => void) {
    for (const [i, p] of parts.entries()) {
      before?.(i);
      yield p;
    }
  }
  const saved = (url: string) => (url.includes('/invoke/') ? { status: 200, text: '{"requests":3}' } : { status: 200, text: '"stored"' });

  it('go one POST a part, in order, then the call names the set they make', async () => {
    const page = uploadPage(saved);
    const parts = [bytes('{"workspace":'), bytes('{"name":"ü"'), bytes('}}')];
    expect(page.api.uploads).toBe(true);
    await expect(page.api.invoke('save_workspace', {}, { parts: each(parts) })).resolves.toEqual({ requests: 3 });
    expect(page.posts).toEqual([
      { url: 'upload/1/0', body: parts[0], set: undefined },
      { url: 'upload/1/1', body: parts[1], set: undefined },
      { url: 'upload/1/2', body: parts[2], set: undefined },
      { url: 'invoke/save_workspace', body: undefined, set: '1/3' },
    ]);
  });

  it('each call makes its own set', async () => {
    const page = uploadPage(saved);
    await page.api.invoke('save_workspace', {}, { parts: each([bytes('{}')]) });
    await page.api.invoke('save_workspace', {}, { parts: each([bytes('{}')]) });
    expect(page.posts.map((p) => p.set ?? p.url)).toEqual(['upload/1/0', '1/1', 'upload/2/0', '2/1']);
  });

  it('stop when the call is aborted mid-upload, and the shell is told to drop the set', async () => {
    const page = uploadPage(saved);
    const stop = new AbortController();
    const parts = [bytes('{"a":'), bytes('"b'), bytes('"}')];
    const call = page.api.invoke('save_workspace', {}, { signal: stop.signal, parts: each(parts, (i) => i === 2 && stop.abort()) });
    await expect(call).rejects.toMatchObject({ name: 'AbortError' });
    expect(page.posts.map((p) => p.url)).toEqual(['upload/1/0', 'upload/1/1', 'upload/1/drop']);
  });

  it('stop at a refused part, and the call rejects with the shell\'s words', async () => {
    const page = uploadPage((url) => (url.endsWith('/1') ? { status: 400, text: '"part 1 of upload 1 came twice"' } : saved(url)));
    const call = page.api.invoke('save_workspace', {}, { parts: each([bytes('{'), bytes('}'), bytes(' ')]) });
    await expect(call).rejects.toBe('part 1 of upload 1 came twice');
    expect(page.posts.map((p) => p.url)).toEqual(['upload/1/0', 'upload/1/1', 'upload/1/drop']);
  });
});
