// What a newcomer reaches in the real window, against servers this test starts on 127.0.0.1:
// every open tab and a request row's menu with the keyboard alone, a run that names the request
// whose tab holds an unsaved check before it starts, and a secret reference without a value that
// says where its value is read from. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, Origin } from 'selenium-webdriver';
import { folderWorkspace, requestFile } from './folders.js';
import { needsApp, programHome } from './support.js';
import { pageTools } from './webdriver.js';

const request = (id, name, url) => ({ id, name, method: 'GET', url, params: [], headers: [], body: { type: 'none' }, auth: { type: 'inherit' } });

describe('tabs and tree rows from the keyboard', needsApp, () => {
  let driver;
  const app = programHome('reach-keys');
  const { row, until } = pageTools(() => driver);
  const names = () => driver.executeScript('return [...document.querySelectorAll(".tree-row .row-name")].map((e) => e.innerText.trim())');
  const activeTab = () => driver.executeScript('return document.querySelector(".tab-bar .tab.active .tab-title")?.textContent ?? null');
  // What has the keyboard: its role and the name it shows (a tab's label, a row's name, a menu entry).
  const focused = () => driver.executeScript(`const e = document.activeElement;
    if (!e) return null;
    const name = e.querySelector('.tab-title, .row-name, .menu-item > span')?.textContent ?? e.textContent;
    // The sidebar's Collections and History are tabs too: a tab of the strip says so.
    const role = e.getAttribute('role') === 'tab' && !e.closest('.tab-bar') ? 'sidebar tab' : e.getAttribute('role');
    return { role, name: name.trim() };`);
  const keys = (...k) => driver.actions().sendKeys(...k).perform();
  const shiftF10 = () => driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
  const focusIs = (role, name) => until(async () => {
    const f = await focused();
    return f?.role === role && f.name === name;
  }, `the keyboard is not on the ${role} "${name}"`).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await focused())}`));
  /** Presses Tab from the page's start until the keyboard reaches an element of ROLE. */
  const tabTo = async (role) => {
    await driver.executeScript('document.activeElement?.blur(); document.body.focus();');
    for (let n = 0; n < 80; n++) {
      await keys(Key.TAB);
      if ((await focused())?.role === role) return;
    }
    assert.fail(`Tab never reached a ${role}`);
  };

  before(async () => {
    const base = 'http://127.0.0.1:9';
    ({ driver } = await app.start({
      collections: [{
        id: 'shop', name: 'Shop', folders: [], headers: [], variables: [], auth: { type: 'none' },
        requests: [request('a', 'List orders', `${base}/orders`), request('b', 'Get cart', `${base}/cart`), request('c', 'Health', `${base}/health`)],
      }],
    }));
    for (const name of ['List orders', 'Get cart', 'Health']) {
      await (await row(name)).click();
      await until(async () => (await activeTab()) === name, `${name} did not open in a tab`);
    }
  });

  it('reaches every tab with one Tab stop, the arrows, Home and End, and shows one with Enter or Space', async () => {
    await tabTo('tab');
    // The strip's one stop is the tab shown.
    await focusIs('tab', 'Health');
    await keys(Key.ARROW_LEFT);
    await focusIs('tab', 'Get cart');
    assert.equal(await activeTab(), 'Health', 'an arrow showed another tab');
    await keys(Key.ENTER);
    await until(async () => (await activeTab()) === 'Get cart', 'Enter did not show the tab');
    await keys(Key.HOME);
    await focusIs('tab', 'List orders');
    await keys(Key.END);
    await focusIs('tab', 'Health');
    await keys(Key.ARROW_RIGHT);
    await focusIs('tab', 'List orders');
    await keys(Key.SPACE);
    await until(async () => (await activeTab()) === 'List orders', 'Space did not show the tab');
    // Tab leaves the strip at once (the close buttons are no stops), and Shift+Tab comes back to the tab shown.
    await keys(Key.TAB);
    await until(async () => (await focused())?.role !== 'tab', 'Tab stayed in the tab strip');
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    await focusIs('tab', 'List orders');
  });

  it('brings each tab reached with the arrows into view clear of the "+" in the smallest window', async () => {
    await driver.manage().window().setRect({ width: 900, height: 560 });
    await until(async () => (await driver.executeScript('return window.innerWidth')) <= 900, 'the window did not shrink');
    const newTab = () => driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    while ((await driver.findElements(By.css('.tab-bar .tab'))).length < 10) await newTab();
    await tabTo('tab');
    await keys(Key.HOME);
    await focusIs('tab', 'List orders');
    // Each tab the keyboard stands on lies whole inside the strip, none of it under the "+".
    const place = () => driver.executeScript(`const t = document.activeElement.getBoundingClientRect();
      const bar = document.querySelector('.tab-bar').getBoundingClientRect();
      const add = document.querySelector('.add-tab').getBoundingClientRect();
      return { left: t.left, right: t.right, barLeft: bar.left, addLeft: add.left, index: [...document.querySelectorAll('.tab-bar .tab')].indexOf(document.activeElement) };`);
    for (let k = 1; k < 10; k++) {
      await keys(Key.ARROW_RIGHT);
      const p = await until(async () => {
        const now = await place();
        return now.index === k && now.right <= now.addLeft + 1 && now.left >= now.barLeft - 1 ? now : null;
      }, `tab ${k + 1} is not in view clear of the "+"`).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await place())}`));
      assert.ok(p);
    }
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    for (let n = (await driver.findElements(By.css('.tab-bar .tab'))).length; n > 3; n--) {
      await driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await until(async () => (await driver.findElements(By.css('.tab-bar .tab'))).length === n - 1, 'Ctrl+W closed no tab');
    }
  });

  it('opens a request row\'s menu with Shift+F10 and duplicates, renames and deletes the request from it', async () => {
    await tabTo('treeitem');
    // The tree's stop is the row last clicked; type-ahead moves to the request.
    await focusIs('treeitem', 'Health');
    await keys('g');
    await focusIs('treeitem', 'Get cart');

    await shiftF10();
    await focusIs('menuitem', 'Open');
    await keys(Key.ARROW_DOWN, Key.ARROW_DOWN);
    await focusIs('menuitem', 'Duplicate');
    await keys(Key.ENTER);
    await until(async () => (await names()).join() === 'Shop,List orders,Get cart,Get cart copy,Health', 'Duplicate did not copy the request');
    await focusIs('treeitem', 'Get cart');

    await shiftF10();
    await focusIs('menuitem', 'Open');
    await keys(Key.ARROW_DOWN);
    await focusIs('menuitem', 'Rename');
    await keys(Key.ENTER);
    await until(async () => driver.executeScript('return document.activeElement?.classList.contains("inline-edit")'), 'no name field took the keyboard');
    await keys('Cart', Key.ENTER);
    await until(async () => (await names()).join() === 'Shop,List orders,Cart,Get cart copy,Health', 'the request was not renamed');
    await focusIs('treeitem', 'Cart');

    await shiftF10();
    await focusIs('menuitem', 'Open');
    await keys(Key.END);
    await focusIs('menuitem', 'Delete');
    await keys(Key.ENTER);
    await until(async () => (await names()).join() === 'Shop,List orders,Get cart copy,Health', 'Delete did not remove the request');
  });
});

