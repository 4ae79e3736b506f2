// A newcomer's third round in the real window, against a server this test starts on 127.0.0.1:
// a query value holding "&" and "=" survives an edit of the URL, the collection tree is reached
// and worked with the keyboard alone, and the answer's tools stay reachable in the smallest
// window. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools } from './webdriver.js';

describe('keyboard, query values and the smallest window', needsApp, () => {
  let driver;
  let base;
  const queries = [];
  const app = programHome('keyboard');

  before(async () => {
    ({ base } = await app.serve((req, res) => {
      const url = new URL(req.url, 'http://x');
      queries.push(Object.fromEntries(url.searchParams));
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ path: url.pathname, query: Object.fromEntries(url.searchParams) }));
    }));
    const request = (id, name, url) => ({ id, name, method: 'GET', url, params: [], headers: [], body: { type: 'none' }, auth: { type: 'inherit' } });
    ({ driver } = await app.start({
      collections: [{
        id: 'shop', name: 'Shop', folders: [], headers: [], variables: [], auth: { type: 'none' },
        requests: [request('a', 'List orders', `${base}/orders`), request('b', 'Get cart', `${base}/cart`)],
      }],
    }));
  });

  const { $, text, until, typeUrl } = pageTools(() => driver);
  const urlValue = () => driver.executeScript('return document.querySelector(\'input[aria-label="URL"]\').value');
  const sendNow = async () => {
    const before = queries.length;
    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => queries.length > before && (await text('.response-viewer .meta-bar'))?.includes('200'), 'the send did not answer');
    return queries[queries.length - 1];
  };
  const rows = () => driver.executeScript(`return [...document.querySelectorAll('.kv-row:not(.trailing)')].map((r) =>
    [r.querySelector('input.kv-key, .kv-key input, .kv-key')?.value ?? '', r.querySelector('input.kv-value, .kv-value input, .kv-value')?.value ?? '']);`);

  it('keeps a Params value with "&" and "=" through a send and an edit of the URL', async () => {
    await typeUrl(`${base}/search`);
    await (await $('.request-tabs [data-tab="params"]')).click();
    const key = await $('.kv-row.trailing .kv-key');
    await key.click();
    await key.sendKeys('q');
    const value = await until(async () => (await driver.findElements(By.css('.kv-row:not(.trailing) .kv-value')))[0], 'no row for the key');
    await value.click();
    await value.sendKeys('a b&c=d');
    assert.deepEqual(await sendNow(), { q: 'a b&c=d' });
    // One character typed at the end of the URL and taken back.
    const field = await $('input[aria-label="URL"]');
    await field.click();
    await field.sendKeys(Key.END, 'x');
    await field.sendKeys(Key.BACK_SPACE);
    await until(async () => !(await urlValue()).endsWith('x'), 'the URL kept the typed character');
    assert.deepEqual(await rows(), [['q', 'a b&c=d']]);
    assert.deepEqual(await sendNow(), { q: 'a b&c=d' });
  });

  it('reaches the collection tree with Tab, and its arrows and Enter open a request', async () => {
    await driver.executeScript('document.activeElement?.blur(); document.body.focus();');
    const focused = () => driver.executeScript(`const e = document.activeElement;
      return e ? { role: e.getAttribute('role'), name: e.querySelector('.row-name')?.textContent ?? null,
        ring: getComputedStyle(e).outlineStyle !== 'none' && parseFloat(getComputedStyle(e).outlineWidth) > 0 } : null;`);
    let where = null;
    for (let n = 0; n < 60 && where?.role !== 'treeitem'; n++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      where = await focused();
    }
    assert.equal(where?.role, 'treeitem', 'Tab never reached the collection tree');
    assert.equal(where.name, 'Shop');
    assert.equal(where.ring, true, 'the focused row shows no focus ring');
    // The tree moves the focus as it draws the row the key chose.
    const focusOn = (name) => eventually(async () => assert.equal((await focused())?.name, name), { what: `the focus did not reach ${name}` });
    await driver.actions().sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN).perform();
    await focusOn('Get cart');
    await driver.actions().sendKeys(Key.HOME).perform();
    await focusOn('Shop');
    // Type-ahead, then Enter opens the request.
    await driver.actions().sendKeys('l').perform();
    await focusOn('List orders');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await until(async () => (await urlValue()) === `${base}/orders`, 'Enter did not open the request');
    await eventually(async () => assert.match(await text('.tab-bar .tab.active'), /List orders/), { what: 'the tab does not name the request' });
  });

  it('shows a focus ring on a button reached with Tab', async () => {
    const ring = await driver.executeScript(`const b = document.querySelector('.sidebar-bar .btn'); b.focus({ focusVisible: true });
      const s = getComputedStyle(b); return b.matches(':focus-visible') ? s.outlineStyle + ' ' + s.outlineWidth : 'not focus-visible';`);
    assert.match(ring, /^solid [1-9]/);
  });

  it('keeps every tool of the answer reachable at 900 × 560', async () => {
    await driver.manage().window().setRect({ width: 900, height: 560 });
    await until(async () => (await driver.executeScript('return window.innerWidth')) <= 900, 'the window did not shrink');
    await sendNow();
    // Each control in the bar lies inside the bar's box, or the bar has folded it behind a control that does.
    const inside = () => driver.executeScript(`const bar = document.querySelector('.response-viewer .meta-bar');
      const b = bar.getBoundingClientRect();
      const visible = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.left >= b.left - 1 && r.right <= b.right + 1; };
      const all = [...bar.querySelectorAll('button, select')];
      return { out: all.filter((e) => !visible(e)).map((e) => e.getAttribute('aria-label') || e.textContent.trim()),
        views: bar.querySelector('.view-select') ? [...bar.querySelector('.view-select').options].map((o) => o.text)
          : [...bar.querySelectorAll('.view-tabs button')].map((e) => e.textContent.trim()),
        more: !!bar.querySelector('.tools-more') };`);
    // The bar folds what does not fit once it has measured itself after the answer came.
    const bar = await eventually(async () => {
      const now = await inside();
      assert.deepEqual(now.out, [], `controls outside the bar: ${now.out.join(', ')}`);
      return now;
    }, { what: 'the answer\'s bar did not fit its controls' });
    assert.ok(bar.views.some((v) => v.startsWith('Headers')) && bar.views.includes('Timeline'), `the views: ${bar.views.join(', ')}`);
    const tools = bar.more
      ? (await (await $('.response-viewer .tools-more')).click(),
        await until(async () => (await driver.findElements(By.css('.response-tools-menu'))).length === 1, 'the tools menu did not open'),
        await driver.executeScript(`const m = document.querySelector('.response-tools-menu'); const r = m.getBoundingClientRect();
          return { inView: r.left >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight,
            names: [...m.querySelectorAll('button')].map((e) => e.getAttribute('aria-label') || e.textContent.trim()) };`))
      : { inView: true, names: await driver.executeScript(`return [...document.querySelectorAll('.response-viewer .response-tools button')].map((e) => e.getAttribute('aria-label') || e.textContent.trim())`) };
    assert.equal(tools.inView, true, 'the tools menu runs off the window');
    assert.ok(tools.names.some((n) => /Copy/.test(n)), `no Copy among ${tools.names.join(', ')}`);
    if (bar.more) {
      await (await $('.response-tools-menu [data-tool="copy"]')).click();
      await until(async () => (await text('.response-tools-menu'))?.includes('Copied'), 'Copy in the menu did nothing');
      await driver.actions().sendKeys(Key.ESCAPE).perform();
    }
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  });
  it('Ctrl+Tab and Ctrl+Shift+Tab go round the tabs, and the active tab shows its whole name', async () => {
    // Two stored requests open side by side, with a long name on the second.
    await driver.findElement(By.xpath('//div[contains(@class,"tree-row")][.//span[text()="List orders"]]')).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await typeUrl(`${base}/a/very/long/path/of/the/report/for/every/customer/order`);
    const active = () => driver.executeScript(`const t = document.querySelector('.tab.active .tab-title');
      return { label: t.textContent, cut: t.scrollWidth > t.clientWidth };`);
    const labels = () => driver.executeScript('return [...document.querySelectorAll(".tab .tab-title")].map((t) => t.textContent)');
    const all = await labels();
    assert.ok(all.length >= 2, all.join());
    const start = (await active()).label;
    const at = all.indexOf(start);
    const press = (shift) => (shift
      ? driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
      : driver.actions().keyDown(Key.CONTROL).sendKeys(Key.TAB).keyUp(Key.CONTROL).perform());
    await press(false);
    await until(async () => (await active()).label === all[(at + 1) % all.length], 'Ctrl+Tab did not go to the next tab');
    await press(true);
    await until(async () => (await active()).label === start, 'Ctrl+Shift+Tab did not go back');
    await eventually(async () => {
      const a = await active();
      assert.ok(!a.cut, `the active tab's label "${a.label}" is cut`);
    }, { what: 'the active label is cut' });
  });
});
