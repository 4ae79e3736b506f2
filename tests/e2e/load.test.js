// The load tester from the real window: opened from the collection menu on two requests, a
// 3-second run whose ticks reach the charts, stopped early, the report saved as HTML through the
// native save dialog and opened in headless Chromium. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools } from './webdriver.js';

const run = promisify(execFile);

describe('load test', needsApp, () => {
  let driver;
  const hits = { a: 0, b: 0 };
  const app = programHome('load', { dialogs: true });
  const saved = path.join(app.home, 'out', 'report.html');

  before(async () => {
    fs.mkdirSync(path.dirname(saved), { recursive: true });
    const { base } = await app.serve((req, res) => {
      const which = req.url.startsWith('/a') ? 'a' : 'b';
      hits[which] += 1;
      // Slow enough that a stop lands in the middle of the run.
      setTimeout(() => {
        res.writeHead(which === 'a' ? 200 : 503, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ which }));
      }, 20);
    });
    ({ driver } = await app.start({
      collections: [{
        id: 'shop', name: 'Shop <&>', folders: [], headers: [], variables: [], auth: { type: 'none' },
        requests: [
          { id: 'a', name: 'List items', method: 'GET', url: `${base}/a`, params: [], headers: [], body: { type: 'none' }, auth: { type: 'inherit' } },
          { id: 'b', name: 'Broken <b>', method: 'GET', url: `${base}/b`, params: [], headers: [], body: { type: 'none' }, auth: { type: 'inherit' } },
        ],
      }],
    }));
  });

  const { $, text, until, row } = pageTools(() => driver);
  const dialog = () => driver.findElement(By.css('.modal.load-test-dialog'));

  it('runs two requests, shows ticks, stops and saves the HTML report', async () => {
    await driver.actions().contextClick(await row('Shop <&>')).perform();
    await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Load test…"]]')).click();
    // The dialog's code loads when it first opens.
    await until(async () => (await driver.findElements(By.css('.modal.load-test-dialog'))).length === 1, 'the load test did not open');
    const d = await dialog();
    assert.match(await d.findElement(By.css('.modal-title')).getText(), /Load test “Shop <&>”/);
    const list = await text('.lt-requests');
    assert.match(list, /List items/);
    assert.match(list, /Broken <b>/);

    const users = await d.findElement(By.css('input[aria-label="Virtual users"]'));
    await users.click();
    await users.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await users.sendKeys('4', Key.TAB);
    const duration = await d.findElement(By.css('input[aria-label="Duration"]'));
    await duration.click();
    await duration.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await duration.sendKeys('3', Key.TAB);

    // The command line for CI is made of the settings as typed and goes to the system clipboard.
    const line = 'molvek load path/to/collection -u 4 -d 3s --html load-report.html';
    const copy = await d.findElement(By.xpath('.//button[normalize-space()="Copy CLI command"]'));
    assert.equal(await copy.getAttribute('title'), `Copy for CI: ${line}`);
    await copy.click();
    const clipboard = () => driver.executeAsyncScript('const done = arguments[0]; window.__MOLVEK__.invoke("clipboard_read_text", {}).then(done, (e) => done("failed: " + e));');
    await until(async () => (await clipboard()) === line, 'the command line did not reach the clipboard')
      .catch(async (e) => assert.fail(`${e.message}: ${await clipboard()}`));

    await (await $('.load-test-dialog [data-action="start"]')).click();

    // Ticks arrive once a second: the throughput line gets its points.
    const points = () => driver.executeScript(`return document.querySelector('.lt-chart polyline')?.getAttribute('points') ?? ''`);
    await until(async () => (await points()) !== '40.0,150.0' && (await text('.lt-tiles'))?.match(/Requests\s+[1-9]/), 'no tick reached the chart', 15000)
      .catch(async (e) => assert.fail(`${e.message}: hits ${JSON.stringify(hits)} | ${await points()}`));
    await (await $('.load-test-dialog [data-action="stop"]')).click();
    await until(async () => (await text('.lt-footer'))?.includes('(stopped)'), 'the run did not end as stopped', 15000)
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.load-test-dialog .modal-footer')}`));
    await eventually(async () => {
      const summary = await text('.lt-summary');
      assert.match(summary, /List items/);
      assert.match(summary, /Broken <b>/);
      assert.match(summary, /HTTP 503/);
    }, { what: 'the summary does not show the run' });
    assert.ok(hits.a > 0 && hits.b > 0);

    app.dialogs.answer(saved);
    await (await d.findElement(By.xpath('.//button[normalize-space()="HTML"]'))).click();
    await until(async () => fs.existsSync(saved) && fs.statSync(saved).size > 0, 'the report was not written');
    const asked = app.dialogs.asked();
    assert.equal(asked[0].kind, 'save');
    assert.match(asked[0].defaultPath ?? asked[0].name ?? JSON.stringify(asked[0]), /Shop--load-test\.html/);

    const page = fs.readFileSync(saved, 'utf8');
    assert.ok(page.startsWith('<!doctype html>'));
    assert.ok(!page.includes('<script'));
    assert.ok(page.includes('<title>Load test · Shop &lt;&amp;&gt;</title>'));
    assert.ok(page.includes('Broken &lt;b&gt;'));
    assert.ok(page.includes('(stopped)'));

    // Chromium opens it without a script error and renders its text.
    const args = ['--headless', '--disable-gpu', '--enable-logging=stderr', '--v=0', '--dump-dom', `file://${saved}`];
    if (process.getuid?.() === 0) args.unshift('--no-sandbox');
    const { stdout, stderr } = await run('chromium', args, { timeout: 60000, maxBuffer: 16 << 20 });
    assert.ok(stdout.includes('Generated by Molvek'), stdout.slice(0, 300));
    assert.ok(stdout.includes('<h2>Throughput</h2>'));
    assert.doesNotMatch(stderr, /Uncaught|SyntaxError|CONSOLE\(\d+\).*[Ee]rror/);
  });
});
