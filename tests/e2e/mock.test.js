// The mock server from the real window: a response saved as an example, a second example from a
// template, the mock started from the collection menu and called with curl, the hit in the
// dialog, rounds of idle connections timing out together, the served example switched live,
// called again, and stopped. Runs only when
// MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import net from 'node:net';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, reservedPort, pageTools } from './webdriver.js';

const run = promisify(execFile);

/** curl's status line and body of one call, without a proxy. */
async function curl(url) {
  const { stdout } = await run('curl', ['-s', '--noproxy', '*', '--max-time', '10', '-w', '\n%{http_code}', url]);
  const cut = stdout.lastIndexOf('\n');
  return { body: stdout.slice(0, cut), status: Number(stdout.slice(cut + 1)) };
}

describe('mock server', needsApp, () => {
  let driver;
  let mockPort;
  const app = programHome('mock');

  before(async () => {
    const { base } = await app.serve((req, res) => {
      res.writeHead(200, { 'content-type': 'application/json', 'x-request-id': 'abc' });
      res.end(JSON.stringify({ id: 42, name: 'Ann' }));
    });
    mockPort = await reservedPort();
    ({ driver } = await app.start({
      collections: [{
        id: 'shop', name: 'Shop',
        requests: [{ id: 'user', name: 'User', method: 'GET', url: `${base}/users/42` }],
      }],
    }));
  });

  const { $, text, until, row } = pageTools(() => driver);
  const button = (label) => driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`));
  const exampleNames = () => driver.executeScript(`return [...document.querySelectorAll('.example-row-label')].map((e) => e.textContent)`);

  it('saves the response as an example and adds a 404 from a template', async () => {
    await (await row('User')).click();
    await (await driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send"]'))).click();
    await until(async () => (await text('.meta-bar .chip.status'))?.startsWith('200'), 'no response');
    await (await button('Save as example')).click();
    await until(async () => (await exampleNames()).join() === 'OK', 'the example did not open in the Examples tab');
    assert.match(await text('.request-tab.active'), /^Examples \(1\)/);
    await (await driver.findElement(By.xpath('//div[contains(@class,"example-tabs")]//button[starts-with(normalize-space(),"Headers")]'))).click();
    assert.equal(await driver.executeScript(`return [...document.querySelectorAll('.example-pane input:not([type="checkbox"])')].map((i) => i.value).filter(Boolean).join()`),
      'content-type,application/json');
    await (await $('.examples-list [data-action="templates"]')).click();
    await (await driver.findElement(By.xpath('//button[@role="menuitem"][contains(.,"Unknown id")]'))).click();
    await until(async () => (await exampleNames()).join() === 'OK,Not Found', 'no 404 example');
    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, 's'));
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row .example-dots .dot'))).length === 2, 'the examples were not saved');
  });

  it('starts the mock, sees the curl call, switches the example live and stops', async () => {
    await driver.actions().contextClick(await row('Shop')).perform();
    await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Mock server…"]]')).click();
    await until(async () => (await text('.mock-footer'))?.includes('(1 routes, 2 examples)'), 'the dialog shows no preview');
    const portField = await $('input[aria-label="Port"]');
    // As a person does: select what is there, delete it, and type the port after a pause longer
    // than the dialog's one-second poll of the server's state. A redraw of the field with the
    // dialog's fallback once put 4010 back, and the typed port ended as 4010 and its last digit.
    await portField.click();
    await portField.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await driver.actions().pause(1500).perform();
    await portField.sendKeys(String(mockPort), Key.TAB);
    // The field as it stays past the next poll, not as it reads right after the typing.
    await eventually(async () => assert.equal(await portField.getAttribute('value'), String(mockPort)),
      { stays: 1500, what: 'the typed port did not stay' });
    await (await $('[data-action="start"]')).click();
    const url = `http://127.0.0.1:${mockPort}`;
    await until(async () => (await text('.mock-footer'))?.startsWith(`● Running at ${url}`), 'the mock did not start', 15000)
      .catch(async (e) => assert.fail(`${e.message} (port ${mockPort}): ${await text('.mock-footer')}`));

    const first = await curl(`${url}/users/42`);
    assert.equal(first.status, 200);
    assert.deepEqual(JSON.parse(first.body), { id: 42, name: 'Ann' });
    await until(async () => (await text('.mock-hit'))?.includes('/users/42'), 'the hit did not show');
    assert.match(await text('.mock-hit'), /GET[\s\S]*\/users\/42[\s\S]*200[\s\S]*OK/);

    // Ten rounds of 250 idle connections, a second apart, that the server times out (or sheds)
    // together: this once crashed the whole program. It must still answer, and the window too.
    const idle = [];
    for (let round = 0; round < 10; round++) {
      for (let i = 0; i < 250; i++) {
        idle.push(new Promise((resolve) => {
          const socket = net.connect(mockPort, '127.0.0.1');
          socket.on('error', () => resolve());
          socket.on('close', () => resolve());
          socket.resume();
        }));
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    await Promise.all(idle);
    assert.equal((await curl(`${url}/users/42`)).status, 200);
    await until(async () => (await driver.findElements(By.css('.mock-hit'))).length === 2, 'the call after the idle rounds did not show', 15000);

    const notFound = await driver.findElement(By.xpath('//div[contains(@class,"mock-route")]//button[contains(@class,"example-chip")][contains(.,"Not Found")]'));
    await notFound.click();
    await until(async () => (await notFound.getAttribute('class')).includes('selected'), 'the chip was not selected');
    // The chip shows the choice as it is made; the server serves it once the core has it.
    const second = await eventually(async () => {
      const answer = await curl(`${url}/users/42`);
      assert.equal(answer.status, 404);
      return answer;
    }, { what: 'the server did not switch to the chosen example' });
    assert.equal(JSON.parse(second.body).message, 'No item with id {{id}}');
    await until(async () => (await driver.executeScript(`return [...document.querySelectorAll('.mock-hit')].map((h) => h.innerText)`))
      .some((h) => /\b404\b/.test(h)), 'the 404 hit did not show');

    await (await $('[data-action="stop"]')).click();
    await until(async () => (await text('.mock-footer'))?.startsWith('Answers with the examples'), 'the mock did not stop');
    await assert.rejects(run('curl', ['-s', '--noproxy', '*', '--max-time', '5', `${url}/users/42`]));
  });
});
