// Feedback and updates in the real window, against the service stand-in (tests/peers/service)
// that this test starts on 127.0.0.1: the feedback dialog sends and thanks; "What is sent"
// opens the privacy page through the recording opener; the update pill appears for the
// offered version, the dialog shows its changes, and Install downloads the package signed
// with a minisign key made here, replaces the dummy AppImage and ends in the recorded restart.
// Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools } from './webdriver.js';

const here = path.dirname(fileURLToPath(import.meta.url));

/** Starts the service stand-in; resolves with { base, set, log, stop }. */
async function startService() {
  const proc = spawn('node', [path.join(here, '../peers/service/server.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('exit', () => reject(new Error('the service peer ended')));
  });
  const base = `http://127.0.0.1:${JSON.parse(line).http}`;
  const set = (settings) => fetch(`${base}/__set`, { method: 'POST', body: JSON.stringify(settings) });
  const log = async () => (await fetch(`${base}/__log`)).json();
  return { base, set, log, stop: () => proc.stdin.end() };
}

describe('feedback and updates', needsApp, () => {
  let driver;
  let service;
  const app = programHome('updates');
  const { home } = app;
  const opened = path.join(home, 'opened.jsonl');
  const restarts = path.join(home, 'restarts.jsonl');
  const appImage = path.join(home, 'apps', 'Molvek.AppImage');
  const newImage = path.join(home, 'pkg', 'Molvek-1.1.0.AppImage');

  before(async () => {
    fs.mkdirSync(path.dirname(appImage));
    fs.mkdirSync(path.dirname(newImage));
    fs.writeFileSync(appImage, '#!/bin/sh\necho 1.0.9\n', { mode: 0o755 });
    fs.writeFileSync(newImage, '#!/bin/sh\necho 1.1.0\n' + '#'.repeat(300000) + '\n', { mode: 0o644 });
    const key = path.join(home, 'test.key');
    const pub = path.join(home, 'test.pub');
    execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', key], { stdio: 'pipe' });
    execFileSync('minisign', ['-S', '-s', key, '-m', newImage, '-t', 'molvek 1.1.0'], { stdio: 'pipe' });
    const b64 = (f) => fs.readFileSync(f).toString('base64');
    service = await startService();
    await service.set({
      packages: { app: { file: newImage } },
      feed: {
        status: 200,
        body: {
          version: '1.1.0', notes: 'Notes', title: 'Faster sends', pub_date: '2026-03-01T10:00:00Z',
          changes: [{ type: 'new', title: 'Tabs in split view' }, { type: 'fixed', title: 'No crash on empty bodies' }],
          url: `${service.base}/pkg/app`, signature: b64(`${newImage}.minisig`),
        },
      },
    });
    Object.assign(app.env, {
      MOLVEK_OPEN_RECORD: opened, MOLVEK_RESTART_RECORD: restarts, MOLVEK_SERVICE_BASE: service.base,
      MOLVEK_TEST_UPDATE_KEY: b64(pub), MOLVEK_TEST_BUNDLE: 'appimage', APPIMAGE: appImage,
    });
    ({ driver } = await app.start({ options: {} }));
  });

  after(() => service?.stop());

  const { $, text, until } = pageTools(() => driver);
  // Buttons of the open dialog first: the window behind it has its own ("Send").
  const button = (label) => driver.findElement(By.xpath(`(//div[@role="dialog"]//button | //button)[normalize-space()="${label}"]`));
  const lines = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  const openGeneral = async () => {
    await (await $('button[aria-label="Settings"]')).click();
    await until(async () => (await text('.general-section')) !== null, 'the General section did not open');
  };

  it('sends feedback from the settings and shows the thank-you view', async () => {
    await openGeneral();
    await (await button('Send feedback')).click();
    const box = await $('.feedback-dialog textarea');
    await box.sendKeys('The dark theme is lovely');
    await (await $('.feedback-dialog input[type="email"]')).sendKeys('me@example.org');
    await until(async () => (await text('.feedback-dialog .system-line')) === 'Molvek 1.0.9 · Linux x86_64 · AppImage', 'no system line');
    await (await button('Praise')).click();
    await (await $('.feedback-dialog .modal-footer .btn-primary')).click();
    await until(async () => (await text('.feedback-thanks'))?.includes('Thanks for the feedback'), 'no thank-you view');
    assert.match(await text('.feedback-thanks'), /a reply goes to me@example\.org if there is a question\./);
    const posts = (await service.log()).filter((r) => r.url === '/api/feedback');
    assert.equal(posts.length, 1);
    assert.deepEqual(JSON.parse(posts[0].body), {
      kind: 'praise', message: 'The dark theme is lovely', email: 'me@example.org', app: '1.0.9', os: 'linux', arch: 'x86_64', bundle: 'appimage', view: 'main',
    });
    assert.ok(!posts[0].headers.some(([name]) => name === 'cookie' || name === 'user-agent' || name === 'proxy-authorization'));
    await (await $('.feedback-dialog .modal-footer button')).click();
    await until(async () => (await driver.findElements(By.css('.modal-backdrop'))).length === 0, 'the dialog stayed open');
  });

  it('"What is sent" opens the privacy page through the opener', async () => {
    await openGeneral();
    await (await button('What is sent')).click();
    await until(() => lines(opened).includes(`${service.base}/privacy#crash-reports`), 'the privacy page was not opened');
    await (await button('Changelog')).click();
    await until(() => lines(opened).includes(`${service.base}/changelog`), 'the changelog was not opened');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => (await driver.findElements(By.css('.modal-backdrop'))).length === 0, 'the settings stayed open');
  });

  it('shows the pill for the offered version, its changes, and installs it to the restart', async () => {
    const pill = await until(async () => (await text('.update-pill'))?.includes('Update 1.1.0'), 'no update pill', 30000);
    assert.ok(pill);
    const feeds = (await service.log()).filter((r) => r.url.startsWith('/api/update/'));
    assert.equal(feeds[0].url, '/api/update/linux/x86_64/appimage/1.0.9');
    await (await $('.update-pill')).click();
    await until(async () => (await text('.update-dialog'))?.includes('Tabs in split view'), 'the dialog shows no changes');
    const dialog = await text('.update-dialog');
    assert.match(dialog, /A new version is available\. You have 1\.0\.9; 1\.1\.0 came out /);
    assert.match(dialog, /Faster sends/);
    assert.match(dialog, /No crash on empty bodies/);
    await (await button('Update and restart')).click();
    await until(async () => (await text('.update-dialog .update-progress'))?.includes('Restarting Molvek…'), 'no restart shown');
    await until(() => lines(restarts).length === 1, 'no restart requested');
    assert.equal(lines(restarts)[0].program, appImage);
    // The folder as the install leaves it: the new package in place, nothing beside it.
    await eventually(() => {
      assert.equal(fs.readFileSync(appImage, 'utf8'), fs.readFileSync(newImage, 'utf8'));
      assert.equal(fs.statSync(appImage).mode & 0o777, 0o755);
      assert.deepEqual(fs.readdirSync(path.dirname(appImage)), ['Molvek.AppImage']);
    }, { stays: 1000, what: 'the AppImage\'s folder did not settle' });
  });
});

