// The request editor in the real window: typing a URL, the mode switches it causes, and
// completing a variable of the environment stored in workspace.json. Runs only when
// MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually } from './webdriver.js';

describe('request editor', needsApp, () => {
  let driver;
  const app = programHome('editor');

  before(async () => {
    ({ driver } = await app.start({
      environments: [{
        id: 'env-dev',
        name: 'dev',
        variables: [
          { key: 'baseUrl', value: 'https://api.test', enabled: true },
          { key: 'basePath', value: '/v2', enabled: true },
          { key: 'token', value: 'abc', enabled: true },
        ],
      }],
      activeEnvironmentId: 'env-dev',
      options: {},
    }));
  });

  const url = () => driver.findElement(By.css('input[aria-label="URL"]'));
  // Read in one script: the tab buttons are replaced when the mode changes.
  const labels = () => driver.executeScript('return [...document.querySelectorAll(".request-tabs [role=tab]")].map((t) => t.innerText.trim())');
  const retype = async (text) => {
    const field = await url();
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await field.sendKeys(text);
  };
  const buttonShown = async (label) => (await driver.findElements(By.xpath(`//div[contains(@class,"url-bar")]//button[normalize-space()="${label}"]`))).length > 0;

  it('shows a typed query as rows of the Params tab', async () => {
    await retype('https://api.test/items?page=2&sort=name');
    await driver.wait(async () => (await labels())[0] === 'Params (2)', 30000, 'the Params tab did not count the query');
    await driver.findElement(By.css('.request-tabs [data-tab="params"]')).click();
    const keys = await Promise.all((await driver.findElements(By.css('.kv-row:not(.trailing) input.kv-key'))).map((k) => k.getAttribute('value')));
    const values = await Promise.all((await driver.findElements(By.css('.kv-row:not(.trailing) input.kv-value'))).map((k) => k.getAttribute('value')));
    assert.deepEqual([keys, values], [['page', 'sort'], ['2', 'name']]);
  });

  it('reads "+" one way: a space typed in the URL, a plus typed in the Params table', async () => {
    await retype('https://api.test/items?q=a+b&p=1%2B1');
    await driver.wait(async () => (await labels())[0] === 'Params (2)', 30000, 'the Params tab did not count the query');
    await driver.findElement(By.css('.request-tabs [data-tab="params"]')).click();
    const values = async () => Promise.all((await driver.findElements(By.css('.kv-row:not(.trailing) input.kv-value'))).map((k) => k.getAttribute('value')));
    await driver.wait(async () => (await values()).join('|') === 'a b|1+1', 30000, `the values read ${(await values()).join('|')}`);
    const first = async () => (await driver.findElements(By.css('.kv-row:not(.trailing) input.kv-value')))[0];
    await (await first()).click();
    await (await first()).sendKeys(Key.END, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE);
    await driver.wait(async () => (await values())[0] === '', 30000, 'the value was not cleared');
    await (await first()).sendKeys('c++');
    const want = 'https://api.test/items?q=c%2B%2B&p=1%2B1';
    const shown = async () => (await url()).getAttribute('value');
    await driver.wait(async () => (await shown()) === want, 30000, 'the URL did not show the plus as %2B').catch(async (e) => { throw new Error(`${e.message}: ${await shown()} | ${(await values()).join('|')}`); });
  });

  it('switches to WebSocket mode on wss:// and to gRPC mode on grpcs://', async () => {
    await retype('wss://echo.test/socket');
    await driver.wait(async () => (await labels()).join() === 'Message,Params,Headers,Auth,Docs', 30000, 'no WebSocket tabs');
    assert.equal(await buttonShown('Connect'), true);
    await retype('grpcs://api.test:443');
    await driver.wait(async () => (await labels()).join() === 'Message,Schema,Metadata,Auth,Vars,Tests,Docs', 30000, 'no gRPC tabs');
    assert.equal(await buttonShown('Invoke'), true);
    // Back to HTTP through the method list.
    const method = await driver.findElement(By.css('select[aria-label="Method"]'));
    // Typing on the focused list picks the entry, as it does for a person.
    await method.sendKeys('GET');
    await driver.wait(async () => buttonShown('Send'), 30000, 'the method list did not return to HTTP');
  });

  it('completes {{ from the environment stored in workspace.json', async () => {
    await retype('{{ba');
    const menu = By.css('.var-menu [role="option"] .var-item-name');
    await driver.wait(async () => (await driver.findElements(menu)).length === 2, 30000, 'no completion menu');
    const names = await Promise.all((await driver.findElements(menu)).map((n) => n.getText()));
    assert.deepEqual(names, ['basePath', 'baseUrl']);
    await (await url()).sendKeys(Key.ARROW_DOWN, Key.ENTER, '/items');
    await driver.wait(async () => (await (await url()).getAttribute('value')) === '{{baseUrl}}/items', 30000, 'the name was not accepted');
    // The menu goes and the accepted reference is coloured as defined.
    await eventually(async () => {
      assert.equal((await driver.findElements(menu)).length, 0);
      const token = await driver.findElement(By.css('.url-bar .var-tok'));
      assert.equal(await token.getText(), '{{baseUrl}}');
      assert.match(await token.getAttribute('class'), /\bvar-ok\b/);
    }, { what: 'the accepted reference is not shown as defined' });
  });
});