describe('a run with an unsaved check', needsApp, () => {
  let driver;
  const seen = [];
  const app = programHome('reach-run');
  const { $, text, until, row } = pageTools(() => driver);
  const summary = () => text('.runner-summary');

  before(async () => {
    const { base } = await app.serve((req, res) => {
      seen.push(req.url);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"ok":true}');
    });
    ({ driver } = await app.start({
      collections: [{
        id: 'shop', name: 'Shop', folders: [], headers: [], variables: [], auth: { type: 'none' },
        requests: [request('a', 'Orders', `${base}/orders`), request('b', 'Cart', `${base}/cart`)],
      }],
    }));
  });

  it('names the request whose tab holds the check before the run, and runs the check once it is saved', async () => {
    await (await row('Orders')).click();
    await until(async () => (await text('.tab-bar .tab.active .tab-title')) === 'Orders', 'Orders did not open');
    await (await $('.request-tabs [data-tab="tests"]')).click();
    await (await driver.findElement(By.xpath('//*[contains(@class,"checks-editor")]//button[normalize-space()="Status check"]'))).click();
    await until(async () => (await driver.findElements(By.css('.tab-bar .tab.active.dirty'))).length === 1, 'the check did not make the tab unsaved');

    await driver.executeScript('arguments[0].click()', await $('.tree-row button[title="Run collection"]'));
    await until(async () => (await text('.runner-dialog .modal-title')) === 'Run “Shop”', 'the runner did not open');
    await until(async () => (await text('.runner-unsaved span')) === '“Orders” has unsaved changes in its tab. The run sends the saved version.',
      'the runner did not name the unsaved request').catch(async (e) => assert.fail(`${e.message}: ${await text('.runner-dialog')}`));

    // Run as it stands: the saved version, without the check.
    await (await $('.runner-dialog [data-action="run"]')).click();
    await until(async () => /^2 passed, 0 failed · 0\/0 checks · \d+ ms$/.test(await summary()), 'the first run did not end')
      .catch(async (e) => assert.fail(`${e.message}: ${await summary()}`));
    assert.equal(seen.length, 2);

    await (await $('.runner-dialog [data-action="save-tabs"]')).click();
    await until(async () => (await driver.findElements(By.css('.runner-unsaved'))).length === 0, 'the note stayed after the save');
    await until(async () => (await driver.findElements(By.css('.tab-bar .tab.active.dirty'))).length === 0, 'the tab stayed unsaved');
    await (await $('.runner-dialog [data-action="run"]')).click();
    await until(async () => /^2 passed, 0 failed · 1\/1 checks · \d+ ms$/.test(await summary()), 'the run after the save did not run the check')
      .catch(async (e) => assert.fail(`${e.message}: ${await summary()}`));
    assert.equal(seen.length, 4);
  });
});

