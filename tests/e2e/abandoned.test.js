// Work the user leaves stops in the core, in the real program: a comparison with another
// environment whose answer is slow is cancelled with the Cancel button, and the server sees its
// connection close. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { pageTools } from './webdriver.js';

describe('abandoned work', needsApp, () => {
  let driver;
  let base;
  const app = programHome('abandoned');
  const seen = [];
  let slowClosed = 0;

  before(async () => {
    ({ base } = await app.serve((req, res) => {
      const url = new URL(req.url, 'http://x');
      seen.push(url.pathname);
      if (url.pathname === '/slow') {
        // The head and a first piece, then nothing: only the client can end it.
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.write('first ');
        req.socket.on('close', () => { slowClosed += 1; });
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ path: url.pathname }));
    }));
    ({ driver } = await app.start({
      environments: [
        { id: 'env-dev', name: 'dev', variables: [{ key: 'where', value: 'quick', enabled: true }] },
        { id: 'env-stage', name: 'stage', variables: [{ key: 'where', value: 'slow', enabled: true }] },
      ],
      activeEnvironmentId: 'env-dev',
    }));
  });

  const { $, text, until, typeUrl } = pageTools(() => driver);
  const sendButton = () => driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send" or normalize-space()="Cancel"]'));

  it('a cancelled comparison closes its connection to the server', async () => {
    await typeUrl(`${base}/{{where}}`);
    await (await sendButton()).click();
    await until(async () => (await text('.meta-bar .chip.status')) === '200 OK', 'the first send did not answer');
    const select = await $('select.compare-select');
    await select.sendKeys('stage');
    await until(() => seen.includes('/slow'), 'the comparison did not reach the server');
    await until(async () => (await (await sendButton()).getText()) === 'Cancel', 'the tab does not show the comparison under way');
    await (await sendButton()).click();
    await until(async () => (await (await sendButton()).getText()) === 'Send', 'Cancel did not end the comparison');
    await until(() => slowClosed === 1, 'the cancelled comparison left its connection open', 10000);
    assert.equal(slowClosed, 1);
  });
});
