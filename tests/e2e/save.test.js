// Nothing lost: a collection folder that cannot be written while the program runs costs no other
// collection; the banner names the collection and the error until a retry writes it; two copies
// of the program on one data folder keep each other's edits. Runs only when MOLVEK_E2E_APP names
// the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { editAndSaveRequest, folderWorkspace, requestFile } from './folders.js';
import { binary, needsApp, programHome } from './support.js';
import { eventually, pageTools, startSession } from './webdriver.js';

describe('a save that fails is never silent', needsApp, () => {
  let driver;
  const app = programHome('save');
  const orders = path.join(app.home, 'orders');
  const billing = path.join(app.home, 'billing');
  const stored = path.join(app.home, 'data', 'com.tarnwell.molvek', 'workspace.json');
  const { until, row, text } = pageTools(() => driver);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  const banner = () => driver.executeScript(`return [...document.querySelectorAll('.save-problem')].map((e) => e.innerText)`);

  const editAndSave = (name, suffix) => editAndSaveRequest(driver, pageTools(() => driver), name, suffix);

  before(async () => {
    for (const [dir, id, name, rid, rname] of [
      [orders, 'col-orders', 'Orders', 'r-list', 'List orders'],
      [billing, 'col-billing', 'Billing', 'r-bill', 'Invoices'],
    ]) {
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'collection.toml'), `id = "${id}"\nname = "${name}"\norder = ["${rid}.toml"]\n`);
      fs.writeFileSync(path.join(dir, `${rid}.toml`), requestFile(rid, rname, `http://127.0.0.1:9/${rid}`));
      fs.writeFileSync(path.join(dir, '.gitignore'), '.env\n');
    }
    ({ driver } = await app.start(folderWorkspace([
      { id: 'col-orders', name: 'Orders', path: '~/orders' },
      { id: 'col-billing', name: 'Billing', path: '~/billing' },
    ])));
    await until(async () => (await text('.tree-row .row-name')) !== null, 'no tree');
  });

  it('names the collection that could not be saved, writes the others, and retries', async () => {
    // The first folder stops being writable: a directory stands where its ".env" must go.
    fs.mkdirSync(path.join(orders, '.env', 'inside'), { recursive: true });
    await editAndSave('List orders', '/mine');
    await editAndSave('Invoices', '/also');

    await until(async () => read(path.join(billing, 'r-bill.toml')).includes('/r-bill/also'), 'the second collection was not written');
    await until(async () => read(stored).includes('/r-list/mine'), '"workspace.json" was not written');
    await until(async () => (await banner()).length === 1, 'no banner');
    const [line] = await banner();
    assert.match(line, /Could not save “Orders”: /);
    assert.ok(line.includes(`${path.join(orders, '.env')}: Is a directory (os error 21)`), line);
    assert.ok(!read(path.join(orders, 'r-list.toml')).includes('/r-list/mine'), 'the folder was written after all');

    // The banner stays through later saves that still fail.
    await editAndSave('Invoices', '/again');
    await until(async () => read(path.join(billing, 'r-bill.toml')).includes('/r-bill/also/again'), 'the later save did not happen');
    await eventually(async () => assert.equal((await banner()).length, 1), { stays: 1000, what: 'the banner did not stay' });

    // Writable again: "Retry" writes the newest content, and the banner goes.
    fs.rmSync(path.join(orders, '.env'), { recursive: true });
    const bar = await driver.findElement(By.css('.save-problem'));
    assert.ok(await bar.findElement(By.xpath('.//button[text()="Save elsewhere…"]')));
    await bar.findElement(By.xpath('.//button[text()="Retry"]')).click();
    await until(async () => (await banner()).length === 0, 'the banner stayed after a good retry');
    await eventually(() => assert.ok(read(path.join(orders, 'r-list.toml')).includes('/r-list/mine')), { what: 'the retry did not write the edit' });
  });

  it('notices a folder removed and brought back (a copy of it moved into its place), without "Reload from disk"', async () => {
    const notices = () => driver.executeScript(`return [...document.querySelectorAll('.folder-notice')].map((e) => e.innerText)`);
    const reloads = async () => (await notices()).filter((t) => t.includes('Reloaded “Orders” from disk')).length;
    const before = await reloads();
    fs.cpSync(orders, `${orders}.copy`, { recursive: true });
    fs.rmSync(orders, { recursive: true });
    await until(async () => (await notices()).some((t) => t.includes('Could not read “Orders” from disk')), 'the folder\'s going was not noticed');
    fs.renameSync(`${orders}.copy`, orders);
    await until(async () => (await reloads()) > before, 'the folder brought back was not noticed');
    await (await row('List orders')).click();
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === 'http://127.0.0.1:9/r-list/mine',
      'the folder brought back does not show its request');
  });
});

