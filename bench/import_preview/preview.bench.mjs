// The import preview of a 2,000-request collection in the real program, pasted into the import
// dialog from the clipboard as a person does: from Preview to the summary drawn and the list scrolled to its last row, the longest gap between the ticks of a 10 ms timer in the page (goal: no
// stall over 100 ms).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../../tests/e2e/webdriver.js';

const { By, Key, until } = await import(new URL('../../tests/e2e/node_modules/selenium-webdriver/index.js', import.meta.url).href);

// MOLVEK_BENCH_QUICK (make test): 40 requests, only to show the bench still runs.
const QUICK_SIZES = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
const FOLDERS = QUICK_SIZES ? 4 : 100;
const PER_FOLDER = QUICK_SIZES ? 10 : 20;

function postman() {
  const item = [];
  for (let f = 0; f < FOLDERS; f++) {
    const inner = [];
    for (let r = 0; r < PER_FOLDER; r++)
      inner.push({ name: `Request ${f}.${r}`, request: { method: r % 2 ? 'POST' : 'GET', url: `https://api.example.test/v1/things/${f}/${r}?page=1`, header: [{ key: 'Accept', value: 'application/json' }] } });
    item.push({ name: `Folder ${f}`, item: inner });
  }
  return JSON.stringify({ info: { name: 'Big', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item });
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-preview-'));
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
const session = await startSession(process.env.MOLVEK_BENCH_APP, [], env);
const driver = session.driver;
const text = postman();
try {
  await driver.wait(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 30000, 'no sidebar');
  // As a person does it: the import button, then the collection pasted into the dialog's paste
  // area from the clipboard (the dialog comes a moment after the click).
  await (await driver.findElement(By.css('button[title^="Import from Postman"]'))).click();
  const area = await driver.wait(until.elementLocated(By.css('.import-dialog .import-paste')), 30000, 'the import dialog shows no paste area');
  const copied = await driver.executeAsyncScript(
    'const [text, done] = arguments; window.__MOLVEK__.invoke("clipboard_write_text", { text }).then(() => done(true), (e) => done(String(e)));', text);
  if (copied !== true) throw new Error(`the clipboard took no text: ${copied}`);
  await area.click();
  await area.sendKeys(Key.chord(Key.CONTROL, 'v'));
  const preview = By.xpath('//div[contains(@class,"import-dialog")]//button[normalize-space()="Preview"]');
  await driver.wait(async () => (await driver.findElement(preview)).isEnabled(), 30000, 'Preview stays disabled after the paste');
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const paint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
     (async () => {
       const button = [...document.querySelectorAll('.import-dialog button')].find((b) => b.textContent.trim() === 'Preview');
       let last = performance.now(), longest = 0;
       const timer = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; }, 10);
       const t0 = performance.now();
       button.click();
       while (!document.querySelector('.import-summary')) await new Promise((r) => setTimeout(r, 5));
       await paint();
       // Scrolled through to the end: the rows near the viewport are drawn as the list moves.
       const list = document.querySelector('.import-requests');
       for (let y = 0; y <= list.scrollHeight; y += 600) { list.scrollTop = y; await paint(); }
       const lastRow = [...document.querySelectorAll('.import-request-name')].at(-1)?.textContent;
       if (lastRow !== arguments[0]) throw new Error('the last row is ' + lastRow);
       const total = performance.now() - t0;
       clearInterval(timer);
       return { longest, total, summary: document.querySelector('.import-summary').textContent };
     })().then(done, (e) => done({ error: String(e) }));`, `Request ${FOLDERS - 1}.${PER_FOLDER - 1}`);
  if (result.error) throw new Error(result.error);
  console.log(`preview: ${result.summary}`);
  console.log(`from Preview to the last row drawn (list scrolled through): ${result.total.toFixed(1)} ms`);
  console.log(`longest gap of a 10 ms timer: ${result.longest.toFixed(1)} ms (goal: at most 100 ms)${result.longest <= 100 ? '' : '  OVER GOAL'}`);
} finally {
  await session.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
