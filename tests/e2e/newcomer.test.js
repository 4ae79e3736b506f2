// What a newcomer meets in the real program: closing the window with unsaved work, undoing a
// deleted request, and the layout of the smallest window. Runs only when MOLVEK_E2E_APP names
// the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { By, Key } from 'selenium-webdriver';
import { requestFile, stuckOn } from './folders.js';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools, reservedPort } from './webdriver.js';

const here = path.dirname(new URL(import.meta.url).pathname);

const invokeIn = (driver, cmd, args) => driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   window.__MOLVEK__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v ?? null }), (e) => done({ err: e }));`,
  cmd, args);

/** Waits until the program behind DRIVER has ended: the session has lost its window. */
const quitted = (driver) => driver.wait(async () => {
  try {
    await driver.getTitle();
    return false;
  } catch {
    return true;
  }
}, 30000, 'the program did not quit');

describe('closing the window with unsaved work', needsApp, () => {
  let driver;
  const app = programHome('close');
  const until = (fn, what, ms = 30000) => driver.wait(fn, ms, what);

  before(async () => {
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.tab-bar .tab'))).length > 0, 'no tab bar');
  });

  // The window's close button, as the window manager passes it on (WM_DELETE_WINDOW).
  const closeWindow = () => execFileSync('python3', [path.join(here, 'close_window.py'), 'Molvek'], { stdio: ['ignore', 'pipe', 'inherit'] });

  it('asks once for the dirty tabs, keeps the window on Cancel and quits on "Don\'t save"', async () => {
    // This machine has no tray: closing the window ends the program.
    assert.deepEqual(await invokeIn(driver, 'tray_available', {}), { ok: false });
    const url = await driver.findElement(By.css('[aria-label="URL"]'));
    await url.click();
    await url.sendKeys('http://127.0.0.1:9/draft');
    await until(async () => /\bdirty\b/.test(await driver.findElement(By.css('.tab-bar .tab.active')).getAttribute('class')),
      'typing did not make the tab dirty');
    // The page tells the core of the edits on its own; a round trip after it has gone.
    await until(async () => (await invokeIn(driver, 'tray_available', {})).ok === false, 'no answer');

    closeWindow();
    const dialog = await until(async () => (await driver.findElements(By.css('.close-confirm .modal')))[0], 'closing did not ask');
    assert.match(await dialog.getText(), /Quit with unsaved changes\?/);
    assert.match(await dialog.getText(), /Save the changes to ".*draft" before quitting\?/);
    await dialog.findElement(By.xpath('.//button[text()="Cancel"]')).click();
    await until(async () => (await driver.findElements(By.css('.close-confirm'))).length === 0, 'Cancel left the question');
    assert.equal(await driver.findElement(By.css('[aria-label="URL"]')).getAttribute('value'), 'http://127.0.0.1:9/draft');

    closeWindow();
    const again = await until(async () => (await driver.findElements(By.css('.close-confirm .modal')))[0], 'the second close did not ask');
    // The program ends, maybe before the click has its answer: the session then loses its window.
    await again.findElement(By.xpath('.//button[text()="Don\'t save"]')).click().catch(() => {});
    await quitted(driver);
  });
});

describe('quitting with seven unsaved tabs, one in a folder that refuses the write', needsApp, () => {
  let driver;
  const app = programHome('quit-save');
  const { until, row, appendToUrl, typeUrl } = pageTools(() => driver);
  const orders = path.join(app.home, 'orders');
  const listFile = path.join(orders, 'r-list.toml');
  const closeWindow = () => execFileSync('python3', [path.join(here, 'close_window.py'), 'Molvek'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const shopRequest = (id, name) => ({
    id, name, method: 'GET', url: `http://127.0.0.1:9/${id}`, params: [], headers: [], body: { type: 'none' }, auth: { type: 'inherit' },
  });
  const quitQuestion = () => until(async () => (await driver.findElements(By.css('.close-confirm .modal')))[0], 'quitting did not ask');

  before(async () => {
    fs.mkdirSync(orders, { recursive: true });
    fs.writeFileSync(path.join(orders, 'collection.toml'), 'id = "col-orders"\nname = "Orders"\norder = ["r-list.toml"]\n');
    fs.writeFileSync(listFile, requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list'));
    ({ driver } = await app.start({
      collections: [
        { id: 'col-orders', name: 'Orders', path: '~/orders', requests: [] },
        { id: 'shop', name: 'Shop', folders: [], headers: [], variables: [], auth: { type: 'none' },
          requests: ['a', 'b', 'c', 'd'].map((id) => shopRequest(id, `Shop ${id}`)) },
      ],
    }));
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length === 7, 'no tree');
  });

  it('saves every tab it names, says which one the folder refused and why, and stays or quits as chosen', async () => {
    const release = await stuckOn(orders, until);
    try {
      // Seven dirty tabs: one of the locked folder, four of the stored collection, two never saved.
      await appendToUrl('List orders', '/mine');
      for (const id of ['a', 'b', 'c', 'd']) await appendToUrl(`Shop ${id}`, '/mine');
      for (const draft of ['one', 'two']) {
        await driver.findElement(By.css('button[title="New tab (Ctrl/⌘+T)"]')).click();
        await typeUrl(`http://127.0.0.1:9/draft-${draft}`);
      }
      await until(async () => (await driver.findElements(By.css('.tab.dirty'))).length === 7, 'not seven unsaved tabs');

      closeWindow();
      const question = await quitQuestion();
      // The dialog is found before a busy machine has drawn its text: wait for the words.
      await until(async () => /Save the changes to 7 tabs before quitting\?/.test(await question.getText()),
        'the quit question did not name the seven tabs');
      await question.findElement(By.xpath('.//button[text()="Save"]')).click();
      // The two tabs that are in no collection yet are placed one after the other, into "Shop".
      for (const name of ['Draft one', 'Draft two']) {
        const dialog = await until(async () => (await driver.findElements(By.css('.modal.save-dialog')))[0], `no Save dialog for ${name}`);
        const field = await dialog.findElement(By.css('input.input'));
        await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
        await field.sendKeys(name);
        await dialog.findElement(By.xpath('.//select/option[text()="Shop"]')).click();
        await field.sendKeys(Key.ENTER);
        await until(async () => !(await dialog.isDisplayed().catch(() => false)), `the Save dialog for ${name} stayed`);
      }
      // The folder's lock outlasts the save's bound: the page says which tab and why, and offers both ways.
      const told = await until(async () => (await driver.findElements(By.css('.quit-problems .modal')))[0], 'no word of what could not be saved', 60000);
      const text = await driver.executeScript('return arguments[0].innerText', told);
      assert.match(text, /A change could not be saved/);
      assert.match(text, /List orders: “Orders” could not be written: .* is locked by another process/);
      assert.doesNotMatch(text, /Shop|Draft/);
      await told.findElement(By.xpath('.//button[text()="Stay"]')).click();
      await until(async () => (await driver.findElements(By.css('.quit-problems'))).length === 0, 'Stay left the dialog');
      // Everything else is on disk, and the window is still here.
      const stored = app.stored();
      const shop = stored.collections.find((c) => c.id === 'shop');
      assert.deepEqual(shop.requests.map((r) => r.url.replace('http://127.0.0.1:9/', '')).sort(),
        ['a/mine', 'b/mine', 'c/mine', 'd/mine', 'draft-one', 'draft-two']);
      assert.equal(await driver.findElements(By.css('.tab.dirty')).then((t) => t.length), 0);
    } finally {
      await release();
    }
    // Once the folder takes writes again, a second quit writes it and ends the program.
    closeWindow();
    const again = await quitQuestion();
    await again.findElement(By.xpath('.//button[text()="Save"]')).click().catch(() => {});
    await quitted(driver);
    assert.match(fs.readFileSync(listFile, 'utf8'), /url = "http:\/\/127\.0\.0\.1:9\/r-list\/mine"/);
  });
});