describe('a secret reference without a value', needsApp, () => {
  let driver;
  const received = [];
  const app = programHome('reach-secret');
  const shop = path.join(app.home, 'shop');
  const { $, text, until, row } = pageTools(() => driver);
  // The stored "~/shop" as the program holds the folder.
  const where = `Secrets of “Shop” are read from ${shop}/.env: a line secret:myKey=… there gives it a value.`;

  before(async () => {
    const { base } = await app.serve((req, res) => {
      received.push(req.headers['x-key'] ?? null);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{}');
    });
    fs.mkdirSync(shop);
    fs.writeFileSync(path.join(shop, 'collection.toml'), 'id = "col-shop"\nname = "Shop"\norder = ["keyed.toml"]\n');
    fs.writeFileSync(path.join(shop, 'keyed.toml'),
      `${requestFile('r-keyed', 'Keyed', `${base}/keyed`)}\n[[headers]]\nkey = "X-Key"\nvalue = "{{secret:myKey}}"\nenabled = true\n`);
    ({ driver } = await app.start(folderWorkspace([{ id: 'col-shop', name: 'Shop', path: '~/shop' }])));
    await until(async () => (await driver.findElements(By.xpath('//span[contains(@class,"row-name") and text()="Keyed"]'))).length === 1, 'the folder did not load');
  });

  it('names the collection\'s .env on the hover card before the send, and the send says it went out as typed', async () => {
    await (await row('Keyed')).click();
    await until(async () => (await text('.tab-bar .tab.active .tab-title')) === 'Keyed', 'Keyed did not open');
    await (await $('.request-tabs [data-tab="headers"]')).click();
    // The pointer rests on the reference, as drawn in the field's highlight layer.
    const box = await until(async () => driver.executeScript(`const t = document.querySelector('.request-pane .var-tok.var-missing');
      const r = t?.getBoundingClientRect(); return r && r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;`),
    'the reference is not marked as missing');
    await driver.actions().move({ x: box.x, y: box.y, origin: Origin.VIEWPORT }).perform();
    await until(async () => (await text('.var-card .var-card-where')) === where, 'the hover card does not say where the value is read from')
      .catch(async (e) => assert.fail(`${e.message}: ${await driver.executeScript('return document.querySelector(".var-card")?.outerHTML ?? "no card"')}`));
    assert.equal(await text('.var-card .var-card-source'), 'Not defined');
    assert.deepEqual(received, [], 'something was sent before the send');

    await driver.actions().move({ x: 5, y: 5, origin: Origin.VIEWPORT }).perform();
    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => (await text('.response-viewer .send-note')) ===
      `{{secret:myKey}} has no value and went out as typed, braces included. ${where}`, 'the send did not say the reference went out as typed')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.response')}`));
    assert.deepEqual(received, ['{{secret:myKey}}']);

    // The place it names is where the value is read from.
    fs.writeFileSync(path.join(shop, '.env'), 'secret:myKey=k-1\n');
    await until(async () => {
      const sent = received.length;
      await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await until(async () => received.length > sent, 'the send did not arrive', 5000);
      return received.at(-1) === 'k-1';
    }, 'the value in the named .env was not sent', 30000);
    await until(async () => (await driver.findElements(By.css('.response-viewer .send-note'))).length === 0, 'the note stayed once the value was set');
  });
});
