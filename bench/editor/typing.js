// Key press to next paint while typing in the real program: the URL field, and a 1 MB JSON
// request body full of {{variables}}. Prints the 95th percentile beside the 50 ms goal.
//   node typing.js <molvek binary>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../../tests/e2e/webdriver.js';

// The WebDriver client is installed with the end-to-end tests.
const { By } = await import(new URL('../../tests/e2e/node_modules/selenium-webdriver/index.js', import.meta.url).href);

const binary = process.argv[2];
if (!binary) {
  console.error('usage: typing.js <molvek binary>');
  process.exit(2);
}
const KEYS = 60;
/** Fewer keys in the large body: each one costs seconds on a busy machine. */
const BODY_KEYS = 30;
const GOAL_MS = 50;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-typing-'));
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
fs.mkdirSync(data, { recursive: true });
const variables = Array.from({ length: 20 }, (_, i) => ({ key: `var${i}`, value: `value ${i}`, enabled: true }));
fs.writeFileSync(path.join(data, 'workspace.json'), JSON.stringify({
  version: 1, collections: [], history: [], options: {},
  environments: [{ id: 'env-bench', name: 'bench', variables }], activeEnvironmentId: 'env-bench',
}));

/** About 1 MB of pretty JSON whose values reference defined, dynamic and missing names. */
function bigBody() {
  const items = [];
  let size = 0;
  for (let i = 0; size < 1_000_000; i += 1) {
    const item = { id: `{{var${i % 20}}}`, stamp: '{{$timestamp}}', owner: `{{missing${i % 7}}}`, note: `row ${i} of the benchmark body` };
    items.push(item);
    size += 120;
  }
  return JSON.stringify({ items }, null, 2);
}

// In the page: every key press records the time from the event to the first task after the
// next animation frame, which runs once that frame is painted.
const INSTALL = `
  window.__lat = [];
  document.addEventListener('keydown', (e) => {
    const t0 = e.timeStamp;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => window.__lat.push(performance.now() - t0);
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

function report(label, ours, bare) {
  console.log(`${label}: key press to next paint p95 ${ours.p95.toFixed(1)} ms (goal <= ${GOAL_MS} ms) ${ours.p95 <= GOAL_MS ? 'ok' : 'OVER GOAL'}, ` +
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
  const body = bigBody();
  const area = await driver.wait(async () => (await driver.findElements(By.css('.request-body-frame textarea')))[0], 10000, 'no body editor');
  // Setting up the 1 MB text is not what is measured: it goes in as one input event.
  await driver.executeScript(
    `const [el, text] = arguments; el.value = text; el.dispatchEvent(new Event('input', { bubbles: true }));
     el.focus(); el.setSelectionRange(2, 2);`, area, body);
  // The caret stays where the set-up put it: near the top, where the view shows.
  await driver.wait(async () => (await driver.executeScript('return arguments[0].value.length', area)) > 1_000_000, 30000);
  const bodyOurs = await measure(driver, area, false, BODY_KEYS);
  report('URL field', urlOurs, await measure(driver, await bare(driver, 'input', urlText), false));
  report('JSON body of 1 MB', bodyOurs, await measure(driver, await bare(driver, 'textarea', body), false, BODY_KEYS));
} finally {
  await session.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
