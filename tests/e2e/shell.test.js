// The shell end to end: the real binary in its real WebKitGTK window, driven by WebKitWebDriver.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startSession } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_BINARY;
const artifacts = process.env.MOLVEK_E2E_ARTIFACTS || path.resolve('tests/artifacts');
if (!binary) throw new Error('MOLVEK_E2E_BINARY names the binary under test');
process.env.MOLVEK_TEST_APP_ID = `dev.molvek.ShellHost.e2e${process.pid}`;

let session;
let driver;

// Runs an async function body in the page; its arguments arrive as `a`. Answers {ok} or {err}.
const inPage = (body, ...args) => driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   (async (a) => { ${body} })(Array.from(arguments).slice(0, -1))
     .then((v) => done({ ok: v === undefined ? null : v }),
           (e) => done({ err: e instanceof Error ? String(e) : e }));`, ...args);

const invoke = (cmd, args) => inPage('return await window.__MOLVEK__.invoke(a[0], a[1]);', cmd, args);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One session for the whole file: a second start would meet the single-instance rule.
describe('shell', () => {
  before(async () => {
    session = await startSession(binary);
    driver = session.driver;
    await driver.wait(async () => driver.executeScript('return window.pageReady === true'), 20000,
      'the test page did not load');
  });

  after(async () => { if (session) await session.stop(); });

  describe('window and page', () => {
    it('opens at its size with the page loaded under its policy', async () => {
      assert.equal(await driver.getTitle(), 'Shell Host');
      assert.equal(await driver.findElement(By.id('status')).getText(), 'ready');
      assert.deepEqual(await invoke('window_state', {}), { ok: { width: 1000, height: 700, visible: true } });
      // The content security policy blocks inline script and eval.
      assert.equal(await driver.executeScript('return window.inlineScriptRan === undefined'), true);
      assert.equal(await driver.executeScript('return window.evalRan'), false);
      fs.mkdirSync(artifacts, { recursive: true });
      // A name of this run's own: two runs that share a build tree must not read each other's file.
      const shot = path.join(artifacts, `shell-host-${process.pid}.png`);
      fs.rmSync(shot, { force: true });
      assert.deepEqual(await invoke('snapshot', { path: shot }), { ok: shot });
      assert.deepEqual([...fs.readFileSync(shot).subarray(1, 4)], [0x50, 0x4e, 0x47]);  // "PNG"
      fs.rmSync(shot, { force: true });
    });

    it('runs the setup hook while the page loads, before the window shows', async () => {
      assert.deepEqual(await invoke('setup_seen', {}), { ok: { ran: true, viewKnown: true, windowShown: false } });
    });
  });

  describe('commands', () => {
    it('answers each call once with its value or its error', async () => {
      const cases = [
        { name: 'echo keeps the value', cmd: 'echo', args: { a: 1, n: { b: [1, 'x', null] }, u: 'ü ✓ \u0000' },
          want: { ok: { a: 1, n: { b: [1, 'x', null] }, u: 'ü ✓ \u0000' } } },
        { name: 'error value rejects', cmd: 'fail', args: { message: 'nope' }, want: { err: 'nope' } },
        { name: 'unknown command', cmd: 'no_such', args: {}, want: { err: 'Command no_such not found' } },
        { name: 'name sent as is', cmd: 'Echo ', args: {}, want: { err: 'Command Echo  not found' } },
        { name: 'a throwing command', cmd: 'throw', args: {}, want: { err: 'boom' } },
        { name: 'a dropped reply', cmd: 'drop', args: {}, want: { err: 'command `drop` ended without an answer' } },
      ];
      for (const c of cases) assert.deepEqual(await invoke(c.cmd, c.args), c.want, c.name);
    });

    it('carries raw bytes and big answers', async () => {
      assert.deepEqual(await inPage('return await window.__MOLVEK__.invoke("bytes_size", new Uint8Array(4099));'),
        { ok: 4099 });
      assert.deepEqual(await inPage('return (await window.__MOLVEK__.invoke("blob", { size: 8 << 20 })).length;'),
        { ok: 8 << 20 });
      // A big answer travels in parts; multi-byte characters must survive every cut.
      const got = await inPage(`
        const unit = 'a\u20ac\u{1F600}\u00fc';
        const r = await window.__MOLVEK__.invoke('repeat', { unit, count: 300001 });
        return { same: r.text === unit.repeat(300001), after: r.after, keys: Object.keys(r) };`);
      assert.deepEqual(got, { ok: { same: true, after: 'end', keys: ['text', 'after'] } });
      // A caller that reads a big answer itself gets its texts through the web extension, none
      // over 1 MiB and no character cut, and nothing of it over the scheme.
      const read = await inPage(`
        const unit = 'a\u20ac\u{1F600}\u00fc';
        const fetched = () => performance.getEntriesByType('resource').filter((e) => e.name.includes('/__molvek/part/')).length;
        const before = fetched();
        let texts = [];
        const r = await window.__MOLVEK__.invoke('repeat', { unit, count: 300001 }, { read: (t) => { texts = t; return JSON.parse(t.join('')); } });
        const encoder = new TextEncoder();
        return { same: r.text === unit.repeat(300001), pieces: texts.length > 2,
                 bounded: texts.every((t) => encoder.encode(t).length <= 1 << 20), parts: fetched() - before };`);
      assert.deepEqual(read, { ok: { same: true, pieces: true, bounded: true, parts: 0 } });
    });

    it('carries arguments sent in uploads, and refuses a part that is too large', async () => {
      // The parts cut characters anywhere: the shell joins bytes, the command reads the whole text.
      const got = await inPage(`
        const value = { u: 'a\u20ac\u{1F600}\u00fc'.repeat(50000), n: [1, 2, 3] };
        const bytes = new TextEncoder().encode(JSON.stringify(value));
        async function* cut(size) { for (let i = 0; i < bytes.length; i += size) yield bytes.subarray(i, i + size); }
        const echoed = await window.__MOLVEK__.invoke('echo', {}, { parts: cut(65537) });
        // Above 4 MiB the shell reads the text off its main thread; broken JSON is still refused.
        const big = { u: '\u00fc'.repeat(3 << 20) };
        const bigBytes = new TextEncoder().encode(JSON.stringify(big));
        async function* bigParts() { for (let i = 0; i < bigBytes.length; i += 4 << 20) yield bigBytes.subarray(i, i + (4 << 20)); }
        const bigEcho = await window.__MOLVEK__.invoke('echo', {}, { parts: bigParts() });
        async function* broken() { yield bigBytes.subarray(0, bigBytes.length - 1); }
        const refused = await window.__MOLVEK__.invoke('echo', {}, { parts: broken() }).then(() => 'answered', (e) => e);
        // The same arguments as one message are read off the main thread too, and answered later.
        const plain = await window.__MOLVEK__.invoke('echo', big);
        return { same: JSON.stringify(echoed) === JSON.stringify(value), uploads: window.__MOLVEK__.uploads,
                 bigSame: bigEcho.u === big.u, plainSame: plain.u === big.u, refused };`);
      assert.deepEqual(got, { ok: { same: true, uploads: true, bigSame: true, plainSame: true,
        refused: 'the arguments of command echo are not valid JSON' } });
      // A part over the bound ends its call with the shell's words; the next call goes on.
      const refused = await inPage(`
        async function* parts(list) { for (const p of list) yield new TextEncoder().encode(p); }
        const huge = new Uint8Array((16 << 20) + 1).fill(32);
        async function* big() { yield new TextEncoder().encode('{"a":'); yield huge; }
        const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
        return {
          tooLarge: await outcome(window.__MOLVEK__.invoke('echo', {}, { parts: big() })),
          after: await outcome(window.__MOLVEK__.invoke('echo', {}, { parts: parts(['{"b":', '2}']) })),
        };`);
      assert.match(refused.ok.tooLarge.err, /^a part of upload \d+ is larger than the 16 MiB a part may hold$/);
      assert.deepEqual(refused.ok.after, { ok: { b: 2 } });
    });

    it('refuses calls from frames and requests without the bridge', async () => {
      const got = await inPage(`
        const post = (w, token) => w.fetch('/__molvek/invoke/echo', { method: 'POST', body: '{}',
          headers: token ? { 'X-Molvek-Token': token } : {} }).then((r) => r.status);
        const frame = document.createElement('iframe');
        frame.src = '/frame.html';
        await new Promise((r) => { frame.onload = r; document.body.appendChild(frame); });
        return { page: await post(window), guessed: await post(window, 'guess'),
                 frameBridge: typeof frame.contentWindow.__MOLVEK__, frame: await post(frame.contentWindow) };`);
      assert.deepEqual(got, { ok: { page: 403, guessed: 403, frameBridge: 'undefined', frame: 403 } });
    });
  });

  describe('shell operations', () => {
    it('zooms the view, round-trips clipboard text and guards the opener', async () => {
      const width = () => driver.executeScript('return window.innerWidth');
      assert.deepEqual(await invoke('webview_set_zoom', { zoom: 2 }), { ok: null });
      assert.equal(await width(), 500);
      assert.deepEqual(await invoke('webview_set_zoom', { zoom: 1 }), { ok: null });
      assert.equal(await width(), 1000);
      assert.deepEqual(await invoke('webview_set_zoom', { zoom: 'big' }),
        { err: 'webview_set_zoom expects a positive number `zoom`' });
      assert.deepEqual(await invoke('clipboard_write_text', { text: 'copied ✓' }), { ok: null });
      assert.deepEqual(await invoke('clipboard_read_text', {}), { ok: 'copied ✓' });
      for (const url of ['file:///etc/passwd', 'ftp://example.com/', 'javascript:alert(1)']) {
        assert.deepEqual(await invoke('opener_open_url', { url }), { err: `Not allowed to open url ${url}` }, url);
      }
    });
  });

  describe('channels and events', () => {
    it('delivers channel messages in order, all before the answer', async () => {
      const got = await inPage(`
        const run = (n) => { const seen = []; const ch = window.__MOLVEK__.channel((m) => seen.push(m.n));
          return window.__MOLVEK__.invoke('count', { onEvent: ch, count: n })
            .then((answer) => ({ answer, seen: seen.length, ordered: seen.every((x, i) => x === i) })); };
        return await Promise.all([run(3000), run(500), run(0)]);`);
      assert.deepEqual(got, { ok: [
        { answer: 3000, seen: 3000, ordered: true },
        { answer: 500, seen: 500, ordered: true },
        { answer: 0, seen: 0, ordered: true },
      ] });
    });

    it('keeps a channel after its call, and drops it when the page reloads', async () => {
      const got = await inPage(`
        window.kept = [];
        const ch = window.__MOLVEK__.channel((m) => window.kept.push(m));
        await window.__MOLVEK__.invoke('keep_channel', { onEvent: ch });
        const sent = await window.__MOLVEK__.invoke('send_kept', { message: 'later' });
        // An answer waits only for the channels its own arguments name: a message on a channel
        // kept from an earlier call comes in its order, but not necessarily before this answer.
        for (let i = 0; i < 200 && window.kept.length === 0; i += 1) await new Promise((r) => setTimeout(r, 10));
        return { sent, kept: window.kept };`);
      assert.deepEqual(got, { ok: { sent: true, kept: ['later'] } });
      await driver.navigate().refresh();
      await driver.wait(async () => driver.executeScript('return window.pageReady === true'), 20000);
      // The new page's channel 1 must not receive what was meant for the old page's channel 1.
      const after = await inPage(`
        window.fresh = [];
        window.__MOLVEK__.channel((m) => window.fresh.push(m));
        const sent = await window.__MOLVEK__.invoke('send_kept', { message: 'stale' });
        await window.__MOLVEK__.invoke('echo', {});
        return { sent, fresh: window.fresh };`);
      assert.deepEqual(after, { ok: { sent: false, fresh: [] } });
    });

    it('broadcasts events to listeners until they unlisten', async () => {
      const got = await inPage(`
        const seen = [];
        const stop = window.__MOLVEK__.listen('tick', (e) => seen.push(e));
        await window.__MOLVEK__.invoke('emit', { event: 'tick', payload: { n: 1 } });
        await window.__MOLVEK__.invoke('emit', { event: 'other', payload: 0 });
        await window.__MOLVEK__.invoke('emit', { event: 'tick', payload: { n: 2 } });
        stop();
        await window.__MOLVEK__.invoke('emit', { event: 'tick', payload: { n: 3 } });
        await window.__MOLVEK__.invoke('echo', {});
        return seen;`);
      assert.deepEqual(got, { ok: [{ event: 'tick', payload: { n: 1 } }, { event: 'tick', payload: { n: 2 } }] });
    });
  });

  describe('navigation', () => {
    it('keeps other origins out of the view', async () => {
      const hits = [];
      const server = http.createServer((req, res) => { hits.push(req.url); res.end('away'); });
      await new Promise((r) => server.listen(0, '127.0.0.1', r));
      const url = `http://127.0.0.1:${server.address().port}/away`;
      try {
        await driver.executeScript('document.getElementById("external").href = arguments[0];', url);
        await driver.findElement(By.id('external')).click();  // the user's click: handed to the desktop
        await driver.executeScript('location.href = arguments[0];', url);  // a script: refused
        await sleep(1000);
        assert.equal(await driver.getCurrentUrl(), 'molvek://localhost/index.html');
        assert.deepEqual(hits, []);
        assert.equal(await driver.executeScript('return window.pageReady'), true);
      } finally {
        server.close();
      }
    });
  });

  describe('window events', () => {
    it('lets the close hook keep the window, hidden, with the page alive', async () => {
      assert.deepEqual(await invoke('keep_on_close', { keep: true }), { ok: null });
      assert.deepEqual(await invoke('request_close', {}), { ok: null });
      await sleep(300);
      assert.deepEqual(await invoke('window_state', {}), { ok: { width: 1000, height: 700, visible: false } });
      assert.deepEqual(await invoke('echo', { still: 'here' }), { ok: { still: 'here' } });
    });
  });

  describe('single instance', () => {
    it('hands a second launch to the running instance, which shows its window', async () => {
      assert.deepEqual(await invoke('hide', {}), { ok: null });
      await sleep(300);
      assert.equal((await invoke('window_state', {})).ok.visible, false);
      const second = spawn(binary, ['--from-second', 'x'], { cwd: '/tmp', stdio: 'inherit' });
      const code = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => { second.kill('SIGKILL'); reject(new Error('second launch did not exit')); }, 20000);
        second.on('exit', (c) => { clearTimeout(timer); resolve(c); });
      });
      assert.equal(code, 0);
      const launches = (await invoke('launches', {})).ok;
      assert.equal(launches.length, 1);
      assert.deepEqual(launches[0].args.slice(1), ['--from-second', 'x']);
      assert.equal(launches[0].cwd, '/tmp');
      await sleep(300);
      assert.equal((await invoke('window_state', {})).ok.visible, true);
      const events = await driver.executeScript('return window.seen.events');
      assert.deepEqual(events, [{ event: 'second-launch', payload: { args: launches[0].args } }]);
    });
  });
});
