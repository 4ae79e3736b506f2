// Nothing lost across a restart: edits a collection folder refused (its lock held by a stuck
// process) or could not take (a full disk, a conflict marker from a pull) survive kill -9, come back at the next start and reach the folder
// once it takes them. Runs only when MOLVEK_E2E_APP names the binary.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { editAndSaveRequest, folderWorkspace, requestFile, smallDisk, stuckOn } from './folders.js';
import { homePerTest, needsApp } from './support.js';
import { alive, eventually, pageTools } from './webdriver.js';


describe('edits a folder did not take', needsApp, () => {
  let app;
  let driver;
  const freshHome = homePerTest('pending');
  const { until, row, appendToUrl } = pageTools(() => driver);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  const shown = (css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)`, css);

  // "Orders" with the requests "List orders" and "Invoices", and the program on it. WHERE: the
  // folder below the home; PREPARE(home), before the folder is made, may refuse with why (then
  // nothing starts and the answer is null).
  const start = async (where = 'orders', prepare = () => null) => {
    app = freshHome();
    if (prepare(app.home)) return null;
    const orders = path.join(app.home, where);
    fs.mkdirSync(orders, { recursive: true });
    fs.writeFileSync(path.join(orders, 'collection.toml'), 'id = "col-orders"\nname = "Orders"\norder = ["r-list.toml", "r-bill.toml"]\n');
    fs.writeFileSync(path.join(orders, 'r-list.toml'), requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list'));
    fs.writeFileSync(path.join(orders, 'r-bill.toml'), requestFile('r-bill', 'Invoices', 'http://127.0.0.1:9/r-bill'));
    fs.writeFileSync(path.join(orders, '.gitignore'), '.env\n');
    ({ driver } = await app.start(folderWorkspace([{ id: 'col-orders', name: 'Orders', path: `~/${where}` }])));
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree');
    return { orders, list: path.join(orders, 'r-list.toml'), bill: path.join(orders, 'r-bill.toml') };
  };

  // The program again on the same data folder, after the last one died.
  const startAgain = async () => {
    await app.session.stop();
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree after the restart', 60000);
  };

  const editAndSave = (name, suffix) => editAndSaveRequest(driver, pageTools(() => driver), name, suffix);

  // The edits kept in the data folder's journal, as its files' texts.
  const journal = () => {
    const dir = path.join(app.env.XDG_DATA_HOME, 'com.tarnwell.molvek', 'pending');
    return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => read(path.join(dir, f))) : [];
  };

  const killed = async () => {
    const pid = app.session.pid();
    process.kill(pid, 'SIGKILL');
    await until(async () => !alive(pid), 'the program did not die');
  };


  const urlOf = async (name) => {
    await (await row(name)).click();
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row.active'))).length === 1, `${name} did not open`);
    return driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value');
  };

  it('a folder that refuses the write (locked by a stuck process), kill -9, a restart: the edit is shown and written', async () => {
    const files = await start();
    // Another process holds the folder's lock and never lets go: the save waits its bound, says so.
    const stuck = spawn('flock', [files.orders, 'sleep', '600'], { stdio: 'ignore', detached: true });
    try {
      await until(async () => {
        const probe = spawnSync('flock', ['-n', files.orders, 'true']);
        return probe.status !== 0;
      }, 'the lock was not taken');
      await appendToUrl('List orders', '/mine');
      await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      // The save waits for the lock: until the core has the edit in its journal, the tab is unsaved.
      assert.equal((await driver.findElements(By.css('.tab.active.dirty'))).length, 1, 'the tab shows saved before the core kept the edit');
      await until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 0, 'the tab stayed unsaved');
      assert.ok(journal().some((t) => t.includes('/r-list/mine')), 'the tab shows saved, the journal does not hold the edit');
      await until(async () => (await shown('.save-problem')).some((t) => t.includes('is locked by another process')), 'no banner');
      assert.ok(!read(files.list).includes('/r-list/mine'), 'written through the lock');
      const pid = app.session.pid();
      process.kill(pid, 'SIGKILL');
      await until(async () => !alive(pid), 'the program did not die');
    } finally {
      process.kill(-stuck.pid, 'SIGKILL'); // flock and its sleep, which holds the lock too
    }
    await until(async () => spawnSync('flock', ['-n', files.orders, 'true']).status === 0, 'the lock stayed');
    await startAgain();
    // The kept edits are laid over the folder's requests once the page has them, after the tree shows.
    await eventually(async () => assert.equal(await urlOf('List orders'), 'http://127.0.0.1:9/r-list/mine'), { what: 'List orders does not show /r-list/mine' });
    await until(() => read(files.list).includes('url = "http://127.0.0.1:9/r-list/mine"'), 'the edit never reached the folder');
  });

  it('a conflict marker, an edit of another request, kill -9, a restart, the conflict resolved: the edit reaches the folder', async () => {
    const files = await start();
    const theirs = requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/theirs');
    fs.writeFileSync(files.list, `<<<<<<< HEAD\n${theirs}`);
    await until(async () => (await shown('.folder-notice')).some((t) => t.includes('Could not read “Orders” from disk')), 'the broken folder was not noticed');
    await editAndSave('Invoices', '/mine');
    await until(async () => (await shown('.save-problem')).some((t) => t.includes('your changes are kept')), 'no banner for the waiting edit');
    const pid = app.session.pid();
    process.kill(pid, 'SIGKILL');
    await until(async () => !alive(pid), 'the program did not die');
    await startAgain();
    // The kept edits are laid over the folder's requests once the page has them, after the tree shows.
    await eventually(async () => assert.equal(await urlOf('Invoices'), 'http://127.0.0.1:9/r-bill/mine'), { what: 'Invoices does not show /r-bill/mine' });
    fs.writeFileSync(files.list, theirs);
    await until(async () => (await shown('.folder-notice')).some((t) => t.includes('Reloaded “Orders” from disk')), 'no reload once the folder read again');
    await until(() => read(files.bill).includes('url = "http://127.0.0.1:9/r-bill/mine"'), 'the edit never reached the folder');
    assert.ok(read(files.list).includes('/r-list/theirs'), 'the folder\'s own version of the other request was replaced');
    await eventually(async () => assert.equal(await urlOf('List orders'), 'http://127.0.0.1:9/r-list/theirs'), { what: 'List orders does not show /r-list/theirs' });
  });
  it('an edit kept while the folder refused it, kill -9, another editor writes that request, a restart: the editor\'s text stays, mine opens unsaved', async () => {
    const files = await start();
    const release = await stuckOn(files.orders, until);
    try {
      await editAndSave('List orders', '/mine');
      await until(async () => (await shown('.save-problem')).some((t) => t.includes('is locked by another process')), 'no banner');
      assert.ok(journal().some((t) => t.includes('/r-list/mine')), 'the edit is not in the journal');
      await killed();
    } finally {
      await release();
    }
    fs.writeFileSync(files.list, requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/editor'));
    await startAgain();
    // The next save finds the page holding the folder's version: the journal lets the edit go.
    await until(() => journal().length === 0, 'the journal kept the edit');
    assert.ok(read(files.list).includes('url = "http://127.0.0.1:9/r-list/editor"'), read(files.list));
    const dirty = await eventually(async () => {
      const tabs = await driver.findElements(By.css('.tab.dirty'));
      assert.equal(tabs.length, 1, 'my version is not open in an unsaved tab');
      return tabs;
    }, { what: 'my version did not open' });
    await dirty[0].click();
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === 'http://127.0.0.1:9/r-list/mine', 'the tab does not hold my version');
  });

  it('an edit the full disk under the folder could not take, kill -9, space again, another editor writes that request, a restart: the editor\'s text stays, mine opens unsaved', async (t) => {
    // The folder on a small disk of its own; the data folder, and the journal in it, on the usual one.
    let disk = null;
    try {
      const files = await start('disk/orders', (home) => {
        disk = smallDisk(path.join(home, 'disk'), '1m');
        return disk.refused;
      });
      if (!files) {
        t.skip(`needs a tmpfs of its own (as root): ${disk.refused}`);
        return;
      }
      disk.fill();
      await editAndSave('List orders', '/mine');
      await until(async () => (await shown('.save-problem')).some((s) => s.includes('Could not save “Orders”') && s.includes('No space left on device')), 'no banner for the full disk');
      assert.ok(journal().some((j) => j.includes('/r-list/mine')), 'the edit is not in the journal');
      assert.ok(!read(files.list).includes('/r-list/mine'), 'the full disk took the edit');
      await killed();
      disk.free();
      fs.writeFileSync(files.list, requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/editor'));
      // What lasts is checked, not the start's notice, which is gone 4 s after the page starts:
      // a slow machine may start the session later than that.
      await startAgain();
      await until(() => journal().length === 0, 'the journal kept the edit');
      // A kept edit once went over the folder within 5 s of the start: the editor's text holds past that.
      const end = Date.now() + 6000;
      while (Date.now() < end) {
        assert.ok(read(files.list).includes('url = "http://127.0.0.1:9/r-list/editor"'), `the editor's text was replaced: ${read(files.list)}`);
        await new Promise((done) => setTimeout(done, 200));
      }
      const dirty = await eventually(async () => {
        const tabs = await driver.findElements(By.css('.tab.dirty'));
        assert.equal(tabs.length, 1, 'my version is not open in an unsaved tab');
        return tabs;
      }, { what: 'my version did not open' });
      await dirty[0].click();
      await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === 'http://127.0.0.1:9/r-list/mine', 'the tab does not hold my version');
    } finally {
      if (disk && !disk.refused) {
        await app.session?.stop(); // nothing of the program holds the mount open
        disk.unmount();
      }
    }
  });

  it('a conflict marker, an edit typed back, kill -9, a restart, the merge resolved as the branch has it: nothing of mine goes over', async () => {
    const files = await start();
    fs.writeFileSync(files.list, `<<<<<<< HEAD\n${requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/theirs')}`);
    await until(async () => (await shown('.folder-notice')).some((t) => t.includes('Could not read “Orders” from disk')), 'the broken folder was not noticed');
    await editAndSave('Invoices', '/mine');
    await until(() => journal().some((t) => t.includes('/r-bill/mine')), 'the edit is not in the journal');
    const url = await driver.findElement(By.css('input[aria-label="URL"]'));
    await url.sendKeys(Key.END, ...Array(5).fill(Key.BACK_SPACE));
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await until(() => journal().length === 0, 'the journal kept the edit typed back');
    await until(() => !JSON.stringify(app.stored()).includes('/r-bill/mine'), 'the workspace file kept the edit typed back');
    await killed();
    await startAgain();
    assert.equal(await urlOf('Invoices'), 'http://127.0.0.1:9/r-bill');
    fs.writeFileSync(files.bill, requestFile('r-bill', 'Invoices', 'http://127.0.0.1:9/r-bill/branch'));
    fs.writeFileSync(files.list, requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/theirs'));
    await until(async () => (await shown('.folder-notice')).some((t) => t.includes('Reloaded “Orders” from disk')), 'no reload once the folder read again');
    await until(async () => (await urlOf('Invoices')) === 'http://127.0.0.1:9/r-bill/branch', 'the page does not show the branch\'s version');
    assert.ok(read(files.bill).includes('url = "http://127.0.0.1:9/r-bill/branch"'), read(files.bill));
  });

  it('a conflict marker, an edit, the merge resolved with the branch\'s version of that request: the branch\'s stays, mine opens unsaved', async () => {
    const files = await start();
    fs.writeFileSync(files.list, `<<<<<<< HEAD\n${requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/theirs')}`);
    await until(async () => (await shown('.folder-notice')).some((t) => t.includes('Could not read “Orders” from disk')), 'the broken folder was not noticed');
    await editAndSave('Invoices', '/mine');
    await until(() => journal().some((t) => t.includes('/r-bill/mine')), 'the edit is not in the journal');
    fs.writeFileSync(files.bill, requestFile('r-bill', 'Invoices', 'http://127.0.0.1:9/r-bill/branch'));
    fs.writeFileSync(files.list, requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/theirs'));
    await until(async () => (await shown('.folder-notice')).some((t) => t.includes('met a newer version on disk')), 'no notice of the edit offered');
    await until(() => journal().length === 0, 'the journal kept the edit');
    assert.ok(read(files.bill).includes('url = "http://127.0.0.1:9/r-bill/branch"'), read(files.bill));
    const dirty = await eventually(async () => {
      const tabs = await driver.findElements(By.css('.tab.dirty'));
      assert.ok(tabs.length >= 1, 'my version is not open in an unsaved tab');
      return tabs;
    }, { what: 'my version did not open' });
    await dirty[dirty.length - 1].click();
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === 'http://127.0.0.1:9/r-bill/mine', 'the tab does not hold my version');
  });

  it('the collection\'s auth changed while another program writes the folder again and again, an edit of a request, kill -9, a restart: both come back', async () => {
    // In git, so that each write's report shows in the chip (the count of files not committed):
    // every write is read again on its own before the next. Committed once the program shows it
    // (changes in ".git" are no report of the folder's).
    const git = (dir, ...args) => execFileSync('git', args, {
      cwd: dir,
      env: { PATH: process.env.PATH, HOME: dir, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@t', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@t' },
    });
    const files = await start('orders', (home) => {
      fs.mkdirSync(path.join(home, 'orders'));
      git(path.join(home, 'orders'), 'init', '-q', '-b', 'main');
      return null;
    });
    const chipCount = async () => {
      const chips = await driver.findElements(By.css('.git-chip'));
      const title = chips.length ? await chips[0].getAttribute('title') : '';
      return /no uncommitted changes/.test(title) ? 0 : Number(/(\d+) changed files?/.exec(title)?.[1] ?? -1);
    };
    await until(async () => (await chipCount()) > 0, 'the chip did not show the repository');
    git(files.orders, 'add', '-A');
    git(files.orders, 'commit', '-q', '-m', 'orders');

    // The collection's settings apply as they are typed, and the autosave waits while the user
    // types on: meanwhile another program writes the folder three times, each read again while
    // the page, holding a change the folder has not, waits for the user's choice.
    const orders = await row('Orders');
    await driver.actions().move({ origin: orders }).perform();
    await (await orders.findElement(By.css('button[title="More"]'))).click();
    await (await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Auth & headers…"]]'))).click();
    await (await until(async () => (await driver.findElements(By.css('.folder-settings select[aria-label="Type"] option[value="basic"]')))[0], 'no auth editor')).click();
    const user = await until(async () => (await driver.findElements(By.css('.folder-settings .auth-editor input[aria-label="Username"]')))[0], 'no user name field');
    await user.click();
    await user.sendKeys('mine');
    for (let i = 1; i <= 3; i++) {
      fs.writeFileSync(path.join(files.orders, `r-more-${i}.toml`), requestFile(`r-more-${i}`, `More ${i}`, `http://127.0.0.1:9/r-more-${i}`));
      let seen;
      // A key that changes nothing at every look: the user types on.
      await until(async () => (await user.sendKeys(Key.ARROW_LEFT), (seen = await chipCount()) === i), `write ${i} was not seen`)
        .catch((e) => { throw new Error(`${e.message}; the chip counts ${seen}`); });
    }
    await (await driver.findElement(By.xpath('//*[contains(@class,"folder-settings")]//button[normalize-space()="Done"]'))).click();
    await until(async () => (await shown('.folder-conflict')).some((t) => t.includes('“Orders” changed on disk')), 'no banner for the writes');
    await editAndSave('Invoices', '/mine');
    await until(() => journal().some((t) => t.includes('/r-bill/mine')), 'the edit of Invoices is not in the journal');
    assert.ok(journal().some((t) => t.includes('"mine"')), 'the collection\'s change is not in the journal');
    await killed();
    await startAgain();
    await eventually(async () => assert.equal(await urlOf('Invoices'), 'http://127.0.0.1:9/r-bill/mine'), { what: 'Invoices lost /r-bill/mine' });
    await until(() => read(files.bill).includes('url = "http://127.0.0.1:9/r-bill/mine"'), 'the edit never reached the folder');
    await until(() => /username = "mine"/.test(read(path.join(files.orders, 'collection.toml'))), 'the collection\'s auth never reached the folder');
    assert.ok(read(path.join(files.orders, 'r-more-3.toml')).includes('/r-more-3'), 'the other program\'s file was replaced');
  });

  it('an edit waits while the folder changed on disk, "Take theirs", kill -9 100 ms later, a restart: the discarded edit stays discarded', async () => {
    const files = await start();
    // The folder refuses the save (a stuck process holds its lock): the edit waits in the journal,
    // and meanwhile another editor changes the folder.
    const release = await stuckOn(files.orders, until);
    try {
      await editAndSave('List orders', '/mine');
      await until(() => journal().some((t) => t.includes('/r-list/mine')), 'the edit is not in the journal');
      fs.writeFileSync(files.bill, requestFile('r-bill', 'Invoices', 'http://127.0.0.1:9/r-bill/editor'));
      await until(async () => (await shown('.folder-conflict')).length === 1, 'no banner for the changed folder');
    } finally {
      await release();
    }
    await (await driver.findElement(By.xpath('//div[contains(@class,"folder-conflict")]//button[normalize-space()="Take theirs"]'))).click();
    await new Promise((done) => setTimeout(done, 100)); // the crash's moment, not a wait for the program
    await killed();
    await startAgain();
    assert.equal(await urlOf('List orders'), 'http://127.0.0.1:9/r-list');
    await until(() => journal().length === 0, 'the journal kept the discarded edit');
    assert.ok(read(files.list).includes('url = "http://127.0.0.1:9/r-list"\n'), read(files.list));
    assert.ok(read(files.bill).includes('/r-bill/editor'), read(files.bill));
  });
});