describe('the smallest window at every interface size', needsApp, () => {
  let driver;
  const app = programHome('small');
  const { until } = pageTools(() => driver);
  const TOOLS = ['Console', 'AI agents', 'Switch to', 'Settings'];
  // Script clicks in the Settings dialog: under a zoom other than 100 % the driver's pointer lands elsewhere.
  const setScale = async (label) => {
    await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    await until(async () => (await driver.findElements(By.css('.settings-nav-item'))).length > 0, 'no Settings');
    await driver.executeScript(`[...document.querySelectorAll('.settings-nav-item')].find((b) => b.textContent === 'Appearance').click()`);
    await driver.executeScript(`[...document.querySelectorAll('.seg-item')].find((b) => b.textContent === arguments[0]).click()`, label);
    const page = Math.round(900 / (parseInt(label, 10) / 100));
    await until(async () => Math.abs((await driver.executeScript('return window.innerWidth')) - page) <= 2, `the page is not ${page} px wide at ${label}`);
    // The Appearance page itself fits its dialog: nothing sticks out sideways.
    const squeezed = await driver.executeScript(`const b = document.querySelector('.settings-dialog .settings-body');
      const r = b.getBoundingClientRect();
      return [...b.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > r.right + 1).map((e) => e.className);`);
    assert.deepEqual(squeezed, [], `at ${label} the Appearance page sticks out of its dialog`);
    await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    await until(async () => (await driver.findElements(By.css('.settings-dialog'))).length === 0, 'Settings stayed');
  };
  // Each tool of the top bar: on screen, and what a mouse press at its middle reaches.
  const reachable = () => driver.executeScript(`return arguments[0].map((name) => {
      const b = [...document.querySelectorAll('.topbar button')].find((e) => (e.title || '').startsWith(name));
      if (!b) return name + ': missing';
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      return inside && hit && b.contains(hit) ? null : name + ': ' + JSON.stringify({ left: r.left, right: r.right, width: innerWidth });
    }).filter(Boolean);`, TOOLS);
  const tabGeometry = () => driver.executeScript(`const bar = document.querySelector('.tab-bar').getBoundingClientRect();
    const add = document.querySelector('.add-tab').getBoundingClientRect();
    const tabs = [...document.querySelectorAll('.tab-bar .tab')].map((t) => ({ r: t.getBoundingClientRect(), active: t.classList.contains('active') }));
    const shown = tabs.map(({ r }) => ({ left: Math.max(r.left, bar.left), right: Math.min(r.right, bar.right) })).filter((v) => v.right > v.left);
    const active = tabs.find((t) => t.active).r;
    return { covered: shown.some((v) => v.right > add.left + 0.5 && v.left < add.right - 0.5), activeInView: active.left >= bar.left - 1 && active.right <= bar.right + 1,
      addInView: add.left >= 0 && add.right <= innerWidth };`);

  before(async () => {
    ({ driver } = await app.start({ environments: [{ id: 'stage', name: 'Staging', variables: [] }] }));
    await driver.manage().window().setRect({ width: 900, height: 560 });
    await until(async () => (await driver.executeScript('return window.innerWidth')) <= 900, 'the window did not shrink');
    for (let n = 1; n < 12; n++) await driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await until(async () => (await driver.findElements(By.css('.tab-bar .tab'))).length === 12, 'not twelve tabs');
  });

  for (const scale of ['90%', '100%', '110%', '125%']) {
    it(`at ${scale} in 900×560 every top-bar tool is on screen, the "+" covers no tab and the active tab is in view`, async () => {
      await setScale(scale);
      await eventually(async () => assert.deepEqual(await reachable(), []), { what: `a tool is out of reach at ${scale}` });
      // The first tab, then the last: each in view in turn.
      for (const key of [Key.HOME, Key.END]) {
        await driver.executeScript(`document.querySelector('.tab-bar .tab[tabindex="0"]').focus()`);
        await driver.actions().sendKeys(key, Key.ENTER).perform();
        await eventually(async () => {
          const g = await tabGeometry();
          assert.ok(!g.covered && g.activeInView && g.addInView, JSON.stringify(g));
        }, { what: `the tab strip at ${scale}` });
      }
    });
  }

  it('at 125% reaches every top-bar tool with the keyboard and opens the console and Settings from it', async () => {
    await setScale('125%');
    await driver.executeScript(`document.querySelector('.topbar button').focus()`);
    const reached = [];
    for (let n = 0; n < 20 && reached.length < TOOLS.length; n++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      const title = await driver.executeScript('return document.activeElement?.closest(".topbar") ? document.activeElement.title : null');
      const tool = TOOLS.find((t) => (title ?? '').startsWith(t));
      if (tool && !reached.includes(tool)) reached.push(tool);
      if (tool === 'Console') {
        await driver.actions().sendKeys(Key.ENTER).perform();
        await until(async () => (await driver.findElements(By.css('.console'))).length === 1, 'Enter on Console opened no console');
        await driver.actions().sendKeys(Key.ENTER).perform();
        await until(async () => (await driver.findElements(By.css('.console'))).length === 0, 'a second Enter left the console open');
      }
    }
    assert.deepEqual(reached, TOOLS);
    // The focus stands on Settings now.
    await driver.actions().sendKeys(Key.ENTER).perform();
    await until(async () => (await driver.findElements(By.css('.settings-dialog'))).length === 1, 'Enter on Settings opened nothing');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  });
});