describe('a collection folder\'s own ".env" lines', needsApp, () => {
  let driver;
  const app = programHome('save-env');
  const vault = path.join(app.home, 'vault');
  const env = '# the login header, from the staging vault\nsecret:stage_login="Bearer abc.def"\n\nTOOL_ONLY=1\n';
  const { until, row, text } = pageTools(() => driver);

  before(async () => {
    fs.mkdirSync(vault, { recursive: true });
    fs.writeFileSync(path.join(vault, 'collection.toml'), 'id = "col-vault"\nname = "Vault"\norder = ["login.toml"]\n');
    fs.writeFileSync(path.join(vault, 'login.toml'), requestFile('r-login', 'Login', 'http://127.0.0.1:9/login')
      .replace('\n[body]', '\n[[headers]]\nkey = "Authorization"\nvalue = "{{secret:stage_login}}"\nenabled = true\n\n[body]'));
    fs.writeFileSync(path.join(vault, '.gitignore'), '.env\n');
    fs.writeFileSync(path.join(vault, '.env'), env);
    ({ driver } = await app.start(folderWorkspace([{ id: 'col-vault', name: 'Vault', path: '~/vault' }])));
    await until(async () => (await text('.tree-row .row-name')) !== null, 'no tree');
  });

  it('keeps a secret named by hand, and every line around it, through a save from the window', async () => {
    await editAndSaveRequest(driver, pageTools(() => driver), 'Login', '/v2');
    const login = path.join(vault, 'login.toml');
    await until(async () => fs.readFileSync(login, 'utf8').includes('/login/v2'), 'the request was not written');
    assert.match(fs.readFileSync(login, 'utf8'), /value = "\{\{secret:stage_login\}\}"/);
    await eventually(() => assert.equal(fs.readFileSync(path.join(vault, '.env'), 'utf8'), env), { stays: 500, what: 'the .env lost its own lines' });
  });
});

describe('two copies of the program on one data folder', needsApp, () => {
  const app = programHome('copies');
  const request = (id, name) => ({ id, name, method: 'GET', url: `http://127.0.0.1:9/${id}`, headers: [], params: [],
    body: { type: 'none' }, auth: { type: 'none' } });
  // The second copy on a session bus of its own: on the first one it would hand its start to the
  // first copy, as the single-instance rule has it, and exit.
  let bus = null;
  let second = null;
  after(async () => {
    await second?.stop();
    if (bus) process.kill(bus.pid, 'SIGTERM');
  });

  it('both edit a collection kept in the workspace file: both edits are stored and shown after a restart', async () => {
    const one = (await app.start({
      collections: [{ id: 'col-notes', name: 'Notes', requests: [request('r-one', 'First note'), request('r-two', 'Second note')] }],
    })).driver;
    const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1']).toString().trim().split('\n');
    bus = { pid: Number(pid) };
    second = await startSession(binary, [], { ...app.env, DBUS_SESSION_BUS_ADDRESS: address });
    const two = second.driver;
    const first = pageTools(() => one);
    const other = pageTools(() => two);
    await other.until(async () => (await two.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree in the second copy', 60000);
    const urls = () => Object.fromEntries((app.stored()?.collections ?? []).flatMap((c) => c.requests ?? []).map((r) => [r.id, r.url]));

    await editAndSaveRequest(one, first, 'First note', '/one');
    await first.until(async () => urls()['r-one'] === 'http://127.0.0.1:9/r-one/one', 'the first copy\'s edit was not stored');
    // The second copy's page still holds the workspace as it was before the first copy's save.
    await editAndSaveRequest(two, other, 'Second note', '/two');
    await other.until(async () => urls()['r-two'] === 'http://127.0.0.1:9/r-two/two', 'the second copy\'s edit was not stored');
    assert.equal(urls()['r-one'], 'http://127.0.0.1:9/r-one/one', 'the second copy\'s save put the first one\'s edit aside');
    // The second copy's page takes the first one's edit with the merged collection.
    await (await other.row('First note')).click();
    await other.until(async () => (await two.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === 'http://127.0.0.1:9/r-one/one',
      'the second copy does not show the first one\'s edit');

    // The first copy first: a stop waits until the first session bus no longer names the program.
    await app.session.stop();
    await second.stop();
    second = null;
    const again = (await app.launch()).driver;
    const tools = pageTools(() => again);
    await tools.until(async () => (await again.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree after the restart', 60000);
    for (const [name, url] of [['First note', 'http://127.0.0.1:9/r-one/one'], ['Second note', 'http://127.0.0.1:9/r-two/two']]) {
      await (await tools.row(name)).click();
      await tools.until(async () => (await again.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === url, `${name} lost its edit`);
    }
  });
});
