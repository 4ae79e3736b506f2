// The response table and the console in the real window, against a server this test starts on
// 127.0.0.1: a redirect chain read in the console, and a table cell made into a test that
// passes on the next send. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools } from './webdriver.js';

describe('response table and console', needsApp, () => {
  let driver;
  let base;
  const app = programHome('table');
  const users = [
    { id: 1, name: 'Ada', "it's": { 'a.b': 'dotted' } },
    { id: 2, name: 'Grace', "it's": { 'a.b': 'quoted' } },
  ];

  before(async () => {
    ({ base } = await app.serve((req, res) => {
      const url = new URL(req.url, 'http://x');
      const hops = url.pathname.match(/^\/hop\/(\d+)$/);
      if (hops) {
        const n = Number(hops[1]);
        res.writeHead(302, { location: n > 1 ? `/hop/${n - 1}` : '/landed' });
        return res.end();
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(url.pathname === '/users' ? JSON.stringify({ users }) : '{"landed":true}');
    }));
    ({ driver } = await app.start({ options: { proxy: { mode: 'none' }, followRedirects: true } }));
  });

  const { $, text, until } = pageTools(() => driver);
  const texts = (css) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)', css);
  const send = async (url) => {
    const field = await $('input[aria-label="URL"]');
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await field.sendKeys(url);
    await until(async () => (await driver.executeScript('return document.querySelector(\'input[aria-label="URL"]\').value')) === url,
      'the URL did not take');
    await (await sendButton()).click();
  };
  const sendButton = () => driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send"]'));
  const status = () => text('.meta-bar .chip.status');

  it('shows every hop of a redirect chain in the console', async () => {
    await send(`${base}/hop/3`);
    await until(async () => (await status()) === '200 OK', 'the chain did not end in 200 OK');
    // No console yet: Ctrl+Alt+C opens it, the button in the top bar closes it.
    assert.equal((await driver.findElements(By.css('section.console'))).length, 0);
    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ALT, 'c'));
    await until(async () => (await texts('.console-row .console-url'))[0] === `${base}/landed`, 'the console lists no exchange');
    assert.equal(await text('.console-count'), '1 request');
    assert.equal(await text('.console-row .console-status'), '200');
    // The newest entry is selected: its hops show, the redirects first.
    await eventually(async () => assert.deepEqual(await driver.executeScript(
      'return [...document.querySelectorAll(".console-details .net-hop")].map((r) => r.querySelector(".net-status").textContent + " " + r.querySelector(".net-path").title)',
    ), [`302 ${base}/hop/3`, `302 ${base}/hop/2`, `302 ${base}/hop/1`, `200 ${base}/landed`]), { what: 'the console does not show the hops' });
    const toggle = await $('.topbar .console-toggle');
    assert.match(await toggle.getAttribute('class'), /\bon\b/);
    await toggle.click();
    await until(async () => (await driver.findElements(By.css('section.console'))).length === 0, 'the toggle did not close the console');
  });

  it('keeps the view area at the pane\'s size, its full screen over the window and its menu at its button', async () => {
    await send(`${base}/users`);
    await until(async () => (await status()) === '200 OK', 'the send did not answer 200');
    // The view area fills the pane below the meta bar, whatever view it holds.
    const fills = () => driver.executeScript(`const pane = document.querySelector('.response').getBoundingClientRect();
      const area = document.querySelector('.response-body').getBoundingClientRect();
      const bar = document.querySelector('.response-viewer > .meta-bar').getBoundingClientRect();
      return area.height > 100 && area.top === bar.bottom && area.bottom === pane.bottom && area.width === pane.width;`);
    await until(async () => (await texts('.response-body .body-frame:not(.hidden) .fold-row')).length > 0, 'the Pretty view shows no rows');
    assert.equal(await fills(), true, 'the Pretty view does not fill the pane');
    await (await $('.response-body .body-frame:not(.hidden) .body-frame-full')).click();
    const covers = () => driver.executeScript(`const f = document.querySelector('.response-body .body-frame.fullscreen');
      if (!f) return false;
      const r = f.getBoundingClientRect();
      return r.left === 0 && r.top === 0 && r.width === window.innerWidth && r.height === window.innerHeight;`);
    await until(covers, 'the full-screen response body does not cover the window');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => (await driver.findElements(By.css('.response-body .body-frame.fullscreen'))).length === 0, 'Escape did not leave full screen');
    assert.equal(await fills(), true, 'the Pretty view does not fill the pane after full screen');

    await (await $('.view-tabs [data-view="table"]')).click();
    await until(async () => (await texts('.rt-table tbody tr.rt-row')).length === 2, 'the table shows no rows');
    assert.equal(await fills(), true, 'the Table view does not fill the pane');
    await (await $('.rt-columns > button')).click();
    await until(async () => (await driver.findElements(By.css('.rt-menu'))).length === 1, 'the columns menu did not open');
    const placed = await driver.executeScript(`const b = document.querySelector('.rt-columns > button').getBoundingClientRect();
      const m = document.querySelector('.rt-menu').getBoundingClientRect();
      const top = document.elementFromPoint(m.left + m.width / 2, m.top + 10);
      return { below: m.top >= b.bottom && m.top - b.bottom < 16, right: Math.abs(m.right - b.right) < 2, onTop: !!top?.closest('.rt-menu') };`);
    assert.deepEqual(placed, { below: true, right: true, onTop: true });
    await (await $('.rt-columns > button')).click();
    await until(async () => (await driver.findElements(By.css('.rt-menu'))).length === 0, 'the columns menu did not close');
  });

  it('turns a table cell into a test that passes on the next send', async () => {
    await send(`${base}/users`);
    await until(async () => (await text('.view-tabs'))?.includes('Table'), 'no Table view offered');
    await (await $('.view-tabs [data-view="table"]')).click();
    await until(async () => (await texts('.rt-table tbody tr.rt-row')).length === 2, 'the table shows no rows');
    // The cell of the member a.b inside the member "it's" of the second user.
    const header = await texts('.rt-table thead tr:first-child th');
    const column = header.findIndex((h) => h.trim() === "it's.a.b");
    assert.ok(column > 0, `no column it's.a.b in ${JSON.stringify(header)}`);
    await (await driver.findElements(By.css('.rt-table tbody tr.rt-row')))[1].findElements(By.css('td')).then((tds) => tds[column].click());
    assert.equal(await text('.rt-path'), "$.users[1]['it\\'s']['a.b']");
    await (await $('[title="Add a test: this path equals this value"]')).click();
    await until(async () => (await text('.rt-flash')) === 'Test added to the request', 'no confirmation of the added test');

    await (await sendButton()).click();
    await until(async () => (await text('.meta-bar .pill[title="Show test results"]')) === 'All passed', 'the test did not pass');
    await (await $('.meta-bar .pill[title="Show test results"]')).click();
    await eventually(async () => {
      const lines = await texts('.test-results .test-line.pass');
      assert.equal(lines.length, 1, `results: ${JSON.stringify(await texts('.test-results .test-line'))}`);
    }, { what: 'the test results do not show one pass' });
  });
});
