// A collection folder kept in git: a branch switched underneath while an edit waits for the disk
// (a stuck process holds the folder's lock, so the save keeps it in the journal). The banner asks; "Keep mine" writes my edit alone over the branch's folder (git shows one
// changed file), "Take theirs" loads the branch and keeps my version in a dirty tab. And git runs
// that hang hold no thread the window's sends need. Runs only when MOLVEK_E2E_APP names the binary.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { folderWorkspace, requestFile, stuckOn } from './folders.js';
import { homePerTest, needsApp } from './support.js';
import { eventually, pageTools } from './webdriver.js';

const ids = (from, to) => Array.from({ length: to - from }, (_, i) => `r${String(from + i).padStart(5, '0')}`);
const urlFor = (id, tail = '') => `http://127.0.0.1:9/${id}${tail}`;
const mine = urlFor('r00007', '/mine');

describe('a collection folder in git', needsApp, () => {
  let driver;
  const freshHome = homePerTest('git');
  const { until, row, appendToUrl } = pageTools(() => driver);
  const shown = (css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)`, css);

  // 20 requests committed on "main"; branch "other" changes r00003, deletes r00004, adds r00100.
  const repository = (dir, home) => {
    const git = (...args) => execFileSync('git', args, {
      cwd: dir,
      env: {
        PATH: process.env.PATH, HOME: home, GIT_CONFIG_NOSYSTEM: '1',
        GIT_AUTHOR_NAME: 'Test', GIT_AUTHOR_EMAIL: 'test@example.invalid',
        GIT_COMMITTER_NAME: 'Test', GIT_COMMITTER_EMAIL: 'test@example.invalid',
      },
    }).toString();
    const lay = (list) => {
      fs.writeFileSync(path.join(dir, 'collection.toml'),
        `id = "col-api"\nname = "API"\norder = [${list.map((id) => `"${id}.toml"`).join(', ')}]\n`);
      for (const id of list) {
        if (!fs.existsSync(path.join(dir, `${id}.toml`))) fs.writeFileSync(path.join(dir, `${id}.toml`), requestFile(id, `Request ${id}`, urlFor(id)));
      }
    };
    fs.mkdirSync(dir, { recursive: true });
    git('init', '-q', '-b', 'main');
    fs.writeFileSync(path.join(dir, '.gitignore'), '.env\n');
    lay(ids(0, 20));
    git('add', '-A');
    git('commit', '-q', '-m', 'twenty requests');
    git('checkout', '-q', '-b', 'other');
    fs.writeFileSync(path.join(dir, 'r00003.toml'), requestFile('r00003', 'Request r00003', urlFor('r00003', '/theirs')));
    fs.rmSync(path.join(dir, 'r00004.toml'));
    lay([...ids(0, 20).filter((id) => id !== 'r00004'), 'r00100']);
    git('add', '-A');
    git('commit', '-q', '-m', 'the other side');
    git('checkout', '-q', 'main');
    return git;
  };

  const urlShown = async (name) => {
    await (await row(name)).click();
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row.active'))).length === 1, `${name} did not open`);
    return driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value');
  };

  // Both answers start alike: r00007 edited and saved in the window while the folder refuses the
  // write (its lock held), and before the folder takes it the branch is switched underneath.
  const cases = [
    {
      answer: 'Keep mine',
      check: async ({ dir, git, app }) => {
        await until(() => app.stored()?.collections[0].requests.some((r) => r.id === 'r00100'), 'no save after the answer');
        // The data folder's copy may be stored before the folder's own save is through: the
        // folder as it stays, not a read in the middle of that save (a temporary sibling).
        await eventually(() => {
          assert.equal(git('status', '--porcelain'), ' M r00007.toml\n');
          assert.ok(fs.readFileSync(path.join(dir, 'r00007.toml'), 'utf8').includes(`url = "${mine}"`));
          assert.ok(fs.readFileSync(path.join(dir, 'r00003.toml'), 'utf8').includes(`url = "${urlFor('r00003', '/theirs')}"`));
          assert.ok(!fs.existsSync(path.join(dir, 'r00004.toml')));
        }, { stays: 1000, what: 'the folder did not settle as "Keep mine" leaves it' });
        const names = await shown('.tree-row.request-row .row-name');
        assert.ok(names.includes('Request r00100'), names.join(', '));
        assert.ok(!names.includes('Request r00004'), names.join(', '));
        assert.equal(await urlShown('Request r00003'), urlFor('r00003', '/theirs'));
        assert.equal(await urlShown('Request r00007'), mine);
      },
    },
    {
      answer: 'Take theirs',
      check: async ({ dir, git, app }) => {
        await until(() => app.stored()?.collections[0].requests.some((r) => r.id === 'r00100'), 'no save after the answer');
        // My version stays open, unsaved, in the tab that showed it.
        await until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 1, 'the tab is not dirty');
        assert.equal(await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value'), mine);
        await eventually(() => {
          assert.equal(git('status', '--porcelain'), '');
          assert.ok(fs.readFileSync(path.join(dir, 'r00007.toml'), 'utf8').includes(`url = "${urlFor('r00007')}"`));
        }, { stays: 1000, what: 'the folder did not settle as the branch has it' });
        const names = await shown('.tree-row.request-row .row-name');
        assert.ok(names.includes('Request r00100'), names.join(', '));
        assert.ok(!names.includes('Request r00004'), names.join(', '));
      },
    },
  ];

  for (const { answer, check } of cases) {
    it(`an edit waits, "git checkout other" underneath, "${answer}"`, async () => {
      const app = freshHome();
      const dir = path.join(app.home, 'api');
      const git = repository(dir, app.home);
      ({ driver } = await app.start(folderWorkspace([{ id: 'col-api', name: 'API', path: '~/api' }])));
      await until(async () => (await shown('.tree-row.request-row .row-name')).length === 20, 'the 20 requests are not listed');

      const release = await stuckOn(dir, until);
      try {
        await appendToUrl('Request r00007', '/mine');
        await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
        await until(async () => (await shown('.save-problem')).some((t) => t.includes('is locked by another process')), 'the save did not meet the lock');
        git('checkout', '-q', 'other');
        await until(async () => (await shown('.folder-conflict')).length === 1, 'no banner for the switched branch');
      } finally {
        await release();
      }
      const [line] = await shown('.folder-conflict');
      assert.ok(line.includes('“API” changed on disk'), line);

      await (await driver.findElement(By.xpath(`//div[contains(@class,"folder-conflict")]//button[normalize-space()="${answer}"]`))).click();
      await until(async () => (await shown('.folder-conflict')).length === 0, 'the banner stayed');
      await check({ dir, git, app });
    });
  }
});

