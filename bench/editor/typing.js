// Key press to next paint while typing in the real program: the URL field, and JSON request
// bodies of 1 MB and 100 KB full of {{variables}}, the latter again after hundreds of keys; then
// a paste of 5 MB into the body editor, to painted and coloured, and the longest stall of the
// page after it. Each figure is printed beside its goal and beside a bare control of the page's
// own with the same text.
//   node typing.js <molvek binary>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../../tests/e2e/webdriver.js';

// The WebDriver client is installed with the end-to-end tests.
const { By, Key } = await import(new URL('../../tests/e2e/node_modules/selenium-webdriver/index.js', import.meta.url).href);

const binary = process.argv[2];
if (!binary) {
  console.error('usage: typing.js <molvek binary>');
  process.exit(2);
}
// MOLVEK_BENCH_QUICK (make test): small texts and few keys, only to show the bench still runs.
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
const KEYS = QUICK ? 5 : 60;
/** Fewer keys in the large body: each one costs seconds on a busy machine. */
const BODY_KEYS = QUICK ? 5 : 30;
/** Keys typed and deleted between the two measures of the 100 KB body. */
const MORE_KEYS = QUICK ? 10 : 200;
const GOAL_MS = 50;
const SMALL_GOAL_MS = 16;
const PASTE_GOAL_MS = 500;
const STALL_GOAL_MS = 100;
/** How long the page is watched for stalls after the paste is shown. */
const STALL_WATCH_MS = QUICK ? 200 : 3000;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-typing-'));
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
fs.mkdirSync(data, { recursive: true });
const variables = Array.from({ length: 20 }, (_, i) => ({ key: `var${i}`, value: `value ${i}`, enabled: true }));
fs.writeFileSync(path.join(data, 'workspace.json'), JSON.stringify({
  version: 1, collections: [], history: [], options: {},
  environments: [{ id: 'env-bench', name: 'bench', variables }], activeEnvironmentId: 'env-bench',
}));

/** About `bytes` of pretty JSON whose values reference defined, dynamic and missing names. */
function jsonBody(bytes) {
  const items = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const item = { id: `{{var${i % 20}}}`, stamp: '{{$timestamp}}', owner: `{{missing${i % 7}}}`, note: `row ${i} of the benchmark body` };
    items.push(item);
    size += 120;
  }
  return JSON.stringify({ items }, null, 2);
}

// In the page: every key press records the time from the event to the first task after the
// next animation frame, which runs once that frame is painted. The channel is closed once it has
// spoken: in WebKit every open one made each later frame of the page slower, so the figures grew
// with the keys measured before them (a 100 KB body: 10 ms a key at first, 25 ms after 400 more
// keys, even keys that changed nothing) and measured the bench instead of the editor.
const INSTALL = `
  window.__lat = [];
  document.addEventListener('keydown', (e) => {
    const t0 = e.timeStamp;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        ch.port1.close();
        window.__lat.push(performance.now() - t0);
      };
      ch.port2.postMessage(0);
    });
  }, true);`;

const p95 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)];
};

async function measure(driver, field, click = true, keys = KEYS) {
  if (click) await field.click();
  await driver.executeScript('window.__lat = [];');
  for (let i = 0; i < keys; i += 1) await field.sendKeys(i % 10 === 9 ? ' ' : 'x');
  await driver.wait(async () => (await driver.executeScript('return window.__lat.length')) >= keys, 120000);
  const lat = (await driver.executeScript('return window.__lat')).sort((a, b) => a - b);
  return { p95: p95(lat), median: lat[lat.length >> 1] };
}

function report(label, ours, bare, goal = GOAL_MS) {
  console.log(`${label}: key press to next paint p95 ${ours.p95.toFixed(1)} ms (goal <= ${goal} ms) ${ours.p95 <= goal ? 'ok' : 'OVER GOAL'}, ` +
    `median ${ours.median.toFixed(1)} ms; a bare control with the same text in the same page: p95 ${bare.p95.toFixed(1)} ms, ` +
    `median ${bare.median.toFixed(1)} ms (ratio of p95 ${(ours.p95 / Math.max(bare.p95, 0.1)).toFixed(2)})`);
}

