// Auth in the real window: an OAuth 2.0 token from oidc-provider (tests/peers/oauth) by client
// credentials, then by the authorization code with PKCE, this test playing the browser through
// the program's recording opener; refresh and clear; a sign-in whose redirect the program cannot
// catch, cancelled; and basic, bearer and API key auth reaching a local echo server. Runs only
// when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools, reservedPort } from './webdriver.js';

const peerDir = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'peers', 'oauth');

/** Starts the OAuth 2.0 peers with the redirect URI their client accepts; resolves their ports. */
function startPeers(redirectUri) {
  const proc = spawn('node', ['server.mjs', redirectUri], { cwd: peerDir, stdio: ['pipe', 'pipe', 'inherit'] });
  const ports = new Promise((resolve, reject) => {
    proc.on('error', reject);
    proc.on('exit', (code) => reject(new Error(`the OAuth peers ended with ${code}`)));
    readline.createInterface({ input: proc.stdout }).once('line', (line) => resolve(JSON.parse(line)));
  });
  return { proc, ports };
}

/**
 * Plays the browser: GETs the URL and follows every redirect with the cookies the provider sets,
 * until the redirect reaches `until`; that last address is fetched too and its page answered.
 */
async function playBrowser(start, until) {
  const jar = new Map();
  let url = start;
  for (let hop = 0; hop < 10; hop++) {
    const cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
    const res = await fetch(url, { redirect: 'manual', headers: cookie ? { cookie } : {} });
    for (const line of res.headers.getSetCookie()) {
      const [pair] = line.split(';');
      const at = pair.indexOf('=');
      const name = pair.slice(0, at).trim();
      const value = pair.slice(at + 1).trim();
      if (value === '' || /expires=Thu, 01 Jan 1970/i.test(line)) jar.delete(name);
      else jar.set(name, value);
    }
    const location = res.headers.get('location');
    if (!location) return { url, status: res.status, page: await res.text() };
    await res.arrayBuffer();
    url = new URL(location, url).href;
    if (url.startsWith(until)) {
      const last = await fetch(url);
      return { url, status: last.status, page: await last.text() };
    }
  }
  throw new Error(`no redirect to ${until} within 10 hops, last ${url}`);
}

