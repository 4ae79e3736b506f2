// A 1 MB JSON body in the real window, edited as a person does it: pasted, typed into, a variable
// completed, a selection deleted and taken back with Ctrl+Z, and sent with Ctrl+Enter to a server
// this test starts on 127.0.0.1, which records what arrived. Runs only when MOLVEK_E2E_APP names
// the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { eventually, pageTools, startOnWorkspace } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;

describe('a 1 MB body in the code editor', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  let server;
  let base;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-bigbody-'));
  const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
  const received = [];
  // Some 1 MB of indented JSON, some 75,000 lines.
  const big = JSON.stringify({ items: Array.from({ length: 15000 }, (_, i) => ({ id: i, note: `row ${i} "quoted" \\ end` })) }, null, 2);

  before(async () => {
    assert.ok(big.length > 1_000_000);
    server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        received.push({ method: req.method, url: req.url, type: req.headers['content-type'], body: Buffer.concat(chunks).toString('utf8') });
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end('{"ok": true}');
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
    session = await startOnWorkspace(binary, env, {
      version: 1, collections: [], history: [], options: { proxy: { mode: 'none' } },
      environments: [{ id: 'env-dev', name: 'dev', variables: [
        { key: 'token', value: 'abc', enabled: true },
        { key: 'tenant', value: 't-1', enabled: true },
      ] }],
      activeEnvironmentId: 'env-dev',
    });
    driver = session.driver;
  });

  after(async () => {
    if (session) await session.stop();
    server?.closeAllConnections();
    server?.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  const { $, text, until, typeUrl } = pageTools(() => driver);
  const line = (n) => driver.executeScript(
    'return document.querySelectorAll(".request-body-frame .cm-line")[arguments[0]]?.textContent ?? null', n);
  const menu = () => driver.executeScript('return [...document.querySelectorAll(".var-menu .var-item-name")].map((e) => e.textContent)');

  it('pastes, types, completes, deletes a selection, undoes and sends with Ctrl+Enter', async () => {
    await typeUrl(`${base}/upload`);
    await (await $('select[aria-label="Method"]')).sendKeys('POST');
    await until(async () => (await $('select[aria-label="Method"]')).getAttribute('value').then((v) => v === 'POST'), 'the method is not POST');
    await (await $('.request-tabs [data-tab="body"]')).click();
    await (await driver.findElement(By.xpath('//label[contains(@class,"body-type")][normalize-space()="JSON"]'))).click();
    await until(async () => (await driver.findElements(By.css('.request-body-frame .code-input'))).length === 1, 'no body editor');

    // The text goes through the system clipboard and in with Ctrl+V, as a person pastes it.
    const wrote = await driver.executeAsyncScript(
      'const [text, done] = arguments; window.__MOLVEK__.invoke("clipboard_write_text", { text }).then(() => done(true), (e) => done(String(e)));', big);
    assert.equal(wrote, true);
    const editor = await $('.request-body-frame .code-input');
    await editor.click();
    await editor.sendKeys(Key.chord(Key.CONTROL, 'v'));
    // The caret ends after the pasted text, and the view follows it there.
    const shown = () => text('.request-body-frame .code-input');
    await until(async () => (await shown())?.trimEnd().endsWith('    }\n  ]\n}'), 'the paste did not arrive').catch(async (e) => {
      throw new Error(`${e.message}; the editor shows: ${JSON.stringify((await shown())?.slice(-300))}`);
    });
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.HOME));
    await until(async () => (await line(1)) === '  "items": [', 'Ctrl+Home did not show the start');
    assert.equal(await driver.executeScript('return document.querySelector(".request-body-frame .code-input .j-key")?.textContent'), '"items"');

    // A new second line, with a variable completed from the menu.
    await editor.sendKeys(Key.END, Key.ENTER, '"auth": "Bearer {{to');
    await until(async () => (await menu()).join() === 'token', 'no completion for {{to');
    await editor.sendKeys(Key.ENTER, '",');
    await until(async () => (await line(1)) === '"auth": "Bearer {{token}}",', 'the name was not completed');
    await eventually(async () => assert.equal(await driver.executeScript(
      'return document.querySelector(".request-body-frame .code-input .var-tok")?.className'), 'var-tok var-ok'),
    { what: 'the completed name is not shown as defined' });
    // The typed line is coloured as a whole text of its own would be, and the line after it still is.
    const runs = (n) => driver.executeScript(
      'return [...document.querySelectorAll(".request-body-frame .cm-line")[arguments[0]].querySelectorAll("[class]")].map((e) => `${e.className} ${e.textContent}`)', n);
    await eventually(async () => assert.deepEqual(await runs(1),
      ['j-key "auth"', 'j-punct :', 'j-str "Bearer ', 'var-tok var-ok {{token}}', 'j-str "', 'j-punct ,']), { what: 'the typed line is not coloured' });
    assert.deepEqual(await runs(2), ['j-key "items"', 'j-punct :', 'j-punct [']);

    // "Bearer " selected with Shift and the arrows, deleted, and brought back with Ctrl+Z.
    await editor.sendKeys(Key.HOME, ...Array(9).fill(Key.ARROW_RIGHT), Key.chord(Key.SHIFT, ...Array(7).fill(Key.ARROW_RIGHT)));
    await until(async () => (await driver.executeScript('return document.getSelection().toString()')) === 'Bearer ', 'the selection is not "Bearer "').catch(async (e) => {
      throw new Error(`${e.message}; selected: ${JSON.stringify(await driver.executeScript('return document.getSelection().toString()'))}, line: ${await line(1)}`);
    });
    await editor.sendKeys(Key.DELETE);
    await until(async () => (await line(1)) === '"auth": "{{token}}",', 'the selection was not deleted');
    await editor.sendKeys(Key.chord(Key.CONTROL, 'z'));
    await until(async () => (await line(1)) === '"auth": "Bearer {{token}}",', 'undo did not bring the text back');

    // Ctrl+Enter in the editor sends: the page's shortcut is not taken by the editor.
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => received.length === 1, 'nothing reached the server');
    await until(async () => (await text('.meta-bar .chip.status')) === '200 OK', 'no answer shown');
    const got = received[0];
    assert.equal(got.method, 'POST');
    assert.equal(got.url, '/upload');
    assert.match(got.type, /^application\/json/);
    assert.equal(got.body.length, big.length + '\n"auth": "Bearer abc",'.length);
    assert.equal(got.body, big.replace('{\n', '{\n"auth": "Bearer abc",\n'));
  });
});