// A bare control of the page's own, on top of everything, holding `text` with the caret at 2.
async function bare(driver, tag, text) {
  return driver.executeScript(
    `const [tag, text] = arguments;
     document.getElementById('bench-bare')?.remove();
     const el = document.createElement(tag);
     el.id = 'bench-bare';
     el.spellcheck = false;
     el.style.cssText = 'position:fixed;left:20px;top:20px;width:900px;height:' + (tag === 'textarea' ? '500px' : '32px') +
       ';z-index:99999;font:12.5px monospace;white-space:pre';
     document.body.appendChild(el);
     el.value = text;
     el.focus();
     el.setSelectionRange(2, 2);
     return el;`, tag, text);
}

/** Puts `text` on the system clipboard through the program's own command; not measured. */
async function toClipboard(driver, text) {
  const ok = await driver.executeAsyncScript(
    'const [text, done] = arguments; window.__MOLVEK__.invoke("clipboard_write_text", { text }).then(() => done(true), (e) => done(String(e)));', text);
  if (ok !== true) throw new Error(`the clipboard took no text: ${ok}`);
}

const BODY = '.request-body-frame .code-input';
/** The body editor shows the end of `text` (where the caret goes after a paste), with colours. */
const SHOWS_END = `const [css, end] = arguments;
  const box = document.querySelector(css);
  return !!box && !!box.querySelector('.j-key') && box.innerText.trimEnd().endsWith(end);`;
const tail = (text) => text.slice(-80).trimEnd();

/** The body editor, focused; a click would aim at the middle of a text taller than the window. */
async function focusBody(driver) {
  const editor = await driver.findElement(By.css(BODY));
  await driver.executeScript('arguments[0].focus()', editor);
  return editor;
}

/** Replaces the body with `text` by Ctrl+A and Ctrl+V and puts the caret at 2, near the top. */
async function pasteBody(driver, text) {
  await toClipboard(driver, text);
  const editor = await focusBody(driver);
  // One chord a call: the driver loses a modifier pressed again after a chord in the same call.
  await editor.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await editor.sendKeys(Key.chord(Key.CONTROL, 'v'));
  await driver.wait(async () => driver.executeScript(SHOWS_END, BODY, tail(text)), 60000).catch(async () => {
    const shown = await driver.executeScript('return document.querySelector(arguments[0])?.innerText.slice(-200)', BODY);
    throw new Error(`the body was not pasted; the editor ends with ${JSON.stringify(shown)}, expected ${JSON.stringify(tail(text))}`);
  });
  await editor.sendKeys(Key.chord(Key.CONTROL, Key.HOME));
  await editor.sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT);
  return editor;
}

// In the page: from the Ctrl+V key press to the first task after the frame that shows the pasted
// text (the body editor: its end in view, coloured; the bare control: its whole value), then the
// longest gap of a 10 ms timer over the next few seconds.
const PASTE_WATCH = `
  const [css, end, length, watchMs] = arguments;
  window.__paste = null;
  const shown = () => {
    const el = document.querySelector(css);
    if (!el) return false;
    if (el.tagName === 'TEXTAREA') return el.value.length >= length;
    return !!el.querySelector('.j-key') && el.innerText.trimEnd().endsWith(end);
  };
  const onKey = (e) => {
    if (!e.ctrlKey || e.key !== 'v') return;
    document.removeEventListener('keydown', onKey, true);
    const t0 = e.timeStamp;
    const check = () => {
      if (!shown()) return requestAnimationFrame(check);
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => {
          ch.port1.close();
          const ms = performance.now() - t0;
          let last = performance.now();
          let gap = 0;
          const timer = setInterval(() => {
            const now = performance.now();
            gap = Math.max(gap, now - last);
            last = now;
          }, 10);
          setTimeout(() => {
            clearInterval(timer);
            window.__paste = { ms, gap };
          }, watchMs);
        };
        ch.port2.postMessage(0);
      });
    };
    requestAnimationFrame(check);
  };
  document.addEventListener('keydown', onKey, true);`;

async function measurePaste(driver, field, css, text) {
  await driver.executeScript(PASTE_WATCH, css, tail(text), text.length, STALL_WATCH_MS);
  await field.sendKeys(Key.chord(Key.CONTROL, 'v'));
  await driver.wait(async () => (await driver.executeScript('return window.__paste')) !== null, 120000, 'the paste was not shown');
  return driver.executeScript('return window.__paste');
}

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

