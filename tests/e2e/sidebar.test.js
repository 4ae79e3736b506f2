// The sidebar and folder-backed collections in the real program: a folder written here is
// opened as a collection, changed on disk behind the program's back, put under git; a
// collection is saved as files and exported. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { editAndSaveRequest, requestFile, stuckOn } from './folders.js';
import { needsApp, programHome, readToml } from './support.js';
import { eventually, pageTools } from './webdriver.js';

const git = (cwd, ...args) => execFileSync('git', args, {
  cwd,
  env: { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@t', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@t' },
  stdio: ['ignore', 'pipe', 'pipe'],
}).toString();

describe('sidebar and collection folders', needsApp, () => {
  let driver;
  const app = programHome('sidebar', { dialogs: true });
  const { home } = app;
  const { answer, asked } = app.dialogs;
  const shop = path.join(home, 'shop');
  const remote = path.join(home, 'remote.git');
  const until = (fn, what, ms = 30000) => driver.wait(fn, ms, what);
  const text = (css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())`, css);
  const { row, appendToUrl } = pageTools(() => driver);
  const start = async () => {
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 'no sidebar', 20000);
  };
  const menuEntry = async (collection, label) => {
    // On the name: the driver's context click also clicks, and the row's middle may be a hover button.
    await driver.actions().contextClick(await (await row(collection)).findElement(By.css('.row-name'))).perform();
    await driver.findElement(By.xpath(`//div[contains(@class,"tree-menu")]//button[span[text()="${label}"]]`)).click();
  };

  before(async () => {
    fs.mkdirSync(path.join(shop, 'users'), { recursive: true });
    fs.writeFileSync(path.join(shop, 'collection.toml'), 'id = "col-shop"\nname = "Shop"\norder = ["health.toml"]\nfolders = ["users"]\n');
    fs.writeFileSync(path.join(shop, 'health.toml'), requestFile('r-health', 'Health', 'http://127.0.0.1:9/health'));
    fs.writeFileSync(path.join(shop, 'users', 'folder.toml'), 'id = "f-users"\nname = "Users"\norder = ["list.toml"]\n');
    fs.writeFileSync(path.join(shop, 'users', 'list.toml'), requestFile('r-list', 'List users', 'http://127.0.0.1:9/users'));
    // A repository with a remote, so that ahead and behind have something to count.
    git(home, 'init', '-q', '--bare', '-b', 'main', remote);
    git(shop, 'init', '-q', '-b', 'main');
    git(shop, 'add', '.');
    git(shop, 'commit', '-q', '-m', 'first');
    git(shop, 'remote', 'add', 'origin', remote);
    git(shop, 'push', '-q', '-u', 'origin', 'main');
    await start();
  });

  it('opens a folder as a collection, with its tree and git chip', async () => {
    answer(shop);
    await driver.findElement(By.css('button[title="Open a collection folder (git)"]')).click();
    await until(async () => (await text('.collection-row .row-name')).includes('Shop'), 'the folder did not open');
    await eventually(async () => assert.deepEqual(await text('.tree-row .row-name'), ['Shop', 'Users', 'List users', 'Health']),
      { what: 'the tree does not show the folder' });
    assert.deepEqual(asked().map((q) => [q.kind, q.title]), [['folder', 'Open a collection folder']]);
    // git itself may take up to its 10 s budget on a busy machine.
    await until(async () => (await text('.git-chip')).join() === 'main', 'no git chip', 30000);
    await eventually(async () => assert.equal(await driver.findElement(By.css('.git-chip')).getAttribute('title'),
      `Stored as files in ${shop}\nGit branch main · no uncommitted changes`), { what: 'the chip\'s tooltip does not describe the folder' });
  });

  it('keeps a request\'s name in place under its hover buttons, and gives the row a menu', async () => {
    const listRow = await row('List users');
    // The name's text as drawn: its box, and what a click at its middle would hit.
    const nameBox = () => driver.executeScript(`
      const name = [...document.querySelectorAll('.request-row .row-name')].find((e) => e.textContent === 'List users');
      const range = document.createRange(); range.selectNodeContents(name);
      const r = range.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { width: Math.round(name.getBoundingClientRect().width), text: Math.round(r.width), onName: !!hit && name.contains(hit) };`);
    await driver.actions().move({ origin: await driver.findElement(By.css('.sidebar-bar')) }).perform();
    const before = await nameBox();
    await driver.actions().move({ origin: listRow }).perform();
    await until(async () => (await listRow.findElement(By.css('.row-buttons')).isDisplayed()), 'no hover buttons');
    const hovered = await nameBox();
    assert.deepEqual(hovered, before, 'the hover buttons moved or shrank the name');
    assert.ok(hovered.onName, 'a click at the middle of the name lands on a button');
    await driver.actions().contextClick(await listRow.findElement(By.css('.row-name'))).perform();
    const menu = await until(async () => (await driver.findElements(By.css('.tree-menu')))[0], 'a request row has no menu');
    const entries = await driver.executeScript('return [...arguments[0].querySelectorAll("button")].map((b) => b.textContent.trim())', menu);
    assert.deepEqual(entries, ['Open', 'Rename', 'Duplicate', 'Load test…', 'Delete']);
    await driver.findElement(By.css('.sidebar-bar')).click();
    await until(async () => (await driver.findElements(By.css('.tree-menu'))).length === 0, 'the menu stayed');
  });

  it('shows changed, ahead and behind in the chip and its tooltip', async () => {
    // Ahead: a local commit. Behind: a commit pushed by another clone, then fetched.
    const other = path.join(home, 'other');
    git(home, 'clone', '-q', remote, other);
    fs.writeFileSync(path.join(other, 'NOTES.md'), 'remote change\n');
    git(other, 'add', '.');
    git(other, 'commit', '-q', '-m', 'remote');
    git(other, 'push', '-q');
    // The first autosave writes the folder in the program's own layout: commit that too.
    const stored = path.join(home, 'data', 'com.tarnwell.molvek', 'workspace.json');
    await until(async () => fs.existsSync(stored) && fs.readFileSync(stored, 'utf8').includes(shop), 'the workspace was not saved');
    fs.writeFileSync(path.join(shop, 'README.md'), 'local\n');
    git(shop, 'add', '-A');
    git(shop, 'commit', '-q', '-m', 'local');
    git(shop, 'fetch', '-q');
    fs.writeFileSync(path.join(shop, 'scratch.txt'), 'not committed\n');
    // The chip follows the touch of the folder (300 ms after the last one).
    let seen = '';
    const want = 'Git branch main · 1 changed file not committed · 1 commit to push · 1 commit to pull';
    await until(async () => (seen = await driver.findElement(By.css('.git-chip')).getAttribute('title')).endsWith(want), 'the chip did not follow git')
      .catch((e) => { throw new Error(`${e.message}; it shows ${JSON.stringify(seen)}`); });
    assert.deepEqual(await text('.git-chip span'), ['main', '1']);
    assert.match(await driver.findElement(By.css('.git-chip')).getAttribute('class'), /\bdirty\b/);
  });

  it('reloads a request changed on disk, and keeps the edits of a dirty tab behind the banner', async () => {
    await (await row('Health')).click();
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row.active'))).length === 1, 'the request did not open');
    const url = await driver.findElement(By.css('[aria-label="URL"]'));
    await url.sendKeys(Key.END, '/mine');
    await until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 1, 'the tab is not dirty');

    const changedAt = Date.now();
    execFileSync('sed', ['-i', 's|/health"|/healthz"|', path.join(shop, 'health.toml')]);
    await until(async () => (await text('.folder-notice')).includes('Reloaded “Shop” from disk.'), 'no notice');
    console.log(`# figure: from the file change to the notice ${Date.now() - changedAt} ms (watcher batch 350 ms included)`);
    const banner = await driver.findElement(By.css('.disk-banner'));
    assert.match(await banner.getText(), /This request changed on disk \(a git pull or another editor\) while you were editing it\./);
    const keep = await banner.findElement(By.xpath('.//button[text()="Keep my edits"]'));
    assert.equal(await keep.getAttribute('title'), 'Saving will write your version over the file');
    await banner.findElement(By.xpath('.//button[text()="Load disk version"]')).click();
    await until(async () => (await driver.findElements(By.css('.disk-banner'))).length === 0, 'the banner stayed');
    await eventually(async () => assert.equal(await url.getAttribute('value'), 'http://127.0.0.1:9/healthz'), { what: 'the disk version did not load' });
  });

  // A folder NAME of three requests in the order its "collection.toml" gives, opened and stored;
  // FILES: [file, id, name] each. The answer: its path, and the names the sidebar shows under it.
  const openThree = async (name, files) => {
    const dir = path.join(home, name.toLowerCase());
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'collection.toml'),
      `id = "col-${name.toLowerCase()}"\nname = "${name}"\norder = [${files.map(([file]) => `"${file}"`).join(', ')}]\n`);
    for (const [file, id, title] of files) fs.writeFileSync(path.join(dir, file), requestFile(id, title, `http://127.0.0.1:9/${id}`));
    answer(dir);
    await driver.findElement(By.css('button[title="Open a collection folder (git)"]')).click();
    const shown = async () => { const rows = await text('.tree-row .row-name'); return rows.slice(rows.indexOf(name) + 1, rows.indexOf(name) + 4); };
    await eventually(async () => assert.deepEqual(await shown(), files.map(([, , title]) => title)), { what: 'the folder did not open in its order' });
    const stored = path.join(home, 'data', 'com.tarnwell.molvek', 'workspace.json');
    await until(async () => fs.existsSync(stored) && fs.readFileSync(stored, 'utf8').includes(dir), 'the workspace was not saved');
    return { dir, shown };
  };

  it('keeps a request in its place when another program renames its file, and the next save lists the new name there', async () => {
    const { dir: ordered, shown } = await openThree('Ordered', [['first.toml', 'r-first', 'First'], ['second.toml', 'r-second', 'Second'], ['third.toml', 'r-third', 'Third']]);

    // A name that sorts after the others: read by name alone it would come last.
    fs.renameSync(path.join(ordered, 'second.toml'), path.join(ordered, 'z-second.toml'));
    await until(async () => (await text('.folder-notice')).includes('Reloaded “Ordered” from disk.'), 'the rename was not noticed');
    assert.deepEqual(await shown(), ['First', 'Second', 'Third'], 'the renamed request left its place');

    await editAndSaveRequest(driver, { row, until }, 'First', '/x');
    await eventually(async () => assert.deepEqual(readToml(ordered)['collection.toml'].order, ['first.toml', 'z-second.toml', 'third.toml']),
      { what: 'the save did not list the new name in its place' });
    assert.ok(!fs.existsSync(path.join(ordered, 'second.toml')), 'the old name came back');
    assert.deepEqual(await shown(), ['First', 'Second', 'Third']);
  });

  it('lists a file another program renamed under its new name in its place when "Keep mine" answers the banner', async () => {
    const { dir: kept, shown } = await openThree('Kept', [['alpha.toml', 'r-alpha', 'Alpha'], ['beta.toml', 'r-beta', 'Beta'], ['gamma.toml', 'r-gamma', 'Gamma']]);

    // An edit waits (a stuck process holds the folder) and the file is renamed underneath; while
    // the banner asks, the edit is typed back, and "Keep mine" still lists the new name in place.
    const release = await stuckOn(kept, until);
    try {
      await appendToUrl('Alpha', '/mine');
      await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      await until(async () => (await text('.save-problem')).some((t) => t.includes('is locked by another process')), 'the save did not meet the lock');
      fs.renameSync(path.join(kept, 'beta.toml'), path.join(kept, 'z-beta.toml'));
      await until(async () => (await text('.folder-conflict')).some((t) => t.includes('“Kept” changed on disk')), 'no banner for the rename');
    } finally {
      await release();
    }
    const url = await driver.findElement(By.css('input[aria-label="URL"]'));
    await url.sendKeys(Key.END, ...Array(5).fill(Key.BACK_SPACE));
    await until(async () => (await url.getAttribute('value')) === 'http://127.0.0.1:9/r-alpha', 'the edit was not typed back');
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 0, 'Alpha stayed unsaved');
    await driver.findElement(By.xpath('//div[contains(@class,"folder-conflict")]//button[normalize-space()="Keep mine"]')).click();
    await until(async () => (await text('.folder-conflict')).length === 0, 'the banner stayed');
    await eventually(() => assert.deepEqual(readToml(kept)['collection.toml'].order, ['alpha.toml', 'z-beta.toml', 'gamma.toml']),
      { stays: 1000, what: '"Keep mine" did not list the new name in its place' });
    assert.ok(fs.readFileSync(path.join(kept, 'alpha.toml'), 'utf8').includes('url = "http://127.0.0.1:9/r-alpha"'));
    assert.ok(!fs.existsSync(path.join(kept, 'beta.toml')), 'the old name came back');
    assert.deepEqual(await shown(), ['Alpha', 'Beta', 'Gamma'], 'the renamed request left its place');
  });

  it('saves a new collection as files in a folder, readable by tomllib', async () => {
    await driver.findElement(By.xpath('//div[contains(@class,"collection-tree")]//button[contains(.,"New")]')).click();
    await driver.findElement(By.css('input[placeholder="Collection name"]')).sendKeys('orders', Key.ENTER);
    await until(async () => (await text('.collection-row .row-name')).includes('orders'), 'no new collection');
    const orders = await row('orders');
    await driver.actions().move({ origin: orders }).perform();
    await orders.findElement(By.css('button[title="New request"]')).click();
    await until(async () => (await text('.tree-row .row-name')).includes('New request'), 'no new request');
    const target = path.join(home, 'orders-folder');
    fs.mkdirSync(target);
    const before = asked().length;
    // The secret scan finds nothing in this collection, so the first question is the folder.
    answer(target);
    await menuEntry('orders', 'Save as files in a folder (git)…');
    await until(async () => fs.existsSync(path.join(target, 'collection.toml')), 'nothing was written');
    const questions = asked().slice(before);
    assert.equal(questions[0].title, 'Folder for “orders”');
    await until(async () => Object.keys(readToml(target)).length === 2, 'the request file is missing');
    const files = readToml(target);
    assert.equal(files['collection.toml'].name, 'orders');
    const request = Object.entries(files).find(([name]) => name !== 'collection.toml')[1];
    assert.equal(request.name, 'New request');
    assert.equal(request.method, 'GET');
    // Folder-backed from now on: the menu offers the reload.
    await driver.actions().contextClick(await (await row('orders')).findElement(By.css('.row-name'))).perform();
    const entries = await text('.tree-menu .menu-item > span:first-child');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.ok(entries.includes('Reload from disk') && entries.includes('Remove from Molvek'));
  });

  it('exports .http that import_text reads back', async () => {
    const file = path.join(home, 'shop.http');
    const before = asked().length;
    answer(file);
    await menuEntry('Shop', 'Export as .http file…');
    await until(async () => fs.existsSync(file), 'the export wrote nothing');
    const questions = asked().slice(before);
    assert.equal(questions[0].kind, 'save');
    assert.deepEqual(questions[0].filters, [{ name: 'HTTP file', patterns: ['*.http', '*.rest'] }]);
    const back = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__MOLVEK__.invoke('import_text', { text: arguments[0], fileName: 'shop.http' }).then(done, (e) => done({ err: e }));`,
      fs.readFileSync(file, 'utf8'));
    assert.equal(back.err, undefined);
    assert.deepEqual(back.collection.requests.map((r) => r.url).sort(), ['http://127.0.0.1:9/healthz', 'http://127.0.0.1:9/users']);
  });

  it('colours the frame with the active environment and locks a protected one', async () => {
    await driver.findElement(By.css('button[title="Manage environments"]')).click();
    // The dialog fades in over a blurred backdrop; a click during that lands on the backdrop.
    await until(() => driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running")'), 'the dialog did not settle', 5000);
    await driver.findElement(By.xpath('//button[contains(.,"Add environment")]')).click();
    await driver.findElement(By.css('.env-item input')).sendKeys('prod', Key.ENTER);
    await driver.findElement(By.css('.swatch[aria-label="Teal"]')).click();
    await driver.findElement(By.css('.env-detail [role="switch"]')).click();
    await driver.findElement(By.css('.modal-header button[aria-label="Close"]')).click();
    await driver.findElement(By.css('.env-trigger')).click();
    await driver.findElement(By.xpath('//button[@role="option"][contains(.,"prod")]')).click();
    await until(async () => /env-colored/.test(await driver.findElement(By.css('.app')).getAttribute('class')), 'the frame is not coloured');
    assert.equal(await driver.executeScript('return document.querySelector(".app").style.getPropertyValue("--env")'), 'var(--env-teal)');
    const trigger = await driver.findElement(By.css('.env-trigger'));
    assert.equal(await trigger.getAttribute('title'), 'prod (protected: asks before sending)');
    assert.equal((await trigger.findElements(By.css('.env-lock'))).length, 1);
  });

  it('keeps settings, the environment and the sidebar width across a restart', async () => {
    const handle = await driver.findElement(By.css('.sidebar-resizer'));
    await handle.sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT);
    const width = () => driver.executeScript('return Math.round(document.querySelector(".sidebar").getBoundingClientRect().width)');
    // Both presses count, however soon the second follows the first.
    await until(async () => (await width()) === 302, 'the sidebar did not widen by two steps')
      .catch(async (e) => assert.fail(`${e.message}: ${await width()}`));
    await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    const section = async (name) => {
      // Script clicks: under a zoom other than 100 % the driver's pointer lands elsewhere.
      await driver.executeScript(`[...document.querySelectorAll('.settings-nav-item')].find((b) => b.textContent === arguments[0]).click()`, name);
      await until(async () => (await driver.findElement(By.css('.settings-head h2')).getText()) === name, `${name} did not open`);
    };
    await section('Requests');
    const timeout = await driver.findElement(By.css('input[aria-label="Timeout"]'));
    await timeout.clear();
    await timeout.sendKeys('2.5');
    const stored = path.join(home, 'data', 'com.tarnwell.molvek', 'workspace.json');
    await until(async () => JSON.parse(fs.readFileSync(stored, 'utf8')).options.timeoutMs === 2500, 'the timeout was not stored');
    await section('Appearance');
    await driver.executeScript(`[...document.querySelectorAll('.seg-item')].find((b) => b.textContent === '110%').click()`);
    // A second Ctrl+, closes the dialog.
    await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    await until(async () => (await driver.findElements(By.css('.settings-dialog'))).length === 0, 'the dialog stayed');
    // WebKit writes local storage to disk on a timer, and the driver ends the program with a
    // signal: give the write its time, as a person would before quitting.
    await new Promise((r) => setTimeout(r, 3000));
    await app.session.stop();
    await start();
    await until(async () => (await width()) === 302, 'the width was not kept');
    await eventually(async () => assert.deepEqual(await text('.env-trigger .env-name'), ['prod']), { what: 'the environment was not kept' });
    await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    await section('Appearance');
    const scales = await driver.executeScript('return [...document.querySelectorAll(".seg-item.on")].map((b) => b.textContent)');
    assert.ok(scales.includes('110%'), `the interface size was not kept: ${scales}`);
    await section('Requests');
    assert.equal(await driver.findElement(By.css('input[aria-label="Timeout"]')).getAttribute('value'), '2.5');
    await section('General');
    await until(async () => (await text('.about .muted')).join() === 'Version 1.0.9 · Linux', 'no version line');
    // This build names no update service, and General says so instead of a check it cannot make.
    assert.match((await text('.update-status')).join(), /has no update service/);
  });
});
