// Opens a saved documentation page in headless Chromium and uses it as a reader would: types into
// the search field, clicks the theme switch. Prints one JSON line with what it saw:
//   { errors: [...], navShown, navShownAfterSearch, navShownAfterClear, query,
//     themeBefore, themeAfter, backgroundBefore, backgroundAfter, hostileText, injected }
// Speaks the DevTools protocol over --remote-debugging-pipe (fd 3 in, fd 4 out, NUL-separated
// JSON) with Node built-ins only.
//   node open_page.mjs <page.html> <search query> <hostile name>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [pagePath, query, hostile] = process.argv.slice(2);
if (!pagePath || query === undefined || hostile === undefined) {
  console.error('usage: node open_page.mjs <page.html> <search query> <hostile name>');
  process.exit(2);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-docs-chromium-'));
const args = [
  '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank',
];
// Chromium's sandbox refuses to start as root; anyone else keeps it.
if (process.getuid?.() === 0) args.unshift('--no-sandbox');
const browser = spawn('chromium', args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
let browserLog = '';
browser.stderr.on('data', (d) => { browserLog = (browserLog + d).slice(-4000); });

const toBrowser = browser.stdio[3];
const fromBrowser = browser.stdio[4];
let nextId = 1;
const pending = new Map();
const listeners = [];
let buffered = Buffer.alloc(0);
fromBrowser.on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
    const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
    buffered = buffered.subarray(end + 1);
    if (message.id !== undefined && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
      else resolve(message.result);
    } else {
      for (const l of listeners) l(message);
    }
  }
});

function send(method, params = {}, sessionId) {
  const id = nextId++;
  toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

function nextEvent(method, sessionId) {
  return new Promise((resolve) => {
    const l = (m) => {
      if (m.method === method && m.sessionId === sessionId) {
        listeners.splice(listeners.indexOf(l), 1);
        resolve(m.params);
      }
    };
    listeners.push(l);
  });
}

function finish(code, result) {
  if (result) process.stdout.write(JSON.stringify(result) + '\n');
  try { browser.kill('SIGKILL'); } catch { /* gone already */ }
  // Chromium's helper processes may still write into the profile for a moment after the kill;
  // a folder left in the temporary directory never changes the verdict.
  try { fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch { /* left behind */ }
  process.exit(code);
}

// The whole visit is bounded; a hung browser fails the run instead of holding the suite.
setTimeout(() => {
  console.error(`chromium did not finish within 60 s\n${browserLog}`);
  finish(1);
}, 60000).unref();
browser.on('exit', (code) => {
  console.error(`chromium exited early (${code})\n${browserLog}`);
  finish(1);
});

async function visit() {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const errors = [];
  listeners.push((m) => {
    if (m.sessionId !== sessionId) return;
    if (m.method === 'Runtime.exceptionThrown') {
      const d = m.params.exceptionDetails;
      errors.push(d.exception?.description ?? d.text);
    } else if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error') {
      errors.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
    } else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') {
      errors.push(m.params.entry.text);
    }
  });
  await send('Runtime.enable', {}, sessionId);
  await send('Log.enable', {}, sessionId);
  await send('Page.enable', {}, sessionId);
  const loaded = nextEvent('Page.loadEventFired', sessionId);
  await send('Page.navigate', { url: pathToFileURL(path.resolve(pagePath)).href }, sessionId);
  await loaded;

  const evaluate = async (expression) => {
    const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
    if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value;
  };
  const navShown = () => evaluate(`[...document.querySelectorAll('nav a.nav-req')].filter((a) => a.offsetParent !== null).map((a) => a.innerText.replace(/\\s+/g, ' ').trim())`);
  const click = async (selector) => {
    const box = await evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 }, sessionId);
  };
  const theme = () => evaluate(`({ attr: document.documentElement.getAttribute('data-theme'), bg: getComputedStyle(document.body).backgroundColor })`);

  const result = { errors, query };
  result.navShown = await navShown();
  await click('.search');
  await send('Input.insertText', { text: query }, sessionId);
  result.navShownAfterSearch = await navShown();
  await evaluate(`(() => { const s = document.querySelector('.search'); s.select(); })()`);
  await send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 }, sessionId);
  await send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 }, sessionId);
  result.navShownAfterClear = await navShown();

  const before = await theme();
  await click('.theme');
  const after = await theme();
  await click('.theme');
  const back = await theme();
  Object.assign(result, {
    themeBefore: before.attr, backgroundBefore: before.bg, themeAfter: after.attr, backgroundAfter: after.bg,
    themeBack: back.attr, backgroundBack: back.bg,
  });
  result.hostileText = await evaluate(`[...document.querySelectorAll('h3')].map((h) => h.textContent).filter((t) => t === ${JSON.stringify(hostile)}).length`);
  // A hostile name that turned into markup would have run or left an element behind.
  result.injected = await evaluate(`typeof window.__injected !== 'undefined' || document.querySelectorAll('main img, aside img, main script, aside script').length > 0`);
  return result;
}

visit().then(
  (result) => finish(0, result),
  (e) => {
    console.error(`${e.stack ?? e}\n${browserLog}`);
    finish(1);
  },
);
