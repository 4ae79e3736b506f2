// Sidebar and autosave figures in the real program: a workspace of 5,000 requests in 200
// folders. Each figure is measured in the page, from the action to the next painted frame.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../../tests/e2e/webdriver.js';

// MOLVEK_BENCH_QUICK (make test): a small workspace and few keys, only to show the bench still runs.
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
const FOLDERS = QUICK ? 10 : 200;
const PER_FOLDER = QUICK ? 11 : 25; // "Request 0.10" is a drop target

function workspace() {
  const folders = [];
  const requests = [];
  for (let f = 0; f < FOLDERS; f++) {
    folders.push({ id: `f${f}`, name: `Folder ${f}`, parentId: null, auth: { type: 'inherit' }, headers: [] });
    for (let r = 0; r < PER_FOLDER; r++)
      requests.push({
        id: `r${f}-${r}`, name: `Request ${f}.${r}`, method: r % 3 ? 'GET' : 'POST', url: `https://api.example.test/v1/things/${f}/${r}?page=1`,
        params: [{ key: 'page', value: '1', enabled: true }], headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
        body: r % 3 ? { type: 'none' } : { type: 'json', content: JSON.stringify({ id: r, name: `thing ${r}`, tags: ['a', 'b'] }) },
        auth: { type: 'inherit' }, folderId: `f${f}`,
      });
  }
  return {
    version: 1, history: [], environments: [], activeEnvironmentId: null,
    options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
    collections: [{ id: 'big', name: 'Big', folders, requests }],
  };
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-sidebar-'));
const data = path.join(home, 'data', 'com.tarnwell.molvek');
fs.mkdirSync(data, { recursive: true });
fs.writeFileSync(path.join(data, 'workspace.json'), JSON.stringify(workspace()));
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };

const session = await startSession(process.env.MOLVEK_BENCH_APP, [], env);
const driver = session.driver;
const page = (body, ...args) => driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   const paint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
   const rows = () => document.querySelectorAll('.tree-row').length;
   const row = (name) => [...document.querySelectorAll('.tree-row')].find((r) => r.querySelector('.row-name')?.textContent === name);
   (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`, ...args);
const figure = (what, ms, goal) => console.log(`${what}: ${ms.toFixed(1)} ms${goal ? ` (goal: at most ${goal} ms)` : ''}`);

try {
  await driver.wait(() => page("return !!row('Folder 1');"), 30000, 'the tree did not show');
  console.log(`tree: ${FOLDERS * PER_FOLDER} requests in ${FOLDERS} folders; rows drawn: ${await page('return rows();')}`);

  // What one frame costs with nothing to do: the floor of every figure below.
  const idle = await page('await paint(); const t = performance.now(); await paint(); return performance.now() - t;');
  figure('an idle frame (floor)', idle);

  // The whole tree drawn from nothing: the collection collapsed, then expanded.
  const tree = await page(`
    row('Big').click(); await paint();
    const t = performance.now(); row('Big').click(); await paint();
    return { ms: performance.now() - t, rows: rows() };`);
  figure(`paint of the expanded tree (${tree.rows} rows drawn)`, tree.ms, 500);

  const toggle = await page(`
    const t0 = performance.now(); row('Folder 0').click(); await paint(); const collapse = performance.now() - t0;
    const t1 = performance.now(); row('Folder 0').click(); await paint(); const expand = performance.now() - t1;
    return { collapse, expand };`);
  if (toggle.error) throw new Error(toggle.error);
  figure('collapse a folder', toggle.collapse, 100);
  figure('expand a folder', toggle.expand, 100);

  // A drag of a request onto another one, pointer events as a mouse gives them.
  const drop = await page(`
    const from = row('Request 0.4'); from.scrollIntoView(); await paint();
    const a = from.getBoundingClientRect();
    const ev = (type, el, x, y) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, button: 0, clientX: x, clientY: y }));
    ev('pointerdown', from, a.left + 40, a.top + 5);
    const to = row('Request 0.10'); const b = to.getBoundingClientRect();
    ev('pointermove', window, a.left + 40, a.top + 20); await paint();
    ev('pointermove', window, b.left + 40, b.top + b.height * 0.7); await paint();
    const t = performance.now(); ev('pointerup', window, b.left + 40, b.top + b.height * 0.7); await paint();
    const ms = performance.now() - t;
    const names = [...document.querySelectorAll('.tree-row .row-name')].map((e) => e.textContent);
    return { ms, moved: names.indexOf('Request 0.4') === names.indexOf('Request 0.10') + 1 };`);
  if (drop.error) throw new Error(drop.error);
  figure(`drop a request (${drop.moved ? 'moved' : 'NOT moved'})`, drop.ms, 100);

  const scroll = await page(`
    const list = document.querySelector('.sidebar-list'); list.scrollTop = 0; await paint();
    let last = performance.now(), worst = 0;
    for (let i = 0; i < 120 && list.scrollTop + list.clientHeight < list.scrollHeight; i++) {
      list.scrollTop += 240;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now(); worst = Math.max(worst, now - last); last = now;
    }
    return worst;`);
  figure('longest frame while scrolling the tree', scroll, 100);

  // The page's share of one autosave: serialising and handing the workspace to the core.
  const save = await page(`
    const w = await window.__MOLVEK__.invoke('load_workspace', {});
    const times = [];
    for (let i = 0; i < 5; i++) {
      const t = performance.now(); const p = window.__MOLVEK__.invoke('save_workspace', { workspace: w }); times.push(performance.now() - t); await p;
    }
    return { worst: Math.max(...times), bytes: JSON.stringify(w).length };`);
  figure(`page cost per save (${(save.bytes / 1e6).toFixed(1)} MB workspace, worst of 5)`, save.worst, 50);

  // Typing in the URL field of a request of that collection while saves keep running.
  await page(`row('Request 7.7').click(); await paint(); return null;`);
  // The saves go as the page's own do: one at a time, the next 150 ms after the last answered,
  // the loaded workspace (with the agents' edits it has seen) handed over as the bytes of its
  // text in uploads, never as a script message of megabytes that the window's thread must parse.
  await page(`
    const shell = window.__MOLVEK__;
    const w = await shell.invoke('load_workspace', {});
    const bytes = new TextEncoder().encode(JSON.stringify({ workspace: w }));
    const send = () => shell.uploads ? shell.invoke('save_workspace', {}, { parts: (async function* () { yield bytes; })() })
      : shell.invoke('save_workspace', {}, { body: bytes });
    window.__lat = [];
    window.__saves = { on: true, answered: 0, failed: [] };
    window.__saving = (async () => {
      while (window.__saves.on) {
        await send().then(() => { window.__saves.answered += 1; }, (e) => { window.__saves.failed.push(String(e)); });
        await new Promise((r) => setTimeout(r, 150));
      }
    })();
    const field = document.querySelector('[aria-label="URL"]'); field.focus();
    window.addEventListener('keydown', () => { const t = performance.now(); requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t), 0)); }, true);
    return null;`);
  const url = await driver.switchTo().activeElement();
  for (const ch of QUICK ? 'abc' : 'abcdefghijklmnopqrst') await url.sendKeys(ch);
  const typing = await page(`
    await paint(); window.__saves.on = false; await window.__saving;
    return { worst: Math.max(...window.__lat), keys: window.__lat.length, saves: window.__saves };`);
  if (typing.error) throw new Error(typing.error);
  if (typing.saves.failed.length) throw new Error(`a save failed: ${typing.saves.failed[0]}`);
  figure(`longest key in the URL field during saves (${typing.keys} keys, ${typing.saves.answered} saves)`, typing.worst, 50);
} finally {
  await session.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