// A copy built without a service, started with no stand-in: Settings › General says so, offers
// no check, no page, no feedback and no crash sending, and nothing asks for the service.
describe('a copy without a service', needsApp, () => {
  let driver;
  const app = programHome('noservice', { env: (home) => ({ MOLVEK_OPEN_RECORD: path.join(home, 'opened.jsonl') }) });
  const opened = app.env.MOLVEK_OPEN_RECORD;

  before(async () => {
    ({ driver } = await app.start({ options: {} }));
  });

  const { $, text, until } = pageTools(() => driver);

  it('shows the no-service state in General and offers nothing that needs the service', async () => {
    await (await $('button[aria-label="Settings"]')).click();
    await until(async () => (await text('.general-section'))?.includes('no update service'), 'the General section shows no no-service state');
    const general = await text('.general-section');
    assert.match(general, /This copy of Molvek has no update service, so it does not check for updates\./);
    assert.match(general, /This copy of Molvek has no service to send crash reports to; they stay on this computer\./);
    for (const absent of ['Not checked yet.', 'Last checked', 'Check for updates', 'Send crash reports', 'Send feedback', 'Changelog', 'User guide']) {
      assert.ok(!general.includes(absent), `"${absent}" is shown`);
    }
    assert.equal((await driver.findElements(By.css('.update-pill'))).length, 0);
    assert.ok(!fs.existsSync(opened));
  });
});

