// Two writers meeting on one collection folder lose nothing: a save that waited for the folder's
// lock finds what a checkout wrote meanwhile, an editor's write while a save runs is never taken
// for the save's own, and two copies of the program (each on a D-Bus session of its own) keep each
// other's edits of a folder that refuses them, both when they edited the same request (one laid
// over, the other offered); an edit kept for a collection removed from the
// workspace comes back when its folder is opened again. Runs only when MOLVEK_E2E_APP names the binary.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { folderWorkspace, requestFile, stuckOn } from './folders.js';
import { binary, homePerTest, needsApp } from './support.js';
import { alive, pageTools, startSession } from './webdriver.js';

describe('two writers on one folder', needsApp, () => {
  let app;
  let driver;
  let second = null;
  let bus = null;
  const freshHome = homePerTest('writers', { dialogs: true });
  const { until, row, appendToUrl } = pageTools(() => driver);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  const shown = (css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)`, css);
  // The edits kept in the data folder's journal, as its files' texts.
  const journal = () => {
    const dir = path.join(app.env.XDG_DATA_HOME, 'com.tarnwell.molvek', 'pending');
    return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => read(path.join(dir, f))) : [];
  };
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const save = () => driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();

  afterEach(async () => {
    if (second) await second.stop().catch(() => {});
    second = null;
    if (bus) spawnSync('kill', [String(bus.pid)]);
    bus = null;
  });

  // "Orders": "List orders" (r-list), "Invoices" (r-bill) and "Refunds" (r-back), the program on it.
  const start = async () => {
    app = freshHome();
    const orders = path.join(app.home, 'orders');
    fs.mkdirSync(orders, { recursive: true });
    fs.writeFileSync(path.join(orders, 'collection.toml'), 'id = "col-orders"\nname = "Orders"\norder = ["r-list.toml", "r-bill.toml", "r-back.toml"]\n');
    for (const [id, name] of [['r-list', 'List orders'], ['r-bill', 'Invoices'], ['r-back', 'Refunds']]) {
      fs.writeFileSync(path.join(orders, `${id}.toml`), requestFile(id, name, `http://127.0.0.1:9/${id}`));
    }
    fs.writeFileSync(path.join(orders, '.gitignore'), '.env\n');
    ({ driver } = await app.start(folderWorkspace([{ id: 'col-orders', name: 'Orders', path: '~/orders' }])));
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row .row-name'))).length === 3, 'no tree');
    return { orders, list: path.join(orders, 'r-list.toml'), bill: path.join(orders, 'r-bill.toml'), back: path.join(orders, 'r-back.toml') };
  };

  const urlIn = async (d, tools, name) => {
    await (await tools.row(name)).click();
    await tools.until(async () => (await d.findElements(By.css('.tree-row.request-row.active'))).length === 1, `${name} did not open`);
    return d.findElement(By.css('input[aria-label="URL"]')).getAttribute('value');
  };
  const urlOf = (name) => urlIn(driver, pageTools(() => driver), name);

  // The text holds for a while after it first held: nothing writes over it late.
  const stays = async (what, holds) => {
    await until(holds, `${what} never held`);
    const end = Date.now() + 2000;
    while (Date.now() < end) {
      assert.ok(holds(), `${what} did not stay`);
      await pause(100);
    }
  };

  it('another writer holds the lock, a checkout writes the request meanwhile, Ctrl+S waits: the branch\'s text stays and my edit is offered', async () => {
    const files = await start();
    const branch = requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/branch');
    const release = await stuckOn(files.orders, until);
    try {
      await appendToUrl('List orders', '/mine');
      await save();
      // The holder lets go half a second later, within the save's bound; the checkout writes while it holds.
      await pause(200);
      fs.writeFileSync(files.list, branch);
      await pause(300);
    } finally {
      await release();
    }
    await until(async () => (await shown('.folder-conflict')).some((t) => t.includes('“Orders” changed on disk')), 'no word of the change on disk');
    await stays('the branch\'s text on disk', () => read(files.list) === branch);
    // The banner offers both; mine is what the page holds and what the journal keeps meanwhile.
    assert.equal(await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value'), 'http://127.0.0.1:9/r-list/mine');
    assert.ok(journal().some((t) => t.includes('/r-list/mine')), 'my edit is not kept');
  });

  it('an editor writes another request as the save writes, and 5 to 40 ms after Ctrl+S: the page shows the editor\'s text and my next edit builds on it', async () => {
    const files = await start();
    // Round 1 writes the moment the save's temporary sibling appears; the others a while after Ctrl+S.
    for (const [round, ms] of [[1, null], [2, 5], [3, 15], [4, 40]]) {
      const editor = requestFile('r-list', 'List orders', `http://127.0.0.1:9/r-list/editor-${round}`);
      await appendToUrl('Invoices', `/${round}`);
      let watcher = null;
      const wrote = new Promise((done) => {
        if (ms !== null) return done();
        watcher = fs.watch(files.orders, (_, name) => {
          if (!String(name).startsWith('r-bill') || String(name).endsWith('.toml')) return;
          watcher.close();
          fs.writeFileSync(files.list, editor);
          done();
        });
      });
      await save();
      if (ms !== null) {
        await pause(ms);
        fs.writeFileSync(files.list, editor);
      }
      await wrote;
      await until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 0, `round ${round}: Invoices stayed unsaved`);
      await until(async () => (await urlOf('List orders')) === `http://127.0.0.1:9/r-list/editor-${round}`, `round ${round}: the page never showed the editor's text`);
    }
    await appendToUrl('List orders', '/mine');
    await save();
    await stays('my edit over the editor\'s text', () => read(files.list).includes('url = "http://127.0.0.1:9/r-list/editor-4/mine"'));
    assert.ok(read(files.bill).includes('url = "http://127.0.0.1:9/r-bill/1/2/3/4"'), read(files.bill));
  });

  // A second copy of the program on the same data folder (a D-Bus session of its own); while
  // another process holds the folder's lock, EDITS(first, other) keeps edits in both (each a
  // request's name and what is added to its URL, saved with Ctrl+S); then both copies are killed
  // and the program starts again.
  const twoCopiesKeepEdits = async (files, edits) => {
    const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1']).toString().trim().split('\n');
    bus = { pid: Number(pid) };
    second = await startSession(binary, [], { ...app.env, DBUS_SESSION_BUS_ADDRESS: address });
    const two = second.driver;
    const other = pageTools(() => two);
    await other.until(async () => (await two.findElements(By.css('.tree-row.request-row .row-name'))).length === 3, 'no tree in the second copy', 60000);
    const edit = (d, tools) => async (name, suffix) => {
      await tools.appendToUrl(name, suffix);
      await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      await tools.until(async () => (await d.executeScript(`return [...document.querySelectorAll('.save-problem')].map((e) => e.innerText)`))
        .some((t) => t.includes('is locked by another process')), `${name}${suffix}: no banner`);
      await tools.until(async () => (await d.findElements(By.css('.tab.active.dirty'))).length === 0, `${name}${suffix}: the edit was not kept`);
    };
    const release = await stuckOn(files.orders, until);
    try {
      await edits(edit(driver, pageTools(() => driver)), edit(two, other));
      for (const pidOf of [app.session.pid(), second.pid()]) {
        process.kill(pidOf, 'SIGKILL');
        await until(async () => !alive(pidOf), 'a copy did not die');
      }
      await second.stop().catch(() => {});
      second = null;
    } finally {
      await release();
    }
    await app.session.stop().catch(() => {});
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row .row-name'))).length === 3, 'no tree after the restart', 60000);
  };

  it('two copies keep edits of a folder that refuses them, both killed, a start: every edit is offered and reaches the folder', async () => {
    const files = await start();
    await twoCopiesKeepEdits(files, async (first, other) => {
      await first('List orders', '/one');
      await other('Invoices', '/two');
      await first('Refunds', '/one');
    });
    for (const [file, url] of [[files.list, 'r-list/one'], [files.bill, 'r-bill/two'], [files.back, 'r-back/one']]) {
      await until(() => read(file).includes(`url = "http://127.0.0.1:9/${url}"`), `${url} never reached the folder`);
    }
    assert.equal(await urlOf('Invoices'), 'http://127.0.0.1:9/r-bill/two');
  });

  it('two copies keep edits of the same request, both killed, a start: one reaches the folder, the other opens unsaved, marked changed on disk', async () => {
    const files = await start();
    await twoCopiesKeepEdits(files, async (first, other) => {
      await first('Invoices', '/one');
      await other('Invoices', '/two');
    });
    const url = (suffix) => `http://127.0.0.1:9/r-bill${suffix}`;
    await until(() => [url('/one'), url('/two')].some((u) => read(files.bill).includes(`url = "${u}"`)), 'neither edit reached the folder');
    const laid = read(files.bill).includes(`url = "${url('/one')}"`) ? '/one' : '/two';
    const offered = laid === '/one' ? '/two' : '/one';
    await until(async () => (await driver.findElements(By.css('.tab.dirty'))).length === 1, `the other copy's edit (${offered}) is not open unsaved`);
    await (await driver.findElement(By.css('.tab.dirty'))).click();
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === url(offered), 'the unsaved tab does not hold the other edit');
    await until(async () => (await driver.findElements(By.css('.disk-banner'))).length === 1, 'the unsaved tab is not marked changed on disk');
    await stays('the laid edit in the folder', () => read(files.bill).includes(`url = "${url(laid)}"`));
  });

  it('an edit kept while the folder refused it, "Remove from Molvek", quit, an editor writes that request, the folder opened again: the editor\'s text stays, mine opens unsaved', async () => {
    const files = await start();
    const release = await stuckOn(files.orders, until);
    try {
      await appendToUrl('List orders', '/mine');
      await save();
      await until(async () => (await shown('.save-problem')).some((t) => t.includes('is locked by another process')), 'no banner');
      await until(() => journal().some((t) => t.includes('/r-list/mine')), 'the edit is not kept');
      app.dialogs.answer(true);
      // The menu opened as a right click does, without the click a driver's context click adds
      // (which may land on a hover button of the row and add a request).
      await driver.executeScript(`const r = arguments[0].getBoundingClientRect();
        arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 2, clientY: r.top + 2 }));`,
      await (await row('Orders')).findElement(By.css('.row-name')));
      await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Remove from Molvek"]]')).click();
      await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length === 0, 'the collection was not removed');
      await until(() => (app.stored()?.collections ?? []).length === 0, 'the removal was not stored');
      await app.session.stop();
    } finally {
      await release();
    }
    fs.writeFileSync(files.list, requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/editor'));
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 'no sidebar', 60000);
    app.dialogs.answer(files.orders);
    await driver.findElement(By.css('button[title="Open a collection folder (git)"]')).click();
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row .row-name'))).length === 3, 'the folder did not open')
      .catch((e) => {
        e.message += `; the dialogs were asked: ${JSON.stringify(app.dialogs.asked())}`;
        throw e;
      });
    await until(async () => (await driver.findElements(By.css('.tab.dirty'))).length === 1, 'my version is not open in an unsaved tab');
    await (await driver.findElement(By.css('.tab.dirty'))).click();
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === 'http://127.0.0.1:9/r-list/mine', 'the tab does not hold my version');
    await stays('the editor\'s text on disk', () => read(files.list).includes('url = "http://127.0.0.1:9/r-list/editor"'));
  });
});
