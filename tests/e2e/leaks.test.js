// The leak guard in the real program: a collection holding an AWS-shaped key (made here, never a
// real one) is saved as files for git; the guard shows the key masked, the key is moved into a
// secret, and the request file holds the {{secret:…}} reference while ".env" holds the value. A
// collection variable moved into a secret from the export guard still reaches a recording peer.
// Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome, readToml } from './support.js';
import { eventually, pageTools } from './webdriver.js';

/** "AKIA" and 16 upper-case letters and digits, with enough distinct characters to count as a key. */
function madeAwsKey() {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  for (;;) {
    const body = [...crypto.randomBytes(16)].map((b) => alphabet[b % alphabet.length]).join('');
    if (new Set(body).size >= 8) return `AKIA${body}`;
  }
}

/** A loopback peer of APP that notes the X-Api-Key of each request in RECEIVED. */
const servesKeys = (app, received) => app.serve((req, res) => {
  received.push(req.headers['x-api-key'] ?? null);
  res.writeHead(200, { 'content-type': 'text/plain' });
  res.end('ok');
});

describe('leak guard', needsApp, () => {
  let session;
  const key = madeAwsKey();
  const app = programHome('leaks', { dialogs: true });
  const { home } = app;
  const { answer } = app.dialogs;
  const { text, until } = pageTools(() => session.driver);
  const button = (label) => session.driver.findElement(By.xpath(`//div[contains(@class,"leak-guard")]//button[normalize-space()="${label}"]`));

  // What the recording peer received: the X-Api-Key header of each request.
  const received = [];
  const apiKey = `ghp_${crypto.randomBytes(18).toString('hex')}`;
  // A token in a plain-named header, and a saved answer that echoes it base64-encoded.
  const shareToken = `ghp_${crypto.randomBytes(18).toString('hex')}`;
  const echoed = Buffer.from(shareToken).toString('base64');

  before(async () => {
    const peer = await servesKeys(app, received);
    session = await app.start({
      collections: [{
        id: 'col-vault', name: 'Vault',
        requests: [{
          id: 'r-upload', name: 'Upload', method: 'PUT', url: 'http://127.0.0.1:9/upload',
          params: [], headers: [{ key: 'X-Amz-Access', value: key, enabled: true }], body: { type: 'none' }, auth: { type: 'none' },
        }],
      }, {
        // A key in the introduction: the docs page would carry it even with secrets hidden.
        id: 'col-guide', name: 'Guide', description: `Ask ops for a key such as ${key}.`,
        requests: [{ id: 'r-ping', name: 'Ping', method: 'GET', url: 'http://127.0.0.1:9/ping' }],
      }, {
        id: 'col-keys', name: 'Keys',
        // keyHeader refers to apiKey: a request that names it must still send the key.
        variables: [{ key: 'apiKey', value: apiKey, enabled: true }, { key: 'keyHeader', value: '{{apiKey}}', enabled: true }],
        requests: [{
          id: 'r-profile', name: 'Profile', method: 'GET', url: `${peer.base}/profile`,
          params: [], headers: [{ key: 'X-Api-Key', value: '{{apiKey}}', enabled: true }], body: { type: 'none' }, auth: { type: 'none' },
        }, {
          id: 'r-keyed', name: 'Keyed', method: 'GET', url: `${peer.base}/keyed`,
          params: [], headers: [{ key: 'X-Api-Key', value: '{{keyHeader}}', enabled: true }], body: { type: 'none' }, auth: { type: 'none' },
        }],
      }, {
        id: 'col-share', name: 'Share',
        requests: [{
          id: 'r-me', name: 'Me', method: 'GET', url: 'http://127.0.0.1:9/me',
          params: [], headers: [{ key: 'X-Note', value: shareToken, enabled: true }], body: { type: 'none' }, auth: { type: 'none' },
          examples: [{ id: 'x-echo', name: 'Echo', status: 200, headers: [], body: `{"seen":"${echoed}"}` }],
        }],
      }],
      options: {},
    });
  });

  it('moves the key into a secret before the collection is saved as files', async () => {
    const target = path.join(home, 'vault');
    fs.mkdirSync(target);
    answer(target);
    const vault = await session.driver.findElement(By.xpath('//div[contains(@class,"tree-row")][.//span[contains(@class,"row-name") and text()="Vault"]]'));
    await session.driver.actions().contextClick(vault).perform();
    await session.driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Save as files in a folder (git)…"]]')).click();

    await until(async () => (await text('.leak-guard')) !== null, 'the guard did not open');
    // The guard lists what the scan found once it is through.
    await eventually(async () => {
      const shown = await text('.leak-guard');
      assert.match(shown, /Before saving for git/);
      assert.match(shown, /1 secret would leak in the request files you commit\. 1 looks like a live credential\./);
      assert.match(shown, /AWS access key/);
      assert.match(shown, /Upload Header X-Amz-Access/);
      // Twenty characters: the first six, an ellipsis and four bullets.
      assert.ok(shown.includes(`${key.slice(0, 6)}…••••`), `no masked value in ${shown}`);
    }, { what: 'the guard does not list the key' });
    const shown = await text('.leak-guard');
    assert.ok(!(await text('body')).includes(key), 'the page shows the key itself');
    assert.match(shown, /\{\{secret:aws_access_key\}\} is a collection variable named secret:aws_access_key\./);
    // Nothing is written while the guard waits.
    assert.equal(fs.readdirSync(target).length, 0);

    await button('Move to secret').click();
    await until(async () => /No secrets left that would leak in the request files you commit\./.test(await text('.leak-guard')),
      'the moved key is still listed');
    await button('Save anyway').click();

    await until(async () => fs.existsSync(path.join(target, 'collection.toml')) && fs.existsSync(path.join(target, '.env')),
      'the folder was not written');
    await until(async () => Object.keys(readToml(target)).length === 2, 'the request file is missing');
    const files = readToml(target);
    const request = Object.entries(files).find(([name]) => name !== 'collection.toml')[1];
    assert.deepEqual(request.headers.map((h) => [h.key, h.value]), [['X-Amz-Access', '{{secret:aws_access_key}}']]);
    for (const name of fs.readdirSync(target).filter((f) => f.endsWith('.toml')))
      assert.ok(!fs.readFileSync(path.join(target, name), 'utf8').includes(key), `${name} holds the key`);
    const dotenv = fs.readFileSync(path.join(target, '.env'), 'utf8');
    assert.ok(dotenv.split('\n').some((line) => line.includes('aws_access_key') && line.includes(key)), `.env holds no secret: ${dotenv}`);
    assert.match(fs.readFileSync(path.join(target, '.gitignore'), 'utf8'), /^\.env$/m);
  });

  it('shows the warning above the docs dialog, and saves the page after "Save anyway" for sharing', async () => {
    const { driver } = session;
    const page = path.join(home, 'guide-docs.html');
    answer(page);
    await driver.actions().contextClick(await driver.findElement(
      By.xpath('//div[contains(@class,"tree-row")][.//span[contains(@class,"row-name") and text()="Guide"]]'))).perform();
    await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Export docs (HTML)…"]]')).click();
    const save = '//div[contains(@class,"docs-dialog")]//button[normalize-space()="Save HTML…"]';
    await until(async () => (await driver.findElement(By.xpath(save))).isEnabled(), 'the docs page was not built');
    await driver.findElement(By.xpath(save)).click();
    await until(async () => /Before you share the docs/.test(await text('.leak-guard')), 'the guard did not open');
    // The warning is on top: its button answers a click at its own place.
    const onTop = await driver.executeScript(`
      const b = [...document.querySelectorAll('.leak-guard button')].find((e) => e.textContent.trim() === 'Save anyway');
      const r = b.getBoundingClientRect();
      return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));`);
    assert.equal(onTop, true, 'the warning lies under the docs dialog');
    await button('Save anyway').click();
    await until(async () => fs.existsSync(page), 'the page was not written');
    await until(async () => /Saved/.test(await text('.docs-dialog .docs-status')), 'the dialog does not say it saved');
    // A page to share takes the user's umask, as their other documents do.
    const umask = process.umask();
    assert.equal(fs.statSync(page).mode & 0o777, 0o666 & ~umask);
    await driver.findElement(By.css('.docs-dialog button[aria-label="Close"]')).click();
  });

  // "Move to secrets and save" from the docs with secrets shown: the page it saves and a later
  // one hold the moved token nowhere (its Variables table neither), and the preview in the
  // window, secrets hidden, masks the saved answer's base64 echo of it.
  it('saves the docs after "Move to secrets and save" with no moved value, and the preview masks its echo', async () => {
    const { driver } = session;
    const first = path.join(home, 'share-docs.html'), again = path.join(home, 'share-again.html');
    const save = '//div[contains(@class,"docs-dialog")]//button[normalize-space()="Save HTML…"]';
    const hide = async (on) => {
      const toggle = await driver.findElement(By.css('.docs-dialog button[role="switch"][aria-label="Hide secrets"]'));
      if ((await toggle.getAttribute('aria-checked')) !== String(on)) await toggle.click();
      await until(async () => (await toggle.getAttribute('aria-checked')) === String(on), `Hide secrets is not ${on ? 'on' : 'off'}`);
    };
    // The preview's text once it satisfies `ready`.
    const preview = async (ready, what) => {
      let shown = '';
      await until(async () => {
        await driver.switchTo().frame(await driver.findElement(By.css('iframe[title="Docs preview"]')));
        try {
          shown = await driver.executeScript('return document.body.innerText');
        } finally {
          await driver.switchTo().defaultContent();
        }
        return ready(shown);
      }, what);
      return shown;
    };
    await driver.actions().contextClick(await driver.findElement(
      By.xpath('//div[contains(@class,"tree-row")][.//span[contains(@class,"row-name") and text()="Share"]]'))).perform();
    await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Export docs (HTML)…"]]')).click();
    await until(async () => (await driver.findElement(By.xpath(save))).isEnabled(), 'the docs page was not built');
    await hide(false);
    await preview((t) => t.includes(shareToken), 'the preview does not show secrets');
    answer(first);
    await driver.findElement(By.xpath(save)).click();
    await until(async () => /Before you share the docs/.test(await text('.leak-guard')), 'the guard did not open');
    await eventually(async () => assert.match(await text('.leak-guard'), /Me Header X-Note/), { what: 'the guard does not list the token' });
    await button('Move to secrets and save').click();
    await until(async () => fs.existsSync(first), 'the page was not written');
    const saved = fs.readFileSync(first, 'utf8');
    assert.ok(!saved.includes(shareToken), 'the saved page holds the moved token');
    assert.match(saved, /secret:/, 'the page shows no secret variable');

    // Secrets hidden, in the window: the saved answer's echo of the moved token is masked.
    await hide(true);
    const shown = await preview((t) => /Responses/i.test(t) && !t.includes(echoed), 'the preview shows the echo of the token');
    assert.ok(!shown.includes(shareToken), 'the preview shows the token');
    assert.ok(shown.includes('••••••••'), 'the preview masks nothing');

    // Secrets shown again, a later page: no guard to stop it, and still no moved value.
    await hide(false);
    await preview((t) => t.includes(echoed), 'the preview was not built again with secrets shown');
    answer(again);
    await driver.findElement(By.xpath(save)).click();
    await until(async () => fs.existsSync(again), 'the later page was not written');
    assert.ok(!fs.readFileSync(again, 'utf8').includes(shareToken), 'the later page prints the moved token');
    await driver.findElement(By.css('.docs-dialog button[aria-label="Close"]')).click();
  });

  // A variable moved into a secret once held "{{secret:…}}" as its value, which the request then
  // sent as it stood: the server got that text instead of the key.
  it('moves a collection variable into a secret and the request still sends its value', async () => {
    const row = (name) => session.driver.findElement(By.xpath(`//div[contains(@class,"tree-row")][.//span[contains(@class,"row-name") and text()="${name}"]]`));
    await until(async () => (await session.driver.findElements(By.css('[data-row="c:col-keys"]'))).length === 1, 'Keys is not in the sidebar');
    await session.driver.actions().contextClick(await row('Keys')).perform();
    await session.driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Export as .http file…"]]')).click();
    await until(async () => (await text('.leak-guard'))?.includes('Before you export'), 'the guard did not open');
    await eventually(async () => {
      const shown = await text('.leak-guard');
      assert.match(shown, /Keys Variable apiKey/);
      assert.match(shown, /\{\{secret:apikey\}\} is a collection variable named secret:apikey\./);
    }, { what: 'the guard does not list the variable' });
    await button('Move to secret').click();
    await until(async () => /No secrets left that would leak in the \.http file\./.test(await text('.leak-guard')),
      'the moved variable is still listed');
    // Nothing is exported: the move alone changes the collection.
    await session.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await until(async () => (await text('.leak-guard')) === null, 'the guard did not close');
    const profile = By.css('[data-row="r:col-keys:r-profile"]');
    if ((await session.driver.findElements(profile)).length === 0) await (await row('Keys')).click();
    await until(async () => (await session.driver.findElements(profile)).length === 1, 'Profile is not listed');
    // Each request in turn: the one that names the variable and the one that names a variable referring to it.
    for (const [name, id] of [['Profile', 'r-profile'], ['Keyed', 'r-keyed']]) {
      const sentBefore = received.length;
      await session.driver.findElement(By.css(`[data-row="r:col-keys:${id}"]`)).click();
      await until(async () => (await text('.tree-row.request-row.active .row-name')) === name, `${name} did not open`);
      await session.driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send"]')).click();
      await until(async () => received.length === sentBefore + 1 && (await text('.meta-bar .chip.status')) === '200 OK',
        `${name} was not answered`);
    }
    assert.deepEqual(received, [apiKey, apiKey]);
  });
});

