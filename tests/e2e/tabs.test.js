// Tabs and saving in the real program: open, rename, duplicate and close tabs; save a request
// into a new collection, restart, and find it again. Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startSession } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;

describe('tabs and saving', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-tabs-'));
  const dialogs = path.join(home, 'dialogs.jsonl');
  const env = {
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home,
    MOLVEK_DIALOG_SCRIPT: dialogs,
  };
  const invoke = (cmd, args) => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__MOLVEK__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v ?? null }), (e) => done({ err: e }));`,
    cmd, args);

  const start = async () => {
    session = await startSession(binary, [], env);
    driver = session.driver;
    await driver.wait(async () => (await driver.findElements(By.css('.tab-bar .tab'))).length > 0, 20000, 'no tab bar');
  };
  // The labels as rendered (innerText follows the style sheet); WebKitWebDriver's element text
  // leaves out text that an ellipsis may clip, which every tab title may be.
  const labels = () => driver.executeScript('return [...document.querySelectorAll(".tab-bar .tab .tab-title")].map((e) => e.innerText)');
  const until = (fn, what) => driver.wait(fn, 30000, what);
  const tabs = () => driver.findElements(By.css('.tab-bar .tab'));
  const active = () => driver.findElement(By.css('.tab-bar .tab.active'));

  before(start);
  after(async () => {
    if (session) await session.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });

  it('opens, renames, duplicates and closes tabs', async () => {
    // Text shows once the page's fonts are in: wait for it as a person would.
    await until(async () => (await labels())[0] === 'Untitled request', 'the first tab has no label');
    await driver.findElement(By.css('button[title="New tab (Ctrl/⌘+T)"]')).click();
    await until(async () => (await tabs()).length === 2, 'no second tab');

    const url = await driver.findElement(By.css('[aria-label="URL"]'));
    await url.click();
    await url.sendKeys('https://api.example.com/v1/orders/42');
    await until(async () => (await labels())[1] === '…/orders/42', 'the label does not follow the URL');

    await driver.actions().doubleClick(await active().then((t) => t.findElement(By.css('.tab-title')))).perform();
    const naming = await driver.findElement(By.css('.tab-bar input[placeholder="Tab name"]'));
    // The field starts with its text selected: typing replaces it. Lower case only: under Xvfb
    // the driver's shifted keys do not always arrive.
    await naming.sendKeys('order 42', Key.ENTER);
    await until(async () => (await labels())[1] === 'order 42', 'the rename did not take');
    assert.match(await (await active()).getAttribute('class'), /\bdirty\b/);

    await driver.actions().contextClick(await active()).perform();
    const menu = await driver.findElement(By.css('.tab-menu'));
    const items = await menu.findElements(By.css('.menu-item > span:first-child'));
    assert.deepEqual(await Promise.all(items.map((i) => i.getText())),
      ['Rename', 'Duplicate', 'Close', 'Close other tabs', 'Close tabs to the right']);
    await menu.findElement(By.xpath('.//button[span[text()="Duplicate"]]')).click();
    await until(async () => (await labels()).join() === 'Untitled request,order 42,order 42', 'no duplicate');

    // Close the first tab with its close button; the duplicate stays active.
    const first = (await tabs())[0];
    await driver.actions().move({ origin: first }).perform();
    await first.findElement(By.css('button[aria-label="Close tab"]')).click();
    await until(async () => (await labels()).join() === 'order 42,order 42', 'the tab did not close');

    await driver.actions().contextClick((await tabs())[0]).perform();
    await driver.findElement(By.xpath('//div[contains(@class,"tab-menu")]//button[span[text()="Close other tabs"]]')).click();
    await until(async () => (await tabs()).length === 1, 'close other tabs left more than one');
  });

  it('saves into a new collection that a restart finds again', async () => {
    await driver.findElement(By.css('button[title="Save (Ctrl/⌘+S)"]')).click();
    const dialog = await driver.findElement(By.css('.modal.save-dialog'));
    assert.equal(await dialog.findElement(By.css('.modal-title')).getText(), 'Save request');
    const name = await dialog.findElement(By.xpath('.//label[span[text()="Name"]]//input'));
    assert.equal(await name.getAttribute('value'), 'order 42');
    const collection = await dialog.findElement(By.xpath('.//label[span[text()="New collection"]]//input'));
    assert.equal(await collection.getAttribute('value'), 'My collection');
    await collection.sendKeys(Key.END);
    for (let i = 0; i < 'My collection'.length; i++) await collection.sendKeys(Key.BACK_SPACE);
    await collection.sendKeys('shop api');
    await until(async () => (await collection.getAttribute('value')) === 'shop api', 'the collection name did not take');
    await dialog.findElement(By.xpath('.//button[text()="Save"]')).click();
    await until(async () => (await driver.findElements(By.css('.modal'))).length === 0, 'the dialog stayed open');
    await until(async () => !/\bdirty\b/.test(await (await active()).getAttribute('class')), 'the tab stayed dirty');

    // The autosave writes 400 ms after the change; read the file back as another program would.
    const read = () => {
      try {
        return JSON.parse(execFileSync('python3', ['-c', `
import glob, json, sys
files = glob.glob(sys.argv[1] + '/*/workspace.json')
print(json.dumps([c['name'] for c in json.load(open(files[0]))['collections']] if files else []))`,
        env.XDG_DATA_HOME], { encoding: 'utf8' }));
      } catch { return []; }
    };
    await until(async () => read().includes('shop api'), 'workspace.json does not hold the collection');

    await session.stop();
    await start();
    await driver.findElement(By.css('button[title="Save (Ctrl/⌘+S)"]')).click();
    const again = await driver.findElement(By.css('.modal.save-dialog'));
    const choice = await again.findElement(By.xpath('.//label[span[text()="Collection"]]//select'));
    const options = await choice.findElements(By.css('option'));
    assert.deepEqual(await Promise.all(options.map((o) => o.getText())), ['shop api', '+ New collection…']);
    await again.findElement(By.css('button[title="Close (Esc)"]')).click();
    await until(async () => (await driver.findElements(By.css('.modal'))).length === 0, 'the dialog did not close');
  });

  it('answers native dialogs from the test script and records what they asked', async () => {
    fs.writeFileSync(dialogs, '["/data/a.json"]\n"/out/x.http"\ntrue\n');
    assert.deepEqual(await invoke('dialog_open', { title: 'Import', filters: [{ name: 'JSON', extensions: ['json'] }] }),
      { ok: '/data/a.json' });
    assert.deepEqual(await invoke('dialog_save', { title: 'Export', defaultPath: '/out/x.http' }), { ok: '/out/x.http' });
    assert.deepEqual(await invoke('dialog_message', { title: 'Delete', message: 'Delete “Shop”?', buttons: 'yesNo' }), { ok: true });
    // The script is used up: the next dialog cancels instead of waiting for a person.
    assert.deepEqual(await invoke('dialog_open', { title: 'Folder', directory: true }), { ok: null });
    const asked = fs.readFileSync(`${dialogs}.asked`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(asked.map((q) => [q.kind, q.title]), [['open', 'Import'], ['save', 'Export'], ['message', 'Delete'], ['folder', 'Folder']]);
    assert.deepEqual(asked[0].filters, [{ name: 'JSON', patterns: ['*.json'] }]);
    assert.equal(asked[2].message, 'Delete “Shop”?');
    assert.equal(asked[2].buttons, 'yesNo');
  });
});
