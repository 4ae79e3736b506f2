// The web process's memory over many saves in the real program: a collection folder of 10,000
// requests, each save one character typed at the end of a URL and Ctrl+S, the next one once the
// tab shows saved (the core answered). The PSS of the web process after the 20th save (once the
// page's caches are warm) and after the last: the page keeps nothing per save (goal: the last
// within 1.1x the 20th). The program's own process is printed beside it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageTools, startOnWorkspace, webProcessOf } from '../../tests/e2e/webdriver.js';

// MOLVEK_BENCH_QUICK (make test): a small folder and few saves, only to show the bench still runs.
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
const REQUESTS = QUICK ? 200 : 10000;
const SAVES = QUICK ? 3 : 200;
const WARM = QUICK ? 2 : 20;
// WebDriver's key code points (selenium-webdriver's Key lives in the end-to-end folder's packages).
const END = '\uE010';
const CONTROL = '\uE009';

const requestFile = (id) =>
  `id = "${id}"\nname = "Request ${id}"\nmethod = "GET"\nurl = "http://127.0.0.1:9/${id}"\n\n[body]\ntype = "none"\n\n[auth]\ntype = "inherit"\n`;

const pssMb = (pid) => Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-save-memory-'));
const folder = path.join(home, 'big');
fs.mkdirSync(folder, { recursive: true });
const ids = Array.from({ length: REQUESTS }, (_, i) => `r${String(i).padStart(5, '0')}`);
fs.writeFileSync(path.join(folder, 'collection.toml'), `id = "col-big"\nname = "Big"\norder = [${ids.map((id) => `"${id}.toml"`).join(', ')}]\n`);
for (const id of ids) fs.writeFileSync(path.join(folder, `${id}.toml`), requestFile(id));
fs.writeFileSync(path.join(folder, '.gitignore'), '.env\n');
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
const stored = {
  version: 1, history: [], environments: [], activeEnvironmentId: null,
  options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
  collections: [{ id: 'col-big', name: 'Big', path: '~/big', requests: [] }],
};

const session = await startOnWorkspace(process.env.MOLVEK_BENCH_APP, env, stored);
const driver = session.driver;
const { $, until, row } = pageTools(() => driver);
const count = (css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
let failed = false;
try {
  await until(async () => !!(await row('Request r00000')), 'the tree did not show', 120000);
  await (await row('Request r00000')).click();
  await until(async () => (await count('.tree-row.request-row.active')) === 1, 'the request did not open');
  const web = webProcessOf(session.pid());
  console.log(`a folder of ${REQUESTS} requests; ${SAVES} saves`);
  let warm = 0;
  const started = Date.now();
  for (let i = 1; i <= SAVES; i++) {
    await (await $('input[aria-label="URL"]')).sendKeys(END, 'x');
    await driver.actions().keyDown(CONTROL).sendKeys('s').keyUp(CONTROL).perform();
    await until(async () => (await count('.tab.active.dirty')) === 0, `save ${i} was not answered`, 60000);
    if (i === 1 || i === WARM || i === SAVES) {
      const now = pssMb(web);
      if (i === WARM) warm = now;
      console.log(`after save ${i}: web process PSS ${now.toFixed(1)} MB, program PSS ${pssMb(session.pid()).toFixed(1)} MB`);
    }
  }
  const ratio = pssMb(web) / warm;
  console.log(`saves: ${((Date.now() - started) / SAVES).toFixed(0)} ms each, from the key to the tab shown saved`);
  console.log(`web process after ${SAVES} saves / after ${WARM}: ${ratio.toFixed(2)}x (goal: at most 1.1x)`);
  if (!QUICK && ratio > 1.1) failed = true;
} finally {
  await session.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
if (failed) process.exit(1);
