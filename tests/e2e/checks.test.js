// Checks in the real window: a status check and a body extraction written in the request
// editor, a send to a server this test starts on 127.0.0.1, the "Tests 1/1" tab and the value
// landing in the active environment; then quick suggestions added and passing on the next
// send. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';

describe('checks', needsApp, () => {
  let driver;
  let base;
  const app = programHome('checks');

  before(async () => {
    ({ base } = await app.serve((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(JSON.stringify({ id: 'u-42', name: 'Ann' }));
    }));
    ({ driver } = await app.start({
      environments: [{ id: 'env-dev', name: 'dev', variables: [{ key: 'host', value: base, enabled: true }] }],
      activeEnvironmentId: 'env-dev',
      options: {},
    }));
  });

  const url = () => driver.findElement(By.css('input[aria-label="URL"]'));
  const retype = async (field, text) => {
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    if (text) await field.sendKeys(text);
  };
  const button = (scope, label) => driver.findElement(By.xpath(`//*[contains(@class,"${scope}")]//button[normalize-space()="${label}"]`));
  const testsTab = () => driver.executeScript('return document.querySelector(".view-tabs [data-view=tests]")?.innerText.trim() ?? null');
  const send = async () => (await button('url-bar', 'Send')).click();

  it('runs a status check and stores an extracted value in the active environment', async () => {
    await retype(await url(), '{{host}}/user');
    await driver.findElement(By.css('.request-tabs [data-tab="tests"]')).click();
    await (await button('checks-editor', 'Status check')).click();
    await driver.findElement(By.css('.request-tabs [data-tab="vars"]')).click();
    await (await button('checks-editor', 'Add variable')).click();
    await driver.findElement(By.css('.checks-editor input[aria-label="Variable"]')).sendKeys('userId');
    await retype(await driver.findElement(By.css('.checks-editor input[aria-label="Path"]')), '$.id');
    const labels = await driver.executeScript('return [...document.querySelectorAll(".request-tabs [role=tab]")].map((t) => t.innerText.trim())');
    assert.deepEqual(labels.slice(4, 6), ['Vars (1)', 'Tests (1)']);

    await send();
    await driver.wait(async () => (await testsTab()) === 'Tests 1/1', 30000, 'no "Tests 1/1" after the send');

    // The active environment now offers the value: type a reference and read the completion.
    const field = await url();
    await retype(field, '{{user');
    const item = By.css('.var-menu [role="option"]');
    await driver.wait(async () => (await driver.findElements(item)).length > 0, 30000, 'no completion menu');
    const shown = await driver.executeScript(
      'return [...document.querySelectorAll(".var-menu [role=option]")].map((o) => [o.querySelector(".var-item-name").innerText, o.querySelector(".var-item-detail").innerText, o.querySelector(".var-item-badge").innerText])');
    assert.deepEqual(shown[0], ['userId', 'u-42', 'dev']);
    await field.sendKeys(Key.ESCAPE);
    await retype(field, '{{host}}/user');
  });

  it('adds quick suggestions that pass on the next send', async () => {
    await driver.findElement(By.css('button[title="Suggest tests for this response (AI or quick rules)"]')).click();
    await (await driver.wait(async () => {
      const found = await driver.findElements(By.xpath('//div[contains(@class,"test-ideas")]//button[normalize-space()="Quick suggestions"]'));
      return found[0] ?? false;
    }, 30000, 'no "Quick suggestions" button')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.idea-row'))).length > 0, 30000, 'no suggestions');
    // The status check is on the request already: shown, not ticked.
    const rows = await driver.executeScript(
      'return [...document.querySelectorAll(".idea-row")].map((r) => [r.querySelector(".mono").innerText, r.querySelector("input").checked, r.querySelector("input").disabled])');
    assert.deepEqual(rows[0], ['status == 200', false, true]);
    assert.ok(rows.slice(1).every(([, checked]) => checked), `unticked rows: ${JSON.stringify(rows)}`);
    const add = await driver.findElement(By.xpath('//div[contains(@class,"ideas-foot")]//button'));
    assert.equal(await add.getText(), `Add ${rows.length - 2} tests + 1 variable`);
    await add.click();
    await driver.wait(async () => (await driver.findElement(By.css('.ideas-foot .muted-line')).getText()).startsWith('Added'), 30000, 'no notice');

    await send();
    const total = rows.length - 1;
    await driver.wait(async () => (await testsTab()) === `Tests ${total}/${total}`, 30000, `no "Tests ${total}/${total}" after the second send`);
  });
});
