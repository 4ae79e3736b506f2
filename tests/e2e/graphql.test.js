// The GraphQL body editor in the real window against a GraphQL server (graphql-http) that this
// test starts on 127.0.0.1 and that wants a bearer token: the schema loads with the request's
// auth, completion offers its fields, a wrong field shows a problem, and a field added from the
// explorer gives a query that runs. Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { pageTools } from './webdriver.js';
import { start as startGraphql } from '../peers/graphql/server.mjs';

const TOKEN = 'e2e-token-7';

describe('GraphQL editor', needsApp, () => {
  let driver;
  let peer;
  const app = programHome('graphql');

  before(async () => {
    peer = await startGraphql({ token: TOKEN });
    ({ driver } = await app.start({
      collections: [{
        id: 'col-books', name: 'Books',
        requests: [{
          id: 'req-books', name: 'Shelf', method: 'POST', url: '{{api}}', params: [], headers: [],
          body: { type: 'graphql', query: '', variables: '', operationName: null },
          auth: { type: 'bearer', token: '{{token}}' },
        }],
      }],
      environments: [{ id: 'env-dev', name: 'dev', variables: [
        { key: 'api', value: peer.url, enabled: true }, { key: 'token', value: TOKEN, enabled: true },
      ] }],
      activeEnvironmentId: 'env-dev',
    }));
  });

  after(() => peer?.close());

  const { $, text, until, code } = pageTools(() => driver);
  const query = () => $('.gql-query .code-input');
  const menu = () => driver.executeScript(
    'return [...document.querySelectorAll(".assist-menu .var-menu-item .var-item-name")].map((e) => e.textContent)');
  const introspections = () => peer.received.filter((r) => r.body.includes('"operationName":"IntrospectionQuery"'));

  it('loads the schema with the request’s own auth', async () => {
    await (await driver.findElement(By.xpath('//div[contains(@class,"tree-row")][.//span[contains(@class,"row-name") and text()="Shelf"]]'))).click();
    await (await $('.request-tabs [data-tab="body"]')).click();
    await until(async () => (await text('.gql-explorer'))?.includes('Queries'), 'the schema did not load');
    const sent = introspections();
    assert.equal(sent.length, 1, 'one introspection');
    assert.equal(sent[0].method, 'POST');
    assert.equal(sent[0].headers.authorization, `Bearer ${TOKEN}`);
    assert.equal(sent[0].headers['content-type'], 'application/json');
    assert.match(await text('.gql-explorer-title'), /Schema\s*\d+ types/);
  });

  it('offers the fields of the schema while typing and shows a wrong field as a problem', async () => {
    const area = await query();
    await area.click();
    await area.sendKeys('{');
    await until(async () => (await menu()).length > 0, 'no completion after "{"');
    assert.deepEqual(await menu(), ['books', 'book', 'me', '__typename']);
    await area.sendKeys(Key.ESCAPE, ' booksy }');
    await until(async () => (await text('.gql-problems'))?.includes('Cannot query field "booksy" on type "Query"'), 'no problem shown');
    assert.match(await text('.gql-problems'), /^Line 1/);
  });

  it('adds a field from the explorer to a blank query, and the query runs', async () => {
    const area = await query();
    await area.click();
    await area.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await until(async () => (await text('.gql-explorer'))?.includes('Click + on a field to start a query with it.'), 'no blank-query hint');
    const add = await driver.findElement(By.xpath(
      '//div[contains(@class,"gql-field")][.//button[contains(@class,"gql-field-name") and normalize-space()="books"]]//button[@title="Add to the query"]'));
    await add.click();
    await until(async () => (await code('.gql-query')).startsWith('query Books {'), 'the field was not added');
    assert.equal(await code('.gql-query'), 'query Books {\n  books {\n    id\n    title\n    year\n  }\n}\n');
    await until(async () => (await driver.findElements(By.css('.gql-problem'))).length === 0, 'the added query has problems', 3000);
    await (await driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send"]'))).click();
    await until(async () => (await text('.meta-bar .chip.status')) === '200 OK', 'the query did not run');
    await until(async () => (await text('.fold-view'))?.includes('The Left Hand of Darkness'), 'no books in the answer');
    const last = peer.received.at(-1);
    assert.equal(last.headers.authorization, `Bearer ${TOKEN}`);
    assert.match(last.body, /"query":"query Books/);
  });

  it('keeps the variables editor in view and in reach at the default window size', async () => {
    assert.deepEqual(await driver.executeScript('return [window.innerWidth, window.innerHeight]'), [1280, 820]);
    // The variables editor's field: inside the request pane's visible box, and a click at its
    // middle lands on it, not on what lies over it.
    const place = () => driver.executeScript(`
      const field = document.querySelector('.gql-variables .code-editor');
      const pane = document.querySelector('.request-editor-pane');
      const f = field.getBoundingClientRect(), p = pane.getBoundingClientRect();
      const hit = document.elementFromPoint(f.left + f.width / 2, f.top + Math.min(f.height / 2, 20));
      return { top: Math.round(f.top), bottom: Math.round(f.bottom), height: Math.round(f.height), paneBottom: Math.round(p.bottom),
        reached: !!hit && field.closest('.gql-variables').contains(hit), hit: hit && hit.className };`);
    const shown = await place();
    assert.ok(shown.height >= 40 && shown.bottom <= shown.paneBottom && shown.reached, `the variables editor is clipped: ${JSON.stringify(shown)}`);
    const field = await $('.gql-variables .code-input');
    await field.click();
    await field.sendKeys('{"limit": 2}');
    await until(async () => (await code('.gql-variables')).includes('"limit": 2'), 'typing did not reach the variables');
  });
});