const session = await startSession(binary, [], env);
try {
  const { driver } = session;
  await driver.wait(async () => (await driver.findElements(By.css('input[aria-label="URL"]'))).length > 0, 20000, 'no URL field');
  await driver.executeScript(INSTALL);

  const url = await driver.findElement(By.css('input[aria-label="URL"]'));
  await url.sendKeys('https://{{var1}}/items/{{var2}}?q={{$guid}}&page=');
  const urlOurs = await measure(driver, url);
  const urlText = await url.getAttribute('value');

  await driver.findElement(By.css('.request-tabs [data-tab="body"]')).click();
  await driver.findElement(By.xpath('//label[contains(@class,"body-type")][normalize-space()="JSON"]')).click();
  await driver.wait(async () => (await driver.findElements(By.css(BODY))).length > 0, 10000, 'no body editor');
  console.log(`load average before the bodies: ${load()}`);

  // Setting up each body is not what is measured: it goes in as one paste.
  const body = jsonBody(QUICK ? 20_000 : 1_000_000);
  const bodyOurs = await measure(driver, await pasteBody(driver, body), false, BODY_KEYS);
  const small = jsonBody(QUICK ? 2_000 : 100_000);
  const smallEditor = await pasteBody(driver, small);
  const smallOurs = await measure(driver, smallEditor, false, KEYS);
  // The same body after many more keys, typed one at a time as a person does and then deleted,
  // not measured: a key costs what the first ones did, whatever was typed before it.
  const shown = () => driver.executeScript('return document.querySelector(arguments[0]).innerText.slice(0, 400)', BODY);
  const before = await shown();
  for (let i = 0; i < MORE_KEYS; i += 1) await smallEditor.sendKeys('y');
  for (let i = 0; i < MORE_KEYS; i += 1) await smallEditor.sendKeys(Key.BACK_SPACE);
  await driver.wait(async () => (await shown()) === before, 60000, 'the keys typed and deleted did not leave the body as it was');
  const smallLater = await measure(driver, smallEditor, false, KEYS);

  // The paste of 5 MB into an emptied body editor, then into an empty bare text area.
  const huge = jsonBody(QUICK ? 50_000 : 5_000_000);
  await toClipboard(driver, huge);
  const editor = await focusBody(driver);
  await editor.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await editor.sendKeys(Key.BACK_SPACE);
  const pasteOurs = await measurePaste(driver, editor, BODY, huge);
  const pasteBare = await measurePaste(driver, await bare(driver, 'textarea', ''), '#bench-bare', huge);

  report('URL field', urlOurs, await measure(driver, await bare(driver, 'input', urlText), false));
  report(`JSON body of 1 MB (${body.length} characters)`, bodyOurs, await measure(driver, await bare(driver, 'textarea', body), false, BODY_KEYS));
  const smallBare = await measure(driver, await bare(driver, 'textarea', small), false);
  report(`JSON body of 100 KB (${small.length} characters)`, smallOurs, smallBare, SMALL_GOAL_MS);
  report(`JSON body of 100 KB after ${2 * MORE_KEYS + KEYS} more keys`, smallLater, smallBare, SMALL_GOAL_MS);
  console.log(`paste of 5 MB (${huge.length} characters) into the body editor, key press to painted and coloured: ${pasteOurs.ms.toFixed(0)} ms ` +
    `(goal <= ${PASTE_GOAL_MS} ms) ${pasteOurs.ms <= PASTE_GOAL_MS ? 'ok' : 'OVER GOAL'}; longest 10 ms-timer gap in the ${STALL_WATCH_MS} ms after it ` +
    `${pasteOurs.gap.toFixed(0)} ms (goal <= ${STALL_GOAL_MS} ms) ${pasteOurs.gap <= STALL_GOAL_MS ? 'ok' : 'OVER GOAL'}; ` +
    `a bare text area in the same page: ${pasteBare.ms.toFixed(0)} ms, longest gap ${pasteBare.gap.toFixed(0)} ms`);
  console.log(`load average after: ${load()}`);
} finally {
  await session.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