describe('auth', needsApp, () => {
  let driver;
  let peers;
  let oidc;
  let echoBase;
  let redirectUri;
  const seen = [];
  const app = programHome('oauth', { env: (home) => ({ MOLVEK_OPEN_RECORD: path.join(home, 'opened.jsonl') }) });
  const opened = app.env.MOLVEK_OPEN_RECORD;

  before(async () => {
    redirectUri = `http://127.0.0.1:${await reservedPort()}/callback`;
    peers = startPeers(redirectUri);
    oidc = `http://127.0.0.1:${(await peers.ports).oidc}`;
    ({ base: echoBase } = await app.serve((req, res) => {
      seen.push({ url: req.url, headers: req.headers });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"ok":true}');
    }));
    const none = { type: 'none' };
    ({ driver } = await app.start({
      collections: [{
        id: 'col-shop', name: 'Shop', auth: none, headers: [],
        folders: [{ id: 'f-admin', name: 'Admin', parentId: null, auth: { type: 'inherit' }, headers: [] }],
        requests: [{ id: 'r-me', name: 'Me', method: 'GET', url: `${echoBase}/me`, params: [], headers: [], body: none, auth: { type: 'inherit' }, folderId: 'f-admin' }],
      }],
    }));
  });

  after(() => peers?.proc.stdin.end());

  const { $, text, until, typeUrl, row } = pageTools(() => driver);
  // Inside the settings dialog while it is open, else in the request editor.
  const within = async () => ((await driver.findElements(By.css('.folder-settings'))).length > 0 ? '.folder-settings ' : '.request-editor ');
  const choose = async (label, value) => (await $(`${await within()}select[aria-label="${label}"] option[value="${value}"]`)).click();
  const fill = async (label, value) => {
    const field = await $(`${await within()}.auth-editor input[aria-label="${label}"]`);
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    if (value) await field.sendKeys(value);
  };
  const button = (label) => driver.findElement(By.xpath(`//*[contains(@class,"oauth2-token")]//button[normalize-space()="${label}"]`));
  const pill = () => text('.oauth2-token .pill');
  const shownToken = async () => {
    const reveal = await driver.findElements(By.css('.oauth2-token [aria-label="Show token"]'));
    if (reveal.length > 0) await reveal[0].click();
    return text('.token-text code');
  };
  const settingsOf = async (name) => {
    // The row's "More" button, shown while the pointer is over the row: the driver ends a right
    // click with a left-button release on whatever lies under the pointer, often a row button.
    const target = await row(name);
    await driver.actions().move({ origin: target }).perform();
    await (await target.findElement(By.css('button[title="More"]'))).click();
    await (await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Auth & headers…"]]'))).click();
    await until(async () => (await text('.folder-settings .auth-editor')) !== null, 'no auth editor in the settings');
  };
  const done = async () => (await driver.findElement(By.xpath('//*[contains(@class,"folder-settings")]//button[normalize-space()="Done"]'))).click();
  const received = async () => (await (await fetch(`${oidc}/__received`)).json());
  const send = async () => {
    const before = seen.length;
    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => seen.length === before + 1, 'the send did not reach the echo server');
    return seen.at(-1);
  };

  it('gets a token by client credentials, masked until shown, and sends it', async () => {
    await typeUrl(`${echoBase}/cc`);
    await (await $('.request-tabs [data-tab="auth"]')).click();
    await choose('Type', 'oauth2');
    await choose('Grant type', 'clientCredentials');
    await until(async () => (await text('.oauth2-token'))?.includes('No token yet. One is fetched when you send, or get it now.'), 'no empty token block');
    await fill('Token URL', `${oidc}/token`);
    await fill('Client ID', 'molvek-app');
    await fill('Client secret', 'app secret+1');
    await fill('Scope', 'api:read');
    await (await button('Get new access token')).click();
    await until(async () => (await pill()) === 'Valid', 'no valid token after Get');
    assert.match(await text('.token-text code'), /^•+$/);
    assert.match(await text('.token-facts'), /Expires\s+in 10 min · /);
    const token = await shownToken();
    assert.ok(token.length > 20, token);
    const got = await send();
    assert.equal(got.headers.authorization, `Bearer ${token}`);
    assert.equal((await received()).at(-1).params.grant_type, 'client_credentials');
  });

  it('signs in with the authorization code and PKCE through the browser, refreshes, clears', async () => {
    await choose('Grant type', 'authorizationCode');
    await until(async () => (await text('.oauth2-token'))?.includes('No token yet. Get one to sign in through your browser.'), 'the code grant showed the other token');
    await fill('Auth URL', `${oidc}/auth`);
    await fill('Redirect URI', redirectUri);
    await fill('Scope', 'openid');
    await (await button('Get new access token')).click();
    await until(async () => (await text('.oauth2-wait'))?.includes('Finish signing in in your browser. Molvek picks up the redirect automatically.'), 'no browser note');
    assert.ok((await text('.oauth2-actions')).includes('Waiting for browser…'));
    await until(async () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim() !== '', 'the opener was not asked');
    const authorize = new URL(JSON.parse(fs.readFileSync(opened, 'utf8').trim().split('\n').at(-1)));
    assert.equal(authorize.origin + authorize.pathname, `${oidc}/auth`);
    assert.equal(authorize.searchParams.get('code_challenge_method'), 'S256');
    assert.equal(authorize.searchParams.get('redirect_uri'), redirectUri);
    const page = await playBrowser(authorize.href, redirectUri);
    assert.equal(page.status, 200);
    assert.match(page.page, /Signed in/);
    await until(async () => (await pill()) === 'Valid', 'no token after the sign-in');
    assert.match(await text('.token-facts'), /Refresh token\s+Yes/);
    const exchange = (await received()).at(-1);
    assert.equal(exchange.params.grant_type, 'authorization_code');
    assert.equal(exchange.params.code_verifier.length, 64);

    const first = await shownToken();
    await (await button('Refresh')).click();
    await until(async () => (await received()).at(-1).params.grant_type === 'refresh_token', 'no refresh at the provider');
    await until(async () => (await button('Get new access token')).isEnabled(), 'the refresh did not end');
    assert.equal(await text('.oauth2-error'), null);
    const second = await shownToken();
    assert.notEqual(second, first);
    assert.equal((await send()).headers.authorization, `Bearer ${second}`);

    await (await button('Clear')).click();
    await until(async () => (await text('.oauth2-token'))?.includes('No token yet. Get one to sign in through your browser.'), 'Clear kept the token');
    assert.equal((await send()).headers.authorization, undefined);
  });

  it('a redirect the program cannot catch asks for the pasted address; Cancel ends the wait', async () => {
    await fill('Redirect URI', 'https://app.example.com/callback');
    await (await button('Get new access token')).click();
    await until(async () => (await text('.oauth2-wait'))?.includes('Finish signing in in your browser, then paste the address it redirected to.'), 'no paste note');
    const use = await button('Use');
    assert.equal(await use.isEnabled(), false);
    await (await $('.oauth2-paste')).sendKeys('https://app.example.com/callback?code=x');
    await eventually(async () => assert.equal(await use.isEnabled(), true), { what: 'the pasted address did not enable "Use"' });
    await (await button('Cancel')).click();
    await until(async () => (await text('.oauth2-error')) === 'sign-in was cancelled', 'no "sign-in was cancelled"');
    assert.equal(await text('.oauth2-wait'), null);
  });

  it('basic, bearer and API key auth reach the server; switching types starts empty', async () => {
    await choose('Type', 'basic');
    await fill('Username', 'ann');
    await fill('Password', 'p ss:1');
    assert.equal(await (await $('.auth-editor input[aria-label="Password"]')).getAttribute('type'), 'password');
    assert.equal((await send()).headers.authorization, `Basic ${Buffer.from('ann:p ss:1').toString('base64')}`);

    await choose('Type', 'bearer');
    assert.equal(await (await $('.auth-editor input[aria-label="Token"]')).getAttribute('value'), '');
    await fill('Token', 'tok-123');
    assert.equal((await send()).headers.authorization, 'Bearer tok-123');

    await choose('Type', 'apiKey');
    assert.equal(await (await $('.auth-editor input[aria-label="Key"]')).getAttribute('value'), 'X-API-Key');
    await fill('Value', 'k-9');
    let got = await send();
    assert.equal(got.headers['x-api-key'], 'k-9');
    assert.equal(got.headers.authorization, undefined);
    await choose('Add to', 'query');
    got = await send();
    assert.equal(new URL(got.url, echoBase).searchParams.get('X-API-Key'), 'k-9');
    assert.equal(got.headers['x-api-key'], undefined);

    await choose('Type', 'basic');
    assert.equal(await (await $('.auth-editor input[aria-label="Username"]')).getAttribute('value'), '');
  });

  it('a collection and a folder set auth in their settings; the request inheriting it sends it', async () => {
    await settingsOf('Shop');
    const types = await driver.executeScript('return [...document.querySelectorAll(".folder-settings select[aria-label=Type] option")].map((o) => o.textContent)');
    assert.deepEqual(types, ['No auth', 'Basic auth', 'Bearer token', 'API key', 'OAuth 2.0']);
    await choose('Type', 'bearer');
    await fill('Token', 'coll-tok');
    await done();

    // Collections and folders start folded: open them as a person would.
    const rows = () => driver.executeScript('return [...document.querySelectorAll(".tree-row .row-name")].map((e) => e.textContent)');
    for (const name of ['Shop', 'Admin']) {
      const shown = await rows();
      if (shown.indexOf(name) === shown.length - 1) await (await row(name)).click();
      await until(async () => (await rows()).indexOf(name) < (await rows()).length - 1, `${name} did not unfold`);
    }
    await (await row('Me')).click();
    await until(async () => (await (await $('input[aria-label="URL"]')).getAttribute('value')) === `${echoBase}/me`, 'the request did not open');
    await (await $('.request-tabs [data-tab="auth"]')).click();
    await until(async () => (await text('.auth-note')) === 'Uses Bearer token from collection “Shop”.', 'no inherit note of the collection');
    assert.equal((await send()).headers.authorization, 'Bearer coll-tok');

    await settingsOf('Admin');
    await choose('Type', 'apiKey');
    await fill('Value', 'fold-key');
    await done();
    await until(async () => (await text('.auth-note')) === 'Uses API key from folder “Admin”.', 'no inherit note of the folder');
    const got = await send();
    assert.equal(got.headers['x-api-key'], 'fold-key');
    assert.equal(got.headers.authorization, undefined);
  });

  it('a run of the collection uses the token its send obtained: the endpoint is asked once', async () => {
    await settingsOf('Shop');
    await choose('Type', 'oauth2');
    await choose('Grant type', 'clientCredentials');
    await fill('Token URL', `${oidc}/token`);
    await fill('Client ID', 'molvek-app');
    await fill('Client secret', 'app secret+1');
    await fill('Scope', 'api:read offline_access');
    await done();
    await settingsOf('Admin');
    await choose('Type', 'inherit');
    await done();
    await until(async () => (await text('.auth-note'))?.startsWith('Uses OAuth 2.0 from collection “Shop”'), 'the request does not inherit the OAuth 2.0 auth');
    const grants = async () => (await received()).filter((r) => r.params?.grant_type === 'client_credentials').length;
    const before = await grants();
    const sent = await send();
    assert.match(sent.headers.authorization ?? '', /^Bearer .{20,}/);
    assert.equal(await grants(), before + 1);

    const runs = seen.length;
    await driver.executeScript('arguments[0].click()', await $('.tree-row button[title="Run collection"]'));
    await until(async () => (await text('.runner-dialog .modal-title')) === 'Run “Shop”', 'the runner did not open');
    const start = await driver.findElement(By.css('.modal.runner-dialog button[data-action="run"]'));
    await until(() => start.isEnabled(), 'the run cannot start');
    await start.click();
    await until(async () => (await text('.runner-summary'))?.startsWith('1 passed, 0 failed · '), 'the run did not end')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.modal.runner-dialog')}`));
    assert.equal(seen.length, runs + 1);
    assert.equal(seen.at(-1).headers.authorization, sent.headers.authorization);
    assert.equal(await grants(), before + 1, 'the run fetched a token of its own');
  });
});