describe('a secret stored in plain text with an environment', needsApp, () => {
  let session;
  const app = programHome('leaks-env');
  const received = [];
  const token = `tk_${crypto.randomBytes(12).toString('hex')}`;
  const { row, text, until } = pageTools(() => session.driver);

  before(async () => {
    const peer = await servesKeys(app, received);
    session = await app.start({
      collections: [{
        id: 'col-api', name: 'Api',
        requests: [{
          id: 'r-me', name: 'Me', method: 'GET', url: `${peer.base}/me`,
          params: [], headers: [{ key: 'X-Api-Key', value: '{{token}}', enabled: true }], body: { type: 'none' }, auth: { type: 'none' },
        }],
      }],
      environments: [{ id: 'env-dev', name: 'Dev', variables: [{ key: 'token', value: token, enabled: true }] }],
      activeEnvironmentId: 'env-dev',
    });
  });

  it('is marked in the environments dialog as a collection\'s variable is, and once moved to a secret the request still sends it', async () => {
    const { driver } = session;
    await driver.findElement(By.css('button[aria-label="Environments"]')).click();
    await until(async () => /1 secret stored in plain text with this environment\.[\s\S]*Variable token/.test((await text('.env-secrets')) ?? ''),
      'the dialog does not mark the token')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.env-dialog')}`));
    assert.doesNotMatch(await text('.env-secrets'), new RegExp(token), 'the hint shows the secret');
    await driver.findElement(By.xpath('//div[contains(@class,"env-secrets")]//button[normalize-space()="Move to secret"]')).click();
    await until(async () => (await driver.executeScript(
      'return [...document.querySelectorAll(".env-dialog input[aria-label=\\"Variable\\"]")].map((e) => e.value).join()')) === 'secret:token,',
    'the variable was not moved to a secret');
    await until(async () => (await driver.findElements(By.css('.env-secrets'))).length === 0, 'the mark stayed after the move');
    await driver.findElement(By.css('.env-dialog button[title="Close (Esc)"]')).click();
    await until(async () => (await driver.findElements(By.css('.env-dialog'))).length === 0, 'the dialog did not close');

    await (await row('Me')).click();
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row.active'))).length === 1, 'Me did not open');
    await driver.findElement(By.css('.request-tabs [data-tab="headers"]')).click();
    await until(async () => (await driver.executeScript(
      'return [...document.querySelectorAll(".request-editor input[aria-label=\\"Value\\"], .request-editor [aria-label=\\"Value\\"]")].map((e) => e.value ?? e.innerText).join()')).includes('{{secret:token}}'),
    'the header does not name the secret');
    await driver.findElement(By.css('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => received.length === 1, 'nothing arrived');
    assert.deepEqual(received, [token]);
  });
});
