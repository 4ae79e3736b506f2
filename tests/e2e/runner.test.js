// The collection runner in the real window: a collection of three requests run over a CSV of
// two rows from the sidebar's Run button, six results seen per iteration, the JUnit report
// exported through the save dialog and read back. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools } from './webdriver.js';

const here = path.dirname(fileURLToPath(import.meta.url));

describe('collection runner', needsApp, () => {
  let driver;
  const seen = [];
  const app = programHome('runner', { dialogs: true });
  const csv = path.join(app.home, 'people.csv');
  const junit = path.join(app.home, 'out', 'Shop-API-junit.xml');
  const page = path.join(app.home, 'out', 'Shop-API-report.html');

  before(async () => {
    const { base } = await app.serve((req, res) => {
      seen.push(req.url);
      const url = new URL(req.url, 'http://x');
      if (url.pathname === '/login') {
        res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(JSON.stringify({ token: `tk-${url.searchParams.get('user')}` }));
      }
      if (url.pathname.startsWith('/orders/')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(JSON.stringify({ id: url.pathname.slice(8), auth: req.headers.authorization ?? null }));
      }
      res.writeHead(404);
      res.end('no route');
    });
    fs.writeFileSync(csv, 'user,order\nann,11\nbob,22\n');
    fs.mkdirSync(path.dirname(junit));
    ({ driver } = await app.start({
      collections: [{
        id: 'shop', name: 'Shop API',
        requests: [
          { id: 'login', name: 'Login', method: 'GET', url: `${base}/login?user={{user}}`,
            extract: [{ variable: 'token', source: 'body', path: '$.token', enabled: true }] },
          { id: 'order', name: 'Order', method: 'GET', url: `${base}/orders/{{order}}`,
            headers: [{ key: 'Authorization', value: 'Bearer {{token}}', enabled: true }],
            assertions: [{ source: 'body', path: '$.id', op: 'eq', expected: '{{order}}', enabled: true }] },
          { id: 'gone', name: 'Gone', method: 'GET', url: `${base}/gone` },
        ],
      }, {
        // Its requests name a base URL that no variable gives.
        id: 'echo', name: 'Echo', requests: [{ id: 'echo-1', name: 'Echo', method: 'GET', url: '{{baseUrl}}/echo' }],
      }],
    }));
  });

  const { $, text, until } = pageTools(() => driver);
  const dialog = () => driver.findElement(By.css('.modal.runner-dialog'));
  const inDialog = async (xpath) => (await dialog()).findElement(By.xpath(xpath));
  const metas = () => driver.executeScript(
    `return [...document.querySelectorAll('.runner-dialog .runner-result')].map((r) => r.querySelector('.runner-name').innerText + ' ' + (r.querySelector('.runner-meta')?.innerText ?? ''))`);

  it('runs three requests over two data rows and shows six results', async () => {
    app.dialogs.answer(csv, junit, page);
    const run = await $('.tree-row button[title="Run collection"]');
    await driver.executeScript('arguments[0].click()', run);
    await until(async () => (await text('.runner-dialog .modal-title')) === 'Run “Shop API”', 'the runner did not open');

    await (await inDialog('.//button[normalize-space()="Data file…"]')).click();
    await until(async () => (await text('.runner-data-chip'))?.includes('people.csv · 2 rows'), 'the data file did not load');

    // The command line for CI follows the options; it goes to the system clipboard as shown.
    // A temporary home path holds no character the shell acts on, so it goes bare.
    const line = `molvek run path/to/collection --data ${csv} --reporter junit --out molvek-reports`;
    const copy = await inDialog('.//button[normalize-space()="Copy CLI command"]');
    assert.equal(await copy.getAttribute('title'), `Copy for CI: ${line}`);
    await copy.click();
    const clipboard = () => driver.executeAsyncScript('const done = arguments[0]; window.__MOLVEK__.invoke("clipboard_read_text", {}).then(done, (e) => done("failed: " + e));');
    await until(async () => (await clipboard()) === line, 'the command line did not reach the clipboard')
      .catch(async (e) => assert.fail(`${e.message}: ${await clipboard()}`));
    assert.match(await text('.runner-preview'), /\{\{user\}\}[\s\S]*ann[\s\S]*bob/);

    await (await inDialog('.//button[@data-action="run"]')).click();
    await until(async () => (await text('.runner-summary'))?.startsWith('2 iterations · '), 'the run did not end')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.runner-dialog')}`));
    assert.match(await text('.runner-summary'), /^2 iterations · 4 passed, 2 failed · 2\/2 checks · \d+ ms$/);
    assert.equal(seen.length, 6);
    assert.deepEqual(seen.slice(0, 2), ['/login?user=ann', '/orders/11']);

    // The strip shows both iterations; the view followed the last one.
    await eventually(async () => {
      const strip = await driver.executeScript(`return [...document.querySelectorAll('.runner-iteration')].map((b) => b.innerText + ':' + b.className)`);
      assert.equal(strip.length, 2);
      assert.match(strip[0], /^1:.*state-fail/);
      const second = await metas();
      assert.equal(second.length, 3);
      assert.match(second[0], /^Login 200 · \d+ ms$/);
      assert.match(second[1], /^Order 200 · \d+ ms · 1\/1 checks$/);
      assert.match(second[2], /^Gone 404 · \d+ ms$/);
      assert.match(await text('.runner-row-vars'), /order=22[\s\S]*user=bob/);
    }, { what: 'the dialog does not show the last iteration' });

    await (await inDialog('.//div[contains(@class,"runner-strip")]//button[normalize-space()="1"]')).click();
    await until(async () => (await text('.runner-row-vars'))?.includes('user=ann'), 'iteration 1 not shown');
    const first = await metas();
    assert.equal(first.length, 3);
    assert.ok(first.every((m) => / · \d+ ms/.test(m)), first.join('\n'));
    assert.match(await text('[data-request="gone"] .runner-detail'), /\/gone/);
  });

  it('exports the run as JUnit and as HTML, and reads both back', async () => {
    await (await inDialog('.//button[normalize-space()="JUnit"]')).click();
    await until(async () => fs.existsSync(junit), 'no JUnit file was written');
    const asked = app.dialogs.asked();
    assert.equal(asked.at(-1).kind, 'save');
    assert.equal(path.basename(asked.at(-1).fileName ?? ''), 'Shop-API-junit.xml');
    assert.deepEqual(asked.at(-1).filters, [{ name: 'JUnit XML', patterns: ['*.xml'] }]);
    const xml = fs.readFileSync(junit, 'utf8');
    const reader = path.join(here, '..', 'tools', 'junit', 'read.js');
    const read = fs.existsSync(path.join(here, '..', 'tools', 'junit', 'node_modules', 'xml2js'))
      ? JSON.parse(execFileSync('node', [reader, junit], { encoding: 'utf8' }))
      : null;
    if (read) {
      assert.equal(read.tests, 6);
      assert.equal(read.failures, 2);
      assert.equal(read.errors, 0);
      assert.deepEqual(read.suites.map((s) => s.name), ['Shop API · iteration 1', 'Shop API · iteration 2']);
      assert.deepEqual(read.suites[1].properties, [['order', '22'], ['user', 'bob']]);
      assert.equal(read.suites[0].cases[2].failure, 'HTTP 404');
    } else {
      assert.match(xml, /<testsuites name="Shop API" tests="6" failures="2" errors="0"/);
    }

    await (await inDialog('.//button[normalize-space()="HTML"]')).click();
    await until(async () => fs.existsSync(page), 'no HTML report was written');
    const html = fs.readFileSync(page, 'utf8');
    assert.ok(html.startsWith('<!doctype html>\n'));
    assert.match(html, /<title>Shop API · Molvek run<\/title>/);
    assert.equal((html.match(/<tr>/g) ?? []).length, 6);
    assert.match(html, /<h2><span>Iteration 2<\/span><span class="fail">1 failed<\/span><span class="data"><code>order=22<\/code><code>user=bob<\/code><\/span><\/h2>/);
  });

  it('says which variable a run\'s URL lacks', async () => {
    await driver.findElement(By.css('.runner-dialog button[title="Close (Esc)"]')).click();
    await until(async () => (await driver.findElements(By.css('.runner-dialog'))).length === 0, 'the runner did not close');
    const echo = await driver.findElement(By.xpath('//div[contains(@class,"collection-row")][.//span[contains(@class,"row-name") and text()="Echo"]]'));
    await driver.actions().move({ origin: echo }).perform();
    await echo.findElement(By.css('button[title="Run collection"]')).click();
    await until(async () => (await text('.runner-dialog .modal-title')) === 'Run “Echo”', 'the runner did not open for Echo');
    await (await inDialog('.//button[@data-action="run"]')).click();
    await until(async () => /^0 passed, 1 failed/.test((await text('.runner-summary')) ?? ''), 'the run did not end')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.runner-dialog')}`));
    await until(async () => ((await text('[data-request="echo-1"] .runner-detail')) ?? '')
      .includes('invalid URL {{baseUrl}}/echo: the variable “baseUrl” has no value'), 'the run does not say the variable has no value')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.runner-dialog')}`));
    assert.match(await metas().then((m) => m.join('\n')), /^Echo error · /);
  });
});
