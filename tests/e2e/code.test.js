// The JSON body in the real window: typed, beautified, folded and shown full screen, as a
// person does it. Runs only when MOLVEK_E2E_APP names the application binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { codeText, eventually } from './webdriver.js';

describe('JSON body: fold and full screen', needsApp, () => {
  let driver;
  const app = programHome('code');

  const $ = (css) => driver.findElement(By.css(css));
  const visibleRows = () => driver.executeScript(
    'return [...document.querySelectorAll(".request-body-frame .fold-row .fold-text")].map((t) => t.textContent)');
  const fullScreen = () => driver.executeScript(
    `const f = document.querySelector('.request-body-frame');
     if (!f) return null;
     const r = f.getBoundingClientRect();
     return { full: f.classList.contains('fullscreen'), covers: r.left === 0 && r.top === 0 &&
       r.width === window.innerWidth && r.height === window.innerHeight };`);
  const until = (what, check) => driver.wait(check, 30000, what);

  before(async () => {
    ({ driver } = await app.launch());
    await until('the request editor did not show', async () =>
      driver.executeScript('return !!document.querySelector(\'[role="tab"][data-tab="body"]\')'));
  });

  it('beautifies a typed body, folds it, and maximises it with "z" until Escape', async () => {
    await $('[role="tab"][data-tab="body"]').click();
    const json = (await driver.findElements(By.xpath('//label[contains(@class, "body-type")][normalize-space()="JSON"]')))[0];
    await json.click();
    const editor = By.css('.request-body-frame .code-input');
    await until('the JSON body has no code editor', async () => (await driver.findElements(editor)).length === 1);
    const area = await driver.findElement(editor);
    await area.sendKeys('{"list": [{"a": 1}, {"b": "<img src=x onerror=alert(1)>"}]}');
    await driver.findElement(By.xpath('//button[normalize-space()="Beautify"]')).click();
    await until('Beautify did not re-indent the body', async () => (await codeText(driver, '.request-body-frame')).split('\n').length === 10);
    // The editor shows the key as a classed span, the markup as text.
    assert.equal(await driver.executeScript(
      'return document.querySelector(".request-body-frame .code-input .j-key")?.textContent'), '"list"');
    assert.equal(await driver.executeScript('return document.querySelectorAll(".request-body-frame img").length'), 0);

    // The fold tools follow the text once typing pauses.
    const collapseAll = By.css('.request-body-frame [title="Collapse all"]');
    await until('no fold tools for the body', async () => (await driver.findElements(collapseAll)).length === 1);
    await driver.findElement(collapseAll).click();
    await until('Collapse all did not fold the body', async () => (await visibleRows()).length === 1);
    assert.deepEqual(await visibleRows(), ['{…}1 key']);
    await $('.request-body-frame [data-line="0"] .fold-toggle').click();
    await until('the outer object did not open', async () => (await visibleRows()).length === 3);
    assert.deepEqual(await visibleRows(), ['{', '"list": […]2 items', '}']);
    await $('.request-body-frame [data-line="1"] [title="Expand (2 items)"]').click();
    await until('the list did not open', async () => (await visibleRows()).length === 6);
    assert.deepEqual(await visibleRows(), ['{', '"list": [', '{…},1 key', '{…}1 key', ']', '}']);

    // The focus is on a button, not in a field: "z" maximises the frame pressed last.
    assert.deepEqual(await fullScreen(), { full: false, covers: false });
    await driver.actions().sendKeys('z').perform();
    await until('"z" did not maximise the body', async () => (await fullScreen()).full);
    await eventually(async () => assert.deepEqual(await fullScreen(), { full: true, covers: true }), { what: 'the body does not cover the window' });
    assert.equal(await driver.executeScript(
      'return document.querySelector(".request-body-frame .body-frame-title")?.textContent'), 'Request body');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until('Escape did not leave full screen', async () => !(await fullScreen()).full);
  });
});
