// A collection folder kept in git: a branch switched underneath while an edit waits for the disk
// (a stuck process holds the folder's lock, so the save keeps it in the journal). The banner asks; "Keep mine" writes my edit alone over the branch's folder (git shows one
// changed file), "Take theirs" loads the branch and keeps my version in a dirty tab. Runs only when
// MOLVEK_E2E_APP names the binary.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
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
