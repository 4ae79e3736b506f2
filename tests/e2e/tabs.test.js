// Tabs and saving in the real program: open, rename, duplicate and close tabs; save a request
// into a new collection, restart, and find it again. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually } from './webdriver.js';

describe('tabs and saving', needsApp, () => {
  let driver;
  const app = programHome('tabs', { dialogs: true });
  const { env } = app;
  const invoke = (cmd, args) => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__MOLVEK__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v ?? null }), (e) => done({ err: e }));`,
    cmd, args);

  const start = async () => {
    ({ driver } = await app.launch());
    await driver.wait(async () => (await driver.findElements(By.css('.tab-bar .tab'))).length > 0, 20000, 'no tab bar');
  };
  // The labels as rendered (innerText follows the style sheet); WebKitWebDriver's element text
  // leaves out text that an ellipsis may clip, which every tab title may be.
  const labels = () => driver.executeScript('return [...document.querySelectorAll(".tab-bar .tab .tab-title")].map((e) => e.innerText)');
  const until = (fn, what) => driver.wait(fn, 30000, what);
  const tabs = () => driver.findElements(By.css('.tab-bar .tab'));
  const active = () => driver.findElement(By.css('.tab-bar .tab.active'));
  // What an action opens (a field, a menu, a dialog), once it is drawn.
  const shown = (css, what) => until(async () => (await driver.findElements(By.css(css)))[0], what);

  before(start);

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
    const naming = await shown('.tab-bar input[placeholder="Tab name"]', 'no field for the tab\'s name');
    // The field starts with its text selected: typing replaces it. Lower case only: under Xvfb
    // the driver's shifted keys do not always arrive.
    await naming.sendKeys('order 42', Key.ENTER);
    await until(async () => (await labels())[1] === 'order 42', 'the rename did not take');
    assert.match(await (await active()).getAttribute('class'), /\bdirty\b/);

    await driver.actions().contextClick(await active()).perform();
    const menu = await shown('.tab-menu', 'no tab menu');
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
    // The duplicate holds edits: the question comes first.
    const ask = await shown('.close-confirm .modal', 'closing did not ask');
    assert.match(await ask.getText(), /Save the changes to "order 42" before closing\?/);
    await ask.findElement(By.xpath('.//button[text()="Don\'t save"]')).click();
    await until(async () => (await tabs()).length === 1, 'close other tabs left more than one');
  });

  it('saves into a new collection that a restart finds again', async () => {
    await driver.findElement(By.css('button[title="Save (Ctrl/⌘+S)"]')).click();
    const dialog = await shown('.modal.save-dialog', 'no save dialog');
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

    await app.session.stop();
    await start();
    await driver.findElement(By.css('button[title="Save (Ctrl/⌘+S)"]')).click();
    const again = await shown('.modal.save-dialog', 'no save dialog after the restart');
    await eventually(async () => {
      const choice = await again.findElement(By.xpath('.//label[span[text()="Collection"]]//select'));
      const options = await choice.findElements(By.css('option'));
      assert.deepEqual(await Promise.all(options.map((o) => o.getText())), ['shop api', '+ New collection…']);
    }, { what: 'the save dialog does not offer the collection' });
    await again.findElement(By.css('button[title="Close (Esc)"]')).click();
    await until(async () => (await driver.findElements(By.css('.modal'))).length === 0, 'the dialog did not close');
  });

  it('asks before a stored request with edits closes: Escape keeps it, Enter saves it', async () => {
    await driver.findElement(By.css('.request-row')).click();
    await until(async () => (await labels()).join() === 'order 42', 'the stored request did not open');
    const url = await driver.findElement(By.css('[aria-label="URL"]'));
    await url.click();
    await url.sendKeys(Key.END, '/items');
    await until(async () => /\bdirty\b/.test(await (await active()).getAttribute('class')), 'the edit did not make the tab dirty');
    const closeKeys = () => driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
    await closeKeys();
    const ask = await shown('.close-confirm .modal', 'Ctrl+W did not ask');
    assert.deepEqual(await Promise.all((await ask.findElements(By.css('.modal-footer button'))).map((b) => b.getText())),
      ["Don't save", 'Cancel', 'Save']);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => (await driver.findElements(By.css('.close-confirm'))).length === 0, 'Escape did not cancel');
    assert.deepEqual(await labels(), ['order 42']);

    await closeKeys();
    await shown('.close-confirm .modal', 'the second Ctrl+W did not ask');
    // Enter answers the dialog once it holds the focus, as a person sees it.
    await until(() => driver.executeScript('return !!document.activeElement?.closest(".close-confirm")'), 'the question did not take the focus');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await until(async () => (await labels()).join() === 'Untitled request', 'Enter did not save and close');
    // The saved edit is what the collection opens again.
    await driver.findElement(By.css('.request-row')).click();
    await until(async () => (await driver.findElement(By.css('[aria-label="URL"]')).getAttribute('value')).endsWith('/orders/42/items'),
      'the edit was not saved');
  });

  it('keeps many tabs readable at the minimum window size: the bar scrolls and shows the active tab', async () => {
    await driver.manage().window().setRect({ width: 900, height: 560 });
    await until(async () => (await driver.executeScript('return window.innerWidth')) <= 900, 'the window did not shrink');
    const newTab = () => driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    while ((await tabs()).length < 12) await newTab();
    const geometry = () => driver.executeScript(`
      const bar = document.querySelector('.tab-bar').getBoundingClientRect();
      const rect = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width }; };
      return {
        bar: { left: bar.left, right: bar.right },
        scrolls: document.querySelector('.tab-bar').scrollWidth > document.querySelector('.tab-bar').clientWidth,
        tabs: [...document.querySelectorAll('.tab-bar .tab')].map((t) => ({
          tab: rect(t), badge: rect(t.querySelector('.badge')), title: rect(t.querySelector('.tab-title')), active: t.classList.contains('active'),
        })),
        add: rect(document.querySelector('.add-tab')),
        row: rect(document.querySelector('.tab-row')),
      };`);
    await until(async () => {
      const g = await geometry();
      const active = g.tabs.find((t) => t.active);
      return active && active.tab.left >= g.bar.left - 1 && active.tab.right <= g.bar.right + 1;
    }, 'the active tab is not in view');
    const g = await geometry();
    assert.equal(g.tabs.length, 12);
    assert.ok(g.scrolls, 'the tab bar does not scroll');
    for (const t of g.tabs) {
      assert.ok(t.tab.width >= 120, `a tab is ${t.tab.width} px wide`);
      assert.ok(t.badge.right <= t.title.left + 0.5, 'the method badge overlaps the name');
    }
    // The "+" stands beside the scrolling strip, inside the tab row.
    assert.ok(g.add.right <= g.row.right + 1 && g.add.left >= g.bar.right, 'the new-tab button is out of view or over the tabs');
    // Ctrl+T puts the keyboard in the new tab's URL field.
    await driver.executeScript('document.activeElement?.blur()');
    await newTab();
    await until(async () => (await tabs()).length === 13, 'Ctrl+T opened no tab');
    await until(async () => driver.executeScript('return document.activeElement?.getAttribute("aria-label") === "URL"'), 'the URL field has no focus');
    // The request keeps a usable URL field, its controls and a body of several lines.
    await (await driver.findElement(By.css('.request-tabs [data-tab="body"]'))).click();
    await (await driver.findElement(By.xpath('//label[contains(@class,"body-type")][normalize-space()="JSON"]'))).click();
    await driver.wait(async () => (await driver.findElements(By.css('.request-pane .cm-content'))).length > 0, 10000, 'no body editor');
    const room = await driver.executeScript(`
      const rect = (el) => el.getBoundingClientRect();
      const editor = rect(document.querySelector('.request-pane .cm-scroller'));
      const line = parseFloat(getComputedStyle(document.querySelector('.request-pane .cm-content')).lineHeight) || 18;
      return {
        url: rect(document.querySelector('[aria-label="URL"]')).width,
        controls: [...document.querySelectorAll('.url-bar button')].map((b) => ({ text: b.innerText, right: rect(b).right })),
        width: window.innerWidth,
        lines: Math.floor(editor.height / line),
        response: rect(document.querySelector('.response')).height,
      };`);
    assert.ok(room.url >= 300, `the URL field is ${room.url} px wide`);
    for (const c of room.controls) assert.ok(c.right <= room.width, `${c.text} is cut at the window's edge`);
    assert.ok(room.lines >= 6, `the body shows ${room.lines} lines`);
    assert.ok(room.response >= 150, `the response keeps ${room.response} px`);
    await driver.manage().window().setRect({ width: 1280, height: 820 });
    await until(async () => (await driver.executeScript('return window.innerWidth')) > 900, 'the window did not grow');
    // The start panel's last quick action can be reached and is drawn whole.
    const reach = await driver.executeScript(`
      const panel = document.querySelector('.start-panel');
      const actions = panel.querySelectorAll('.start-action');
      const last = actions[actions.length - 1];
      last.scrollIntoView({ block: 'nearest' });
      const p = panel.getBoundingClientRect(), a = last.getBoundingClientRect();
      const scrolls = ['auto', 'scroll'].includes(getComputedStyle(panel).overflowY);
      const fits = panel.scrollHeight <= panel.clientHeight + 1;
      return { inside: a.top >= p.top - 1 && a.bottom <= p.bottom + 1, reachable: fits || scrolls, text: last.innerText };`);
    assert.ok(reach.inside && reach.reachable, `the quick action ${reach.text} is cut`);
  });

  it('opens the environment menu under its button', async () => {
    const trigger = await driver.findElement(By.css('.env-trigger'));
    await trigger.click();
    await shown('.env-menu', 'no environment menu');
    const [button, menu] = await driver.executeScript(`
      const r = (el) => { const b = el.getBoundingClientRect(); return { left: b.left, right: b.right, top: b.top, bottom: b.bottom }; };
      return [r(document.querySelector('.env-trigger')), r(document.querySelector('.env-menu'))];`);
    assert.ok(Math.abs(menu.right - button.right) <= 2, `menu right ${menu.right}, button right ${button.right}`);
    assert.ok(menu.top >= button.bottom && menu.top <= button.bottom + 12, `menu top ${menu.top}, button bottom ${button.bottom}`);
    await trigger.click();
  });

  it('answers native dialogs from the test script and records what they asked', async () => {
    app.dialogs.answer(['/data/a.json'], '/out/x.http', true);
    assert.deepEqual(await invoke('dialog_open', { title: 'Import', filters: [{ name: 'JSON', extensions: ['json'] }] }),
      { ok: '/data/a.json' });
    assert.deepEqual(await invoke('dialog_save', { title: 'Export', defaultPath: '/out/x.http' }), { ok: '/out/x.http' });
    assert.deepEqual(await invoke('dialog_message', { title: 'Delete', message: 'Delete “Shop”?', buttons: 'yesNo' }), { ok: true });
    // The script is used up: the next dialog cancels instead of waiting for a person.
    assert.deepEqual(await invoke('dialog_open', { title: 'Folder', directory: true }), { ok: null });
    const asked = app.dialogs.asked();
    assert.deepEqual(asked.map((q) => [q.kind, q.title]), [['open', 'Import'], ['save', 'Export'], ['message', 'Delete'], ['folder', 'Folder']]);
    assert.deepEqual(asked[0].filters, [{ name: 'JSON', patterns: ['*.json'] }]);
    assert.equal(asked[2].message, 'Delete “Shop”?');
    assert.equal(asked[2].buttons, 'yesNo');
  });
});