// Git runs that hang (a git on the program's PATH that waits for a lock the test holds), in more
// folders than the program has threads for blocking work: the window still sends a request and
// shows its answer while they hang.
describe('git runs that hang', needsApp, () => {
  let driver;
  const freshHome = homePerTest('slowgit', { env: (home) => ({ PATH: `${path.join(home, 'bin')}:${process.env.PATH}` }) });
  const { until, typeUrl, text } = pageTools(() => driver);

  // An exclusive lock on FILE, as a stuck process holds it, until the function it gives is called.
  const holdLock = async (file) => {
    const holder = spawn('flock', [file, 'sh', '-c', 'echo held; exec sleep 600'], { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
    await new Promise((resolve, reject) => {
      holder.stdout.once('data', resolve);
      holder.once('exit', () => reject(new Error('the lock was not taken')));
    });
    return () => process.kill(-holder.pid, 'SIGKILL');
  };
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };

  it('a send answers while every folder\'s git status hangs', async () => {
    const app = freshHome();
    // The program's pools take a thread a core it may run on, at least 4; one folder more.
    const threads = Math.max(4, os.availableParallelism());
    const started = path.join(app.home, 'git-started');
    const lock = path.join(app.home, 'git-lock');
    fs.writeFileSync(lock, '');
    fs.mkdirSync(path.join(app.home, 'bin'));
    // Each run writes its process id, then waits for the lock (at once while nobody holds it).
    fs.writeFileSync(path.join(app.home, 'bin', 'git'), `#!/bin/sh\necho $$ >> '${started}'\nflock -s '${lock}' true\nexit 1\n`, { mode: 0o755 });
    const runs = () => (fs.existsSync(started) ? fs.readFileSync(started, 'utf8').split('\n').filter(Boolean).map(Number) : []);
    const collections = [];
    for (let i = 0; i <= threads; i++) {
      const dir = path.join(app.home, `f${i}`);
      fs.mkdirSync(dir);
      fs.writeFileSync(path.join(dir, 'collection.toml'), `id = "col-${i}"\nname = "Folder ${i}"\norder = ["r${i}.toml"]\n`);
      fs.writeFileSync(path.join(dir, `r${i}.toml`), requestFile(`r${i}`, `Request ${i}`, urlFor(`r${i}`)));
      collections.push({ id: `col-${i}`, name: `Folder ${i}`, path: `~/f${i}`, requests: [] });
    }
    const { base } = await app.serve((req, res) => res.end('{"ok":true}'));
    ({ driver } = await app.start({ collections }));
    // The window's first look at each folder's git goes through before git starts hanging.
    await until(async () => runs().length > threads, 'the window did not ask git about every folder');

    const release = await holdLock(lock);
    try {
      // Something writes into every folder, as a pull does: the window asks git about each again.
      const before = runs().length;
      for (let i = 0; i <= threads; i++) fs.writeFileSync(path.join(app.home, `f${i}`, 'notes.txt'), 'pulled\n');
      await until(async () => runs().length - before >= threads, `fewer than ${threads} git runs started`);
      const hanging = runs().slice(before);

      await typeUrl(`${base}/while-git-hangs`);
      await (await driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send"]'))).click();
      await until(async () => (await text('.meta-bar .chip.status')) === '200 OK', 'the send did not answer');
      // Before the lock goes, a run ends only at its time limit: the answer came while every run
      // that had started still hung.
      assert.deepEqual(hanging.filter((pid) => !alive(pid)), [], 'the answer came only once git runs had been ended by their time limit');
    } finally {
      release();
    }
  });
});
