// Dialogs in the real window, used with the keyboard as a person would: a dialog takes the
// focus when it opens, Tab and Shift+Tab stay inside it, Escape or a press on the backdrop
// closes it, and the focus goes back to the button that opened it. Runs only when
// MOLVEK_E2E_APP names the binary.
import { before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually } from './webdriver.js';

describe('dialogs and the keyboard', needsApp, () => {
  let driver;
  const app = programHome('dialogs');
  const until = (fn, what, ms = 10000) => driver.wait(fn, ms, what);
  const dialogCount = async () => (await driver.findElements(By.css('[aria-modal="true"]'))).length;
  const focusInDialog = () => driver.executeScript(`return !!document.activeElement?.closest('[aria-modal="true"]')`);
  const focused = () => driver.executeScript('return document.activeElement');
  const press = (...keys) => driver.actions().sendKeys(...keys).perform();

  const DIALOGS = [
    ['Import', 'button[title="Import from Postman, Insomnia, Bruno, Hoppscotch, OpenAPI, .http or cURL"]'],
    ['Settings', 'button[aria-label="Settings"]'],
  ];

  before(async () => {
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 'no sidebar', 20000);
  });
  beforeEach(async () => {
    if (!driver) return;
    for (const close of await driver.findElements(By.css('[aria-modal="true"] button[aria-label="Close"]'))) await close.click().catch(() => {});
  });

  for (const [name, opener] of DIALOGS) {
    it(`${name}: focus inside on open, Tab stays inside, Escape closes and the focus goes back`, async () => {
      const button = await driver.findElement(By.css(opener));
      await button.click();
      await until(async () => (await dialogCount()) === 1, `the ${name} dialog did not open`);
      await until(focusInDialog, 'the dialog did not take the focus');
      for (let i = 0; i < 25; i++) {
        await press(i % 5 === 4 ? Key.chord(Key.SHIFT, Key.TAB) : Key.TAB);
        assert.equal(await focusInDialog(), true, `Tab ${i + 1} left the dialog`);
      }
      await press(Key.ESCAPE);
      await until(async () => (await dialogCount()) === 0, 'Escape did not close the dialog');
      // The focus goes back once the dialog has gone.
      await eventually(async () => assert.equal(await (await focused()).getAttribute('outerHTML'), await button.getAttribute('outerHTML'),
        'the focus did not go back to the opener'), { what: 'the focus did not go back' });
    });

    it(`${name}: a press on the backdrop closes it, a press inside does not`, async () => {
      await driver.findElement(By.css(opener)).click();
      await until(async () => (await dialogCount()) === 1, `the ${name} dialog did not open`);
      const box = await driver.findElement(By.css('[aria-modal="true"]'));
      await driver.actions().move({ origin: box }).press().release().perform();
      await eventually(async () => assert.equal(await dialogCount(), 1, 'a press inside closed the dialog'),
        { stays: 500, what: 'the dialog did not stay open' });
      // A point of the backdrop a little inside its top left corner, outside the centred dialog.
      const [x, y] = await driver.executeScript(`const r = document.querySelector('.modal-backdrop').getBoundingClientRect();
        return [Math.round(r.left + 8), Math.round(r.top + 8)]`);
      await driver.actions().move({ origin: 'viewport', x, y }).press().release().perform();
      await until(async () => (await dialogCount()) === 0, 'the backdrop did not close the dialog');
    });
  }
});
