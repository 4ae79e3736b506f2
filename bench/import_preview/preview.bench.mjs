// The import preview of a 2,000-request collection in the real program: from Preview to the
// summary drawn and the list scrolled to its last row, the longest gap between the ticks of a 10 ms timer in the page (goal: no
// stall over 100 ms).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../../tests/e2e/webdriver.js';

const REQUESTS = 2000;

function postman() {
  const item = [];
  for (let f = 0; f < 100; f++) {
    const inner = [];
    for (let r = 0; r < REQUESTS / 100; r++)
      inner.push({ name: `Request ${f}.${r}`, request: { method: r % 2 ? 'POST' : 'GET', url: `https://api.example.test/v1/things/${f}/${r}?page=1`, header: [{ key: 'Accept', value: 'application/json' }] } });
    item.push({ name: `Folder ${f}`, item: inner });
  }
  return JSON.stringify({ info: { name: 'Big', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item });
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-preview-'));
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
const session = await startSession(process.env.MOLVEK_BENCH_APP, [], env);
const driver = session.driver;
try {
  await driver.wait(async () => driver.executeScript('return !!document.querySelector(".sidebar .sidebar-bar")'), 30000, 'no sidebar');
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const text = arguments[0];
     const paint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
     (async () => {
       document.querySelector('button[title^="Import from Postman"]').click();
       await paint();
       const area = document.querySelector('.import-paste');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, text);
       area.dispatchEvent(new Event('input', { bubbles: true }));
       await paint();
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
       if (lastRow !== 'Request 99.19') throw new Error('the last row is ' + lastRow);
       const total = performance.now() - t0;
       clearInterval(timer);
       return { longest, total, summary: document.querySelector('.import-summary').textContent };
     })().then(done, (e) => done({ error: String(e) }));`, postman());
  if (result.error) throw new Error(result.error);
  console.log(`preview: ${result.summary}`);
  console.log(`from Preview to the last row drawn (list scrolled through): ${result.total.toFixed(1)} ms`);
  console.log(`longest gap of a 10 ms timer: ${result.longest.toFixed(1)} ms (goal: at most 100 ms)${result.longest <= 100 ? '' : '  OVER GOAL'}`);
} finally {
  await session.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
