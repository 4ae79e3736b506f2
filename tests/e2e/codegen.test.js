// Code samples and the documentation page in the real window: the Generate code dialog with a
// chosen target and its copy, "Copy as cURL", and the API docs dialog whose sandboxed preview
// keeps a hostile name as text, saved as an HTML file. Runs only when MOLVEK_E2E_APP names the
// application binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { pageTools } from './webdriver.js';

const HOSTILE = '<img src=x onerror="document.title=1">';

describe('code samples and the docs page', needsApp, () => {
  let driver;
  const app = programHome('codegen', { dialogs: true });
  const saved = path.join(app.home, 'shop-docs.html');
  const request = (id, name, url) => ({ id, name, method: 'GET', url, params: [], headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
    body: { type: 'none' }, auth: { type: 'inherit' } });

  before(async () => {
    ({ driver } = await app.start({
      options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
      collections: [{ id: 'col-shop', name: 'Shop', folders: [], description: 'The **shop** API.',
        requests: [request('r-users', 'List users', 'http://127.0.0.1:9/users?page=2'), request('r-evil', HOSTILE, 'http://127.0.0.1:9/orders')] },
      // A variable that would smuggle a second header into the request: a send refuses it.
      { id: 'col-inject', name: 'Inject', folders: [], variables: [{ key: 'inject', value: 'a\r\nX-Evil: 1', enabled: true }],
        requests: [{ ...request('r-inject', 'Injected header', 'http://127.0.0.1:9/inject'), headers: [{ key: 'X-Inject', value: '{{inject}}', enabled: true }] },
          // Written into the request itself: the docs page refuses it as a send would.
          { ...request('r-literal', 'Literal injection', 'http://127.0.0.1:9/literal'), headers: [{ key: 'X-Literal', value: 'a\r\nX-Evil: 1', enabled: true }] }] }],
    }));
  });

  const { $, text, until, row } = pageTools(() => driver);
  const clipboard = () => driver.executeAsyncScript('const done = arguments[0]; window.__MOLVEK__.invoke("clipboard_read_text", {}).then(done, (e) => done("failed: " + e));');
  const click = async (el) => driver.executeScript('arguments[0].click()', await el);

  it('generates the chosen target and copies it', async () => {
    await click(row('List users'));
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')).includes('/users'), 'the request did not open');
    await click($('button[title="Generate code"]'));
    await until(async () => (await text('.code-dialog .code-target.active')) === 'cURL', 'the dialog did not open on cURL');
    await click($('.code-dialog [data-target="python-requests"]'));
    await until(async () => (await text('.code-dialog pre.snippet'))?.startsWith('import requests'), 'no Python sample');
    const sample = await text('.code-dialog pre.snippet');
    assert.match(sample, /url = "http:\/\/127\.0\.0\.1:9\/users\?page=2"/);
    await click(driver.findElement(By.xpath('//button[text()="Copy to clipboard"]')));
    await until(async () => (await text('.code-dialog .modal-footer .btn-primary')) === 'Copied', 'no Copied');
    assert.equal((await clipboard()).trim(), sample.trim());
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => (await driver.findElements(By.css('.code-dialog'))).length === 0, 'the dialog stayed');
  });

  it('copies the request as cURL', async () => {
    await click($('button[title="Copy as cURL"]'));
    await until(async () => (await text('button[title="Copy as cURL"]'))?.includes('Copied'), 'no Copied on the cURL button');
    // The send settings go with it: the default ones follow redirects and give up after 30 s.
    assert.equal(await clipboard(), "curl --request GET --url 'http://127.0.0.1:9/users?page=2' \\\n  --location --max-redirs 10 \\\n  --max-time 30 \\\n  --header 'Accept: application/json'");
  });

  it('writes the send settings the user chose into the sample', async () => {
    await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    // Script clicks: under a zoom other than 100 % the driver's pointer lands elsewhere.
    await driver.executeScript(`[...document.querySelectorAll('.settings-nav-item')].find((b) => b.textContent === 'Requests').click()`);
    await until(async () => (await text('.settings-head h2')) === 'Requests', 'Requests did not open');
    const timeout = await $('input[aria-label="Timeout"]');
    await timeout.clear();
    await timeout.sendKeys('2.5');
    await click($('button[role="switch"][aria-label="Follow redirects"]'));
    await until(async () => (await (await $('button[role="switch"][aria-label="Follow redirects"]')).getAttribute('aria-checked')) === 'false', 'redirects stayed on');
    await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    await until(async () => (await driver.findElements(By.css('.settings-dialog'))).length === 0, 'the settings stayed');
    await click(row('List users'));
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')).includes('/users'), 'the request did not open');
    await click($('button[title="Generate code"]'));
    await until(async () => (await driver.findElements(By.css('.code-dialog [data-target="curl"]'))).length === 1, 'the dialog did not open');
    await click($('.code-dialog [data-target="curl"]'));
    await until(async () => (await text('.code-dialog pre.snippet'))?.includes('--max-time 2.5'), 'the cURL sample has no time limit of 2.5 s');
    assert.doesNotMatch(await text('.code-dialog pre.snippet'), /--location/);
    await click($('.code-dialog [data-target="python-requests"]'));
    await until(async () => (await text('.code-dialog pre.snippet'))?.startsWith('import requests'), 'no Python sample');
    const python = await text('.code-dialog pre.snippet');
    assert.match(python, /allow_redirects=False, timeout=2\.5\)/);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => (await driver.findElements(By.css('.code-dialog'))).length === 0, 'the dialog stayed');
  });

  it("shows the send's refusal instead of code for a request a send refuses", async () => {
    await click(row('Injected header'));
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')).includes('/inject'), 'the request did not open');
    await click($('button[title="Generate code"]'));
    const refusal = 'invalid header value for X-Inject: CR, LF and NUL are not allowed';
    await until(async () => (await text('.code-dialog pre.snippet.code-refused')) === refusal, 'no refusal in place of the code');
    // Every target is refused the same way: none writes the smuggled header.
    await click($('.code-dialog [data-target="node-axios"]'));
    await until(async () => (await text('.code-dialog .code-target.active')) === 'Node.js - axios', 'axios was not chosen');
    await until(async () => (await text('.code-dialog pre.snippet.code-refused')) === refusal, 'axios wrote code for a refused request');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => (await driver.findElements(By.css('.code-dialog'))).length === 0, 'the dialog stayed');
    // "Copy as cURL" copies nothing and shows the same refusal where a send's failure shows.
    const before = await clipboard();
    await click($('button[title="Copy as cURL"]'));
    await until(async () => (await text('.error-box pre')) === `Copy as cURL: ${refusal}`, 'no refusal for Copy as cURL');
    assert.equal(await clipboard(), before);
    assert.equal(await text('button[title="Copy as cURL"]'), 'cURL');
    await click(row('List users'));
  });

  it('previews the docs page in its sandbox and saves it', async () => {
    await driver.executeScript('arguments[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 40, clientY: 80 }))', await row('Shop'));
    await click(driver.wait(async () => (await driver.findElements(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Export docs (HTML)…"]]')))[0], 10000, 'no menu entry'));
    const frame = await driver.wait(async () => (await driver.findElements(By.css('iframe[title="Docs preview"]')))[0], 15000, 'no preview');
    assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
    await driver.switchTo().frame(frame);
    try {
      await until(async () => (await driver.findElements(By.css('section.req'))).length === 2, 'the page shows no requests');
      // The hostile name is text: in the heading and the nav, and no element came of it.
      const names = await driver.executeScript('return [...document.querySelectorAll("section.req h3")].map((h) => h.textContent)');
      assert.deepEqual(names, ['List users', HOSTILE]);
      assert.equal(await driver.executeScript('return document.querySelectorAll("main img, nav img").length'), 0);
      assert.equal(await driver.executeScript('return document.title'), 'Shop · API docs');
    } finally {
      await driver.switchTo().defaultContent();
    }
    app.dialogs.answer(saved);
    await click(driver.findElement(By.xpath('//button[text()="Save HTML…"]')));
    await until(async () => (await text('.docs-dialog .docs-status'))?.startsWith('✓ Saved'), 'no saved note');
    const page = fs.readFileSync(saved, 'utf8');
    assert.ok(page.startsWith('<!doctype html>\n<html lang="en">'));
    assert.ok(page.includes('&lt;img src=x onerror=&quot;document.title=1&quot;&gt;'));
    const asked = app.dialogs.asked();
    assert.equal(asked.at(-1).fileName, 'Shop-docs.html');
  });

  it("shows a send's refusal in the docs page in place of a request's cURL", async () => {
    await click($('.docs-dialog button[aria-label="Close"]'));
    await until(async () => (await driver.findElements(By.css('.docs-dialog'))).length === 0, 'the docs dialog stayed');
    await driver.executeScript('arguments[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 40, clientY: 80 }))', await row('Inject'));
    await click(driver.wait(async () => (await driver.findElements(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Export docs (HTML)…"]]')))[0], 10000, 'no menu entry'));
    const frame = await driver.wait(async () => (await driver.findElements(By.css('iframe[title="Docs preview"]')))[0], 15000, 'no preview');
    await driver.switchTo().frame(frame);
    try {
      await until(async () => (await driver.findElements(By.css('section.req'))).length === 2, 'the page shows no requests');
      const sections = await driver.executeScript(`return [...document.querySelectorAll('section.req')].map((s) => ({
        name: s.querySelector('h3').textContent, code: [...s.querySelectorAll('pre.code')].map((p) => p.textContent).join(''),
        refused: s.querySelector('.refused')?.textContent ?? null }))`);
      const literal = sections.find((s) => s.name === 'Literal injection');
      assert.equal(literal.refused, 'Not sent as it stands: invalid header value for X-Literal: CR, LF and NUL are not allowed');
      assert.doesNotMatch(literal.code, /X-Evil/);
      // The variable is the reader's to fill in: that request keeps its sample.
      const placeholder = sections.find((s) => s.name === 'Injected header');
      assert.equal(placeholder.refused, null);
      assert.match(placeholder.code, /--header 'X-Inject: \{\{inject\}\}'/);
    } finally {
      await driver.switchTo().defaultContent();
    }
  });
});