describe('what a send that went wrong says: a plain-HTTP answer to https, a refusal, an empty bearer token', needsApp, () => {
  let driver;
  const seen = [];
  let servedPort;
  const app = programHome('bearer');
  const { until, row, text } = pageTools(() => driver);

  before(async () => {
    const { base, port } = await app.serve((req, res) => {
      seen.push(req.headers.authorization ?? null);
      res.end('{}');
    });
    servedPort = port;
    ({ driver } = await app.start({
      collections: [{
        id: 'api', name: 'API', folders: [], headers: [], auth: { type: 'none' },
        variables: [{ key: 'token', value: '', enabled: true }],
        requests: [{ id: 'me', name: 'Me', method: 'GET', url: `${base}/me`, params: [], headers: [], body: { type: 'none' }, auth: { type: 'bearer', token: '{{token}}' } }],
      }],
    }));
  });

  it('says a plain-HTTP server answered an https send, and a refused send made no connection', async () => {
    const { typeUrl } = pageTools(() => driver);
    const failure = () => text('.response-failure');
    await driver.findElement(By.css('button[title="New tab (Ctrl/⌘+T)"]')).click();
    await typeUrl(`https://127.0.0.1:${servedPort}/me`);
    await driver.findElement(By.css('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => ((await failure()) ?? '').includes('The server answered in plain HTTP; try http://'), 'no plain words for the plain-HTTP answer');
    assert.doesNotMatch((await failure()) ?? '', /wrong version number/);
    await typeUrl(`http://127.0.0.1:${await reservedPort()}/`);
    await driver.findElement(By.css('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => ((await text('.response')) ?? '').includes('No connection was made, so nothing was sent.'), 'the failure timeline does not say no connection was made');
    assert.doesNotMatch((await text('.response')) ?? '', /Plain HTTP: nothing on this connection is encrypted/);
  });

  it('shows which variable the token field holds, and says when it went out empty', async () => {
    await (await row('Me')).click();
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row.active'))).length === 1, 'Me did not open');
    await driver.findElement(By.css('.request-tabs [data-tab="auth"]')).click();
    const field = await until(async () => (await driver.findElements(By.css('[aria-label="Token"]')))[0], 'no token field');
    assert.equal(await field.getAttribute('value'), '{{token}}');
    assert.notEqual(await field.getAttribute('type'), 'password', 'the field hides which variable it holds');
    await driver.findElement(By.css('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => seen.length === 1, 'nothing arrived');
    assert.match(String(seen[0]), /^Bearer\s*$/);
    await until(async () => /\{\{token\}\} is empty: the request went out with “Authorization: Bearer ” and no token\./.test((await text('.send-note')) ?? ''),
      'no word of the empty token');
  });
});

describe('the sidebar and settings as a newcomer meets them', needsApp, () => {
  let driver;
  const app = programHome('newcomer', { dialogs: true });
  const { home } = app;
  const shop = path.join(home, 'shop');
  const list = path.join(shop, 'users', 'list.toml');
  const listToml = requestFile('r-list', 'List users', 'http://127.0.0.1:9/users');
  const { row, until } = pageTools(() => driver);
  const names = () => driver.executeScript('return [...document.querySelectorAll(".tree-row .row-name")].map((e) => e.innerText.trim())');
  const box = (css) => driver.executeScript(
    'const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { x: r.x, y: r.y, w: r.width, h: r.height } : null', css);

  before(async () => {
    fs.mkdirSync(path.join(shop, 'users'), { recursive: true });
    fs.writeFileSync(path.join(shop, 'collection.toml'), 'id = "col-shop"\nname = "Shop"\norder = ["health.toml"]\nfolders = ["users"]\n');
    fs.writeFileSync(path.join(shop, 'health.toml'), requestFile('r-health', 'Health', 'http://127.0.0.1:9/health'));
    fs.writeFileSync(path.join(shop, 'users', 'folder.toml'), 'id = "f-users"\nname = "Users"\norder = ["list.toml"]\n');
    fs.writeFileSync(list, listToml);
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 'no sidebar');
    app.dialogs.answer(shop);
    await driver.findElement(By.css('button[title="Open a collection folder (git)"]')).click();
    await until(async () => (await names()).join() === 'Shop,Users,List users,Health', 'the folder did not open');
  });

  it('deletes a request at once and brings it and its file back with "Undo"', async () => {
    const listRow = await row('List users');
    await driver.actions().move({ origin: listRow }).perform();
    await listRow.findElement(By.css('button[aria-label="Delete"]')).click();
    await until(async () => (await names()).join() === 'Shop,Users,Health', 'the request did not go at once');
    // The save takes the request's file away before it replaces "folder.toml" through a temporary
    // sibling: the folder is as a person finds it once "folder.toml" no longer lists the file and
    // the listing stays so.
    const users = path.join(shop, 'users');
    await eventually(() => {
      assert.doesNotMatch(fs.readFileSync(path.join(users, 'folder.toml'), 'utf8'), /list\.toml/);
      assert.equal(fs.readdirSync(users).sort().join(), 'folder.toml');
    }, { stays: 1000, what: 'the file stayed' });
    const toast = await until(async () => (await driver.findElements(By.css('.undo-toast')))[0], 'no toast');
    // As rendered: the driver's element text leaves out text that an ellipsis may clip.
    assert.match(await driver.executeScript('return arguments[0].innerText', toast), /Deleted "List users"/);
    await toast.findElement(By.xpath('.//button[text()="Undo"]')).click();
    await until(async () => (await names()).join() === 'Shop,Users,List users,Health', 'Undo did not put it back where it was');
    // The file is written again with the request's content, under the name it had.
    const listFile = () => fs.readdirSync(path.join(shop, 'users')).map((f) => path.join(shop, 'users', f))
      .find((f) => f.endsWith('.toml') && fs.readFileSync(f, 'utf8').includes('id = "r-list"'));
    const back = await until(async () => listFile(), 'Undo did not write the file again');
    assert.equal(back, list, 'Undo wrote the request to another file');
    assert.match(fs.readFileSync(back, 'utf8'), /url = "http:\/\/127\.0\.0\.1:9\/users"/);
    // The folder lists it again by that name, and no second file of it is left.
    await until(async () => /order = \["list\.toml"\]/.test(fs.readFileSync(path.join(shop, 'users', 'folder.toml'), 'utf8')),
      'the folder does not list the file again');
    await eventually(async () => {
      assert.deepEqual(fs.readdirSync(users).sort(), ['folder.toml', 'list.toml']);
      assert.equal((await driver.findElements(By.css('.undo-toast'))).length, 0);
    }, { stays: 1000, what: 'a second file of the request or the toast stayed' });
  });

  it('a click just right of a collection\'s name folds it, and its hover buttons still take a click of their own', async () => {
    // Aimed as a person aims, at the stretch between the name and the folder flag as it is seen
    // before the pointer is there: just right of the name, then halfway to the flag.
    const aims = await driver.executeScript(`const r = arguments[0].getBoundingClientRect(); const n = arguments[0].querySelector('.row-name');
      const range = document.createRange(); range.selectNodeContents(n); const t = range.getBoundingClientRect();
      const flag = arguments[0].querySelector('.folder-flag').getBoundingClientRect();
      const centre = r.left + r.width / 2;
      return [Math.round(t.right + 6 - centre), Math.round((t.right + flag.left) / 2 - centre)];`, await row('Shop'));
    for (const [x, shown] of [[aims[0], 'Shop'], [aims[1], 'Shop,Users,List users,Health']]) {
      // Away from the row first, so that its hover buttons are not there until the pointer is.
      await driver.actions().move({ origin: await driver.findElement(By.css('.sidebar-bar')) }).perform();
      await driver.actions().move({ origin: await row('Shop'), x, y: 0 }).click().perform();
      await until(async () => (await names()).join() === shown, `the click ${x}px from the row's middle did not fold or open the collection`);
      assert.equal((await driver.findElements(By.css('.tab'))).length, 1, 'the click made a request');
      assert.equal((await driver.findElements(By.css('.collection-tree .inline-edit, .context-menu, .menu'))).length, 0,
        'the click started a folder or opened a menu');
    }
    // The folder flag after the buttons stays where it was and shows its own hint under the pointer.
    const flag = await (await row('Shop')).findElement(By.css('.folder-flag'));
    await driver.actions().move({ origin: flag }).perform();
    assert.equal(await driver.executeScript('const b = arguments[0].getBoundingClientRect(); const e = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2); return !!e && arguments[0].contains(e);', flag), true,
      'something lies over the folder flag');
    // The "+" seen on the row is a button of its own: a click on it makes a request.
    await (await row('Shop')).findElement(By.css('button[aria-label="New request"]')).click();
    await until(async () => (await names()).includes('New request'), 'the "+" made no request');
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row.active'))).length === 1, 'the new request did not open');
    const made = await row('New request');
    await driver.actions().move({ origin: made }).perform();
    await made.findElement(By.css('button[aria-label="Delete"]')).click();
    await until(async () => (await names()).join() === 'Shop,Users,List users,Health', 'the new request did not go');

    // In the narrowest sidebar the buttons that do not fit beside the name are left out, not
    // drawn over it: the name and the stretch after it stay the row's.
    const resizer = await driver.findElement(By.css('.sidebar-resizer'));
    await driver.executeScript('arguments[0].focus()', resizer);
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.ARROW_LEFT, Key.ARROW_LEFT).keyUp(Key.SHIFT).perform();
    await until(async () => (await box('.sidebar')).w <= 201, 'the sidebar did not narrow');
    await driver.actions().move({ origin: await row('Shop') }).perform();
    const drawn = await driver.executeScript(`const r = arguments[0]; const end = r.querySelector('.row-end').getBoundingClientRect();
      const range = document.createRange(); range.selectNodeContents(r.querySelector('.row-name')); const t = range.getBoundingClientRect();
      const rr = r.getBoundingClientRect();
      return { textRight: t.right, aim: Math.round(t.right + 4 - (rr.left + rr.width / 2)), shown: [...r.querySelectorAll('.row-btn')].map((b) => b.getBoundingClientRect())
        .filter((b) => b.top >= end.top && b.bottom <= end.bottom + 0.5 && b.left >= end.left - 0.5).map((b) => b.left) };`, await row('Shop'));
    assert.ok(drawn.shown.length >= 1, 'no button is left in the narrow row');
    assert.ok(drawn.shown.every((left) => left > drawn.textRight + 6), `a button is drawn over the name: ${JSON.stringify(drawn)}`);
    await driver.actions().move({ origin: await driver.findElement(By.css('.sidebar-bar')) }).perform();
    await driver.actions().move({ origin: await row('Shop'), x: drawn.aim, y: 0 }).click().perform();
    await until(async () => (await names()).join() === 'Shop', 'in the narrow sidebar the click beside the name did not fold the collection');
    await (await row('Shop')).click();
    await until(async () => (await names()).join() === 'Shop,Users,List users,Health', 'the collection did not open again');
    await driver.executeScript('arguments[0].focus()', resizer);
    await driver.actions().sendKeys(Key.HOME).perform();
  });

  it('Delete on a row deletes it, and Undo brings it back', async () => {
    // Delete on the focused row: a request goes at once, with its toast to undo it.
    const health = await row('Health');
    await driver.executeScript('arguments[0].focus()', health);
    await driver.actions().sendKeys(Key.DELETE).perform();
    await until(async () => (await names()).join() === 'Shop,Users,List users', 'Delete did not delete the request');
    const toast = await until(async () => (await driver.findElements(By.css('.undo-toast')))[0], 'no toast');
    await toast.findElement(By.xpath('.//button[text()="Undo"]')).click();
    await until(async () => (await names()).join() === 'Shop,Users,List users,Health', 'Undo did not bring it back');
  });

  it('keeps the sidebar\'s resize handle under an open dialog', async () => {
    const handle = await box('.sidebar-resizer');
    assert.ok(handle, 'no resize handle');
    await driver.findElement(By.css('button[aria-label="Settings"], button[title^="Settings"]')).click();
    await until(async () => (await driver.findElements(By.css('.modal-backdrop'))).length > 0, 'no dialog');
    const hit = await driver.executeScript(
      'const e = document.elementFromPoint(arguments[0], arguments[1]); return e ? e.className : null',
      handle.x + handle.w / 2, handle.y + handle.h / 2);
    assert.doesNotMatch(String(hit), /sidebar-resizer/);
  });

  it('shows "Let AI agents use Molvek" as a full-size switch', async () => {
    // The Settings dialog is open from the case before.
    await driver.findElement(By.xpath('//button[contains(@class,"settings-nav-item")][span[text()="AI agents"]]')).click();
    const toggle = await until(async () => (await driver.findElements(By.css('.mcp-power .switch')))[0], 'no switch');
    // Measured as a person sees it once the dialog has popped in: a busy machine can still be
    // drawing its opening scale when the switch is first found.
    await eventually(async () => {
      const size = await toggle.getRect();
      assert.ok(size.width >= 38 && size.height >= 22, `the switch is ${size.width}x${size.height} px`);
    }, { what: 'the switch is not full size' });
  });
});

// Each field a report or a post carries, and the words that name it where the page says what is sent.
const CRASH_FIELDS = {
  id: /random ids for the report/, installId: /for this install/, time: /the time/, app: /App version/, os: /\bOS\b/,
  arch: /CPU/, bundle: /package type/, kind: /the error/, fatal: /the error/, message: /the error/,
  stack: /where in Molvek's code it happened/, view: /the view that was open/,
};
const FEEDBACK_FIELDS = {
  kind: /the kind/, message: /the message/, email: /the email/, app: /app version/, os: /\bOS\b/, arch: /CPU/,
  bundle: /package\s+type/, view: /the view that is open/,
};

describe('what the page says is sent', needsApp, () => {
  let driver;
  let service;
  const app = programHome('sent');
  const { text, until } = pageTools(() => driver);

  before(async () => {
    const proc = spawn('node', [path.join(here, '../peers/crash/server.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
    const line = await new Promise((resolve, reject) => {
      readline.createInterface({ input: proc.stdout }).once('line', resolve);
      proc.once('exit', () => reject(new Error('the crash service peer ended')));
    });
    const base = `http://127.0.0.1:${JSON.parse(line).http}`;
    service = { log: async () => (await fetch(`${base}/__log`)).json(), stop: () => proc.stdin.end() };
    Object.assign(app.env, { MOLVEK_SERVICE_BASE: base, MOLVEK_E2E_ASK_CONSENT: '1' });
    ({ driver } = await app.launch());
  });
  after(() => service?.stop());
  const posted = async (where) => (await service.log()).filter((p) => p.path === where).map((p) => JSON.parse(p.body));

  it('names every field of a crash report on the consent card', async () => {
    await driver.executeScript("setTimeout(() => { throw new Error('boom'); })");
    await until(async () => (await text('.crash-consent')) !== null, 'no consent card');
    const card = await text('.crash-consent');
    await driver.findElement(By.xpath('//button[text()="Send crash reports"]')).click();
    const [report] = await until(async () => ((await posted('/api/crash')).length > 0 ? posted('/api/crash') : null), 'no report arrived');
    for (const field of Object.keys(report)) {
      assert.ok(CRASH_FIELDS[field], `the report carries "${field}", which this test does not know`);
      assert.match(card, CRASH_FIELDS[field], `the card does not say that "${field}" is sent`);
    }
  });

  it('names every field of a feedback post in the feedback dialog', async () => {
    await driver.findElement(By.css('button[aria-label="Settings"]')).click();
    await driver.findElement(By.xpath('//button[contains(., "Send feedback")]')).click();
    const dialog = await until(async () => (await driver.findElements(By.css('.feedback-dialog')))[0], 'no feedback dialog');
    const note = await driver.executeScript('return arguments[0].innerText', dialog);
    await dialog.findElement(By.css('textarea')).sendKeys('the chart is empty');
    await dialog.findElement(By.css('input[type="email"]')).sendKeys('ann@example.com');
    await dialog.findElement(By.xpath('.//button[normalize-space()="Send"]')).click();
    const [post] = await until(async () => ((await posted('/api/feedback')).length > 0 ? posted('/api/feedback') : null), 'no post arrived');
    for (const field of Object.keys(post)) {
      assert.ok(FEEDBACK_FIELDS[field], `the post carries "${field}", which this test does not know`);
      assert.match(note, FEEDBACK_FIELDS[field], `the dialog does not say that "${field}" is sent`);
    }
  });
});

describe('answers and the load test', needsApp, () => {
  let driver;
  let base;
  const app = programHome('load');
  const { $, text, until, row, typeUrl } = pageTools(() => driver);
  const lines = () => driver.executeScript(`return document.querySelectorAll('.response-body .body-frame:not(.hidden) .fold-row').length`);
  const send = async (url) => {
    await typeUrl(url);
    await driver.findElement(By.css('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => (await lines()) > 0, 'the body did not show');
  };

  before(async () => {
    // Every answer takes 40 ms: the latencies are far above the chart's empty 0-1 ms axis.
    const items = Array.from({ length: 120 }, (_, i) => ({ id: i, name: `item ${i}`, active: i % 3 === 0 }));
    const json = JSON.stringify({ count: items.length, items });
    ({ base } = await app.serve((req, res) => {
      if (req.url.startsWith('/cookies')) {
        res.setHeader('set-cookie', ['sid=abc; Path=/', 'keep=2; Path=/; Max-Age=86400']);
        return res.end('{}');
      }
      if (req.url.startsWith('/json')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(json);
      }
      setTimeout(() => res.end('{}'), 40);
    }));
    const url = `${base}/slow`;
    ({ driver } = await app.start({
      collections: [{
        id: 'shop', name: 'Shop', folders: [], headers: [], variables: [], auth: { type: 'none' },
        requests: [{ id: 'a', name: 'Slow', method: 'GET', url, params: [], headers: [], body: { type: 'none' }, auth: { type: 'inherit' } }],
      }],
      environments: [{ id: 'stage', name: 'Staging', variables: [] }],
    }));
  });

  it('draws a 10 KB JSON answer through the window of lines near the viewport', async () => {
    await send(`${base}/json`);
    // 120 items of five lines: about 600 lines, of which a window's worth is drawn, as the view
    // stays once it has measured its rows.
    await eventually(async () => {
      const drawn = await lines();
      assert.ok(drawn < 150, `${drawn} lines drawn of a body of about 600`);
      const view = await driver.executeScript(`const v = document.querySelector('.response-body .body-frame:not(.hidden) .fold-view'); return [v.scrollHeight, v.clientHeight]`);
      assert.ok(view[0] > view[1] * 3, `the scroller's height ${view[0]} does not stand for the whole body`);
    }, { stays: 500, what: 'the body view did not settle' });
  });

  it('keeps the answer\'s toolbar on one row at the default size, "Compare with…" whole', async () => {
    const bar = await driver.executeScript(`
      const bar = document.querySelector('.response-viewer .meta-bar');
      const select = bar.querySelector('.compare-select');
      const r = (e) => e.getBoundingClientRect();
      const rows = new Set([...bar.children].filter((c) => r(c).height > 0).map((c) => Math.round(r(c).top + r(c).height / 2)));
      return { width: window.innerWidth, rows: rows.size, select: select && { right: r(select).right, scroll: select.scrollWidth, client: select.clientWidth, text: select.options[select.selectedIndex].text }, barRight: r(bar).right };`);
    assert.equal(bar.width, 1280);
    assert.ok(bar.select, 'no "Compare with…" control');
    assert.equal(bar.select.text, '⇄ Compare with…');
    assert.ok(bar.rows === 1, `the toolbar takes ${bar.rows} rows`);
    assert.ok(bar.select.right <= bar.barRight && bar.select.scroll <= bar.select.client, `"Compare with…" is clipped: ${JSON.stringify(bar)}`);
  });

  it('gives the answer\'s status chip at least 4.5:1 contrast in the light theme', async () => {
    const ratio = await driver.executeScript(`
      const rgb = (text) => {
        const n = (text.match(/[\\d.]+/g) || []).map(Number);
        // "color(srgb r g b)" comes as fractions, "rgb(r, g, b)" as 0-255.
        return text.startsWith('color(') ? n.slice(0, 3) : n.slice(0, 3).map((v) => v / 255);
      };
      const lum = (c) => { const f = (v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4); return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
      const chip = document.querySelector('.response-viewer .meta-bar .chip.status');
      const style = getComputedStyle(chip);
      const [a, b] = [lum(rgb(style.color)), lum(rgb(style.backgroundColor))].sort((x, y) => y - x);
      return { theme: document.documentElement.dataset.theme ?? 'light', ratio: (a + 0.05) / (b + 0.05), color: style.color, bg: style.backgroundColor };`);
    assert.equal(ratio.theme, 'light');
    assert.ok(ratio.ratio >= 4.5, `the status chip has ${ratio.ratio.toFixed(2)}:1 (${ratio.color} on ${ratio.bg})`);
  });

  it('keeps six lines of the answer in view at the smallest window', async () => {
    await driver.manage().window().setRect({ width: 900, height: 560 });
    await until(async () => (await driver.executeScript('return window.innerHeight')) <= 560, 'the window did not shrink');
    const fit = await driver.executeScript(`
      const v = document.querySelector('.response-body .body-frame:not(.hidden) .fold-view');
      const row = v.querySelector('.fold-row');
      return { height: v.clientHeight, line: row.offsetHeight };`);
    assert.ok(fit.height >= 6 * fit.line, `the body shows ${(fit.height / fit.line).toFixed(1)} lines (${fit.height} px of ${fit.line} px lines)`);
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  });

  it('shows a session cookie as "Session", and the cookie table fits without a sideways scroll', async () => {
    await typeUrl(`${base}/cookies`);
    await driver.findElement(By.css('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => (await text('.response-viewer .meta-bar'))?.includes('200'), 'no answer');
    await driver.findElement(By.css('.request-tab.cookies')).click();
    await until(async () => (await driver.findElements(By.css('.cookies-table tbody tr'))).length === 2, 'the two cookies are not listed');
    const cells = await driver.executeScript(`
      return [...document.querySelectorAll('.cookies-table tbody tr')].map((tr) => ({
        name: tr.querySelector('input[aria-label="Name"]').value,
        expires: tr.children[3].innerText.trim(),
        field: getComputedStyle(tr.querySelector('input[aria-label="Expires"]')).color,
      }));`);
    const sid = cells.find((c) => c.name === 'sid');
    const keep = cells.find((c) => c.name === 'keep');
    assert.equal(sid.expires, 'Session');
    assert.notEqual(keep.expires, 'Session');
    const wrap = await driver.executeScript(`const w = document.querySelector('.cookies-table-wrap'); return [w.scrollWidth, w.clientWidth]`);
    assert.ok(wrap[0] <= wrap[1], `the cookie table is ${wrap[0]} px wide in ${wrap[1]} px`);
    await driver.findElement(By.css('.cookies-dialog button[aria-label="Close"]')).click();
  });

  it('keeps the console timeline\'s axis labels apart in the smallest window', async () => {
    await driver.manage().window().setRect({ width: 900, height: 560 });
    await until(async () => (await driver.executeScript('return window.innerWidth')) <= 900, 'the window did not shrink');
    await driver.findElement(By.css('.console-toggle, button[title^="Console"]')).click();
    await until(async () => (await driver.findElements(By.css('.net-tick'))).length > 0, 'no timeline in the console');
    const labels = await driver.executeScript(`return [...document.querySelectorAll('.net-tick')].map((e) => {
      const r = e.getBoundingClientRect(); return { text: e.textContent, left: r.left, right: r.right }; })`);
    for (let k = 1; k < labels.length; k++) {
      assert.ok(labels[k].left >= labels[k - 1].right + 4, `"${labels[k - 1].text}" and "${labels[k].text}" run together: ${JSON.stringify(labels)}`);
    }
    await driver.findElement(By.css('.console-toggle, button[title^="Console"]')).click();
    await driver.manage().window().setRect({ width: 1280, height: 820 });
  });

  it('draws the latencies that the tiles show', async () => {
    await driver.actions().contextClick(await row('Shop')).perform();
    await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Load test…"]]')).click();
    await until(async () => (await driver.findElements(By.css('.modal.load-test-dialog'))).length === 1, 'the load test did not open');
    const d = await driver.findElement(By.css('.modal.load-test-dialog'));
    // The footer closes the dialog: no blank band below it.
    const band = await driver.executeScript(`const m = document.querySelector('.modal.load-test-dialog');
      const f = m.querySelector('.modal-footer'); return f ? m.getBoundingClientRect().bottom - f.getBoundingClientRect().bottom : null`);
    assert.ok(band !== null && band <= 2, `a band of ${band} px below the dialog's footer`);
    const duration = await d.findElement(By.css('input[aria-label="Duration"]'));
    await duration.click();
    await duration.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await duration.sendKeys('4', Key.TAB);
    await (await $('.load-test-dialog [data-action="start"]')).click();
    const p50 = async () => Number((await text('.lt-tiles'))?.match(/p50\s+([\d.]+)\s*ms/)?.[1] ?? NaN);
    await until(async () => (await p50()) >= 40, 'the tiles show no p50 of 40 ms or more', 15000);
    // The latency chart's top grid label, and its p50 line's points within the plot.
    const chart = () => driver.executeScript(`
      const c = [...document.querySelectorAll('.lt-chart')].find((e) => e.querySelector('.lt-chart-title')?.textContent === 'Latency');
      const labels = [...c.querySelectorAll('text.lt-axis')].map((t) => t.textContent);
      const line = c.querySelector('polyline')?.getAttribute('points') ?? '';
      return { labels, line };`);
    const shown = await chart();
    const top = Math.max(...shown.labels.filter((l) => !l.endsWith('s')).map(Number));
    assert.ok(top >= 40, `the latency axis ends at ${top} ms: ${JSON.stringify(shown)}`);
    const ys = shown.line.split(' ').map((p) => Number(p.split(',')[1]));
    assert.ok(ys.some((y) => y < 150), `the p50 line lies on the axis: ${shown.line}`);
  });
});
