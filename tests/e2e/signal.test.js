// A signal never loses the newest change: SIGTERM right after a save of a stored request lets the
// page write what its autosave still holds before the program ends; with only an unsaved tab left
// the program ends without a question nobody could answer. Runs only when MOLVEK_E2E_APP names
// the binary.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { folderWorkspace, keptFiles, requestFile } from './folders.js';
import { homePerTest, needsApp } from './support.js';
import { alive, pageTools } from './webdriver.js';


describe('a quit signal', needsApp, () => {
  let session;
  let driver;
  const freshHome = homePerTest('signal');
  const { until, appendToUrl } = pageTools(() => driver);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  // The texts of what the data folder keeps of the workspace.
  const kept = (stored) => keptFiles(path.dirname(stored)).map(read);

  // A folder-backed collection "Orders" with one request "List orders", and the program on it.
  const start = async () => {
    const app = freshHome();
    const orders = path.join(app.home, 'orders');
    fs.mkdirSync(orders, { recursive: true });
    fs.writeFileSync(path.join(orders, 'collection.toml'), 'id = "col-orders"\nname = "Orders"\norder = ["r-list.toml"]\n');
    fs.writeFileSync(path.join(orders, 'r-list.toml'), requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list'));
    session = await app.start(folderWorkspace([{ id: 'col-orders', name: 'Orders', path: '~/orders' }]));
    driver = session.driver;
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree');
    return {
      request: path.join(orders, 'r-list.toml'),
      stored: path.join(app.env.XDG_DATA_HOME, 'com.tarnwell.molvek', 'workspace.json'),
    };
  };

  // Opens the stored request and adds to its URL, as a person types.
  const edit = (suffix) => appendToUrl('List orders', suffix);

  const ended = (pid) => until(async () => !alive(pid), 'the program did not end after the signal', 30000);

  it('SIGTERM just after Ctrl+S: the saved edit reaches the request file and the data folder', async () => {
    const files = await start();
    await edit('/mine');
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    // At once: the autosave still waits for its moment.
    const pid = session.pid();
    process.kill(pid, 'SIGTERM');
    await ended(pid);
    assert.ok(read(files.request).includes('url = "http://127.0.0.1:9/r-list/mine"'), read(files.request));
    assert.ok(kept(files.stored).some((text) => text.includes('/r-list/mine')), 'the data folder lacks the edit');
  });

  it('SIGTERM just after Ctrl+S on 10,000 requests with 50 MB of examples: the edit reaches the request file', async () => {
    const app = freshHome();
    const big = path.join(app.home, 'big');
    fs.mkdirSync(big, { recursive: true });
    const example = 'x'.repeat(5000);
    const names = [];
    for (let i = 0; i < 10000; i += 1) {
      const id = `r${String(i).padStart(5, '0')}`;
      names.push(`"${id}.toml"`);
      fs.writeFileSync(path.join(big, `${id}.toml`),
        `${requestFile(id, `Request ${id}`, `http://127.0.0.1:9/${id}`)}\n[[examples]]\nid = "ex"\nname = "OK"\nstatus = 200\nbody = "${example}"\ndelayMs = 0\n`);
    }
    fs.writeFileSync(path.join(big, 'collection.toml'), `id = "col-big"\nname = "Big"\norder = [${names.join(', ')}]\n`);
    session = await app.start(folderWorkspace([{ id: 'col-big', name: 'Big', path: '~/big' }]));
    driver = session.driver;
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree', 120000);
    // The workspace as loaded reaches the disk first (the autosave after the load).
    const stored = path.join(app.env.XDG_DATA_HOME, 'com.tarnwell.molvek', 'workspace.json');
    await until(() => kept(stored).some((text) => text.length > 50_000_000), 'the loaded workspace was not stored', 120000);
    await appendToUrl('Request r00007', '/mine');
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    const pid = session.pid();
    process.kill(pid, 'SIGTERM');
    await ended(pid);
    assert.ok(read(path.join(big, 'r00007.toml')).includes('url = "http://127.0.0.1:9/r00007/mine"'), 'the edit did not reach its file');
  });

  it('SIGTERM with an unsaved tab ends the program without asking; the stored request stays as it was', async () => {
    const files = await start();
    await edit('/draft');
    await until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 1, 'the tab is not dirty');
    const pid = session.pid();
    process.kill(pid, 'SIGTERM');
    await ended(pid);
    assert.ok(read(files.request).includes('url = "http://127.0.0.1:9/r-list"\n'), read(files.request));
  });
});
