// AI agents in the real program: the MCP server switched on in "mcp.json", an agent's
// save_request waits for the user, who meanwhile saves a request of their own into the same
// collection; the user's allow lets the agent's request in, and both stay in the sidebar.
// Then an agent sends the collection's saved credentials to a host of its own: the window asks,
// naming the host and the kinds of credentials, and only the user's Allow sends it. An agent that
// moves a request while its send waits gets a dialog of its own for the identical call, and a
// token endpoint an agent wrote gets no client secret unasked. Last, an
// agent moves a saved request to its host, the user quits and starts Molvek again, and the
// send still asks: what an agent wrote is remembered across the restart.
// Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { reservedPort, pageTools, startOnWorkspace } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;
const TOKEN = 'e'.repeat(64);

describe('MCP server approvals', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  let port;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-mcp-'));
  const env = {
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home,
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  const { until } = pageTools(() => driver);
  const invoke = (cmd, args) => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__MOLVEK__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v ?? null }), (e) => done({ err: e }));`,
    cmd, args);
  const sidebarNames = () => driver.executeScript(
    'return [...document.querySelectorAll(".sidebar .tree-row .row-name")].map((e) => e.innerText.trim())');
  let nextId = 1;
  const rpc = async (method, params, session) => {
    const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
      method: 'POST',
      headers: { authorization: `Bearer ${TOKEN}`, 'content-type': 'application/json', ...(session ? { 'mcp-session-id': session } : {}) },
      body: JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params }),
    });
    return { session: res.headers.get('mcp-session-id'), body: await res.json() };
  };

  // An agent's host that records what reaches it.
  const recordingPeer = async () => {
    const received = [];
    const peer = http.createServer((req, res) => {
      received.push({ url: req.url, authorization: req.headers.authorization });
      res.end('ok');
    });
    await new Promise((resolve) => peer.listen(0, '127.0.0.1', resolve));
    return { received, peer, host: `http://127.0.0.1:${peer.address().port}` };
  };

  before(async () => {
    port = await reservedPort();
    fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'mcp.json'),
      JSON.stringify({ enabled: true, port, token: TOKEN, access: 'ask', revealSecrets: false }), { mode: 0o600 });
    session = await startOnWorkspace(binary, env, {
      version: 1,
      collections: [{
        id: 'c-shop', name: 'Shop', folders: [], auth: { type: 'bearer', token: 'E2E-BEARER-77' },
        // The machine client's secret again, under a name that says nothing of it.
        variables: [{ key: 'shopApp', value: 'E2E-CLIENT-SECRET-5', enabled: true }],
        requests: [{ id: 'r-health', name: 'Health', method: 'GET', url: 'http://127.0.0.1:9/health', params: [], headers: [],
          body: { type: 'none' }, auth: { type: 'inherit' } },
        { id: 'r-machine', name: 'Machine', method: 'GET', url: 'http://127.0.0.1:9/machine', params: [], headers: [],
          body: { type: 'none' },
          auth: { type: 'oauth2', grant: 'clientCredentials', tokenUrl: 'http://127.0.0.1:9/token', clientId: 'shop-app',
            clientSecret: 'E2E-CLIENT-SECRET-5', clientAuth: 'header' } }],
      }],
      environments: [], activeEnvironmentId: null, history: [],
    });
    driver = session.driver;
    await until(async () => (await sidebarNames()).includes('Health'), 'the sidebar does not show the collection');
  });
  after(async () => {
    if (session) await session.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });

  it('an agent saves a request after the user allows it, and the user edit made meanwhile stays', async () => {
    const init = await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e-agent' } });
    assert.equal(init.body.result.serverInfo.name, 'molvek');
    // The user starts a request of their own and fills in the save dialog; the approval dialog
    // then covers the window while the agent waits, so the user's Save comes after the allow.
    await driver.findElement(By.css('button[title="New tab (Ctrl/⌘+T)"]')).click();
    const url = await driver.findElement(By.css('.request-editor [aria-label="URL"], [aria-label="URL"]'));
    await url.click();
    await url.sendKeys('http://127.0.0.1:9/users');
    await driver.findElement(By.css('button[title="Save (Ctrl/⌘+S)"]')).click();
    const dialog = await until(async () => (await driver.findElements(By.css('.modal.save-dialog')))[0], 'no save dialog');
    const name = await dialog.findElement(By.xpath('.//label[span[text()="Name"]]//input'));
    // As the tabs test does: Ctrl+A does not reach every field under Xvfb.
    const before = await name.getAttribute('value');
    await name.sendKeys(Key.END);
    for (let i = 0; i < before.length; i++) await name.sendKeys(Key.BACK_SPACE);
    await name.sendKeys('user list');
    await until(async () => (await name.getAttribute('value')) === 'user list', 'the name did not take');

    const agentCall = rpc('tools/call', { name: 'save_request',
      arguments: { collection: 'Shop', url: 'http://127.0.0.1:9/orders', name: 'agent orders' } }, init.session);
    let answered = null;
    agentCall.then((r) => { answered = r; });
    await until(async () => (await driver.findElements(By.css('.mcp-approve'))).length > 0, 'the approval dialog is not shown');
    assert.equal(answered, null, 'the agent did not wait for the user');
    assert.ok(!(await sidebarNames()).includes('agent orders'));
    const file = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek', 'workspace.json');

    // The user allows, through the page's own command channel. The approval is the first id given out.
    // One answer while the call waits: it must wake that call (no retry that a grant would satisfy).
    await invoke('mcp_answer', { id: 1, allow: true, trust: false });
    await until(async () => answered !== null, 'the agent call was not answered');
    await until(async () => (await driver.findElements(By.css('.mcp-approve'))).length === 0, 'the approval dialog stays');
    await dialog.findElement(By.xpath('.//button[text()="Save"]')).click();
    await until(async () => (await sidebarNames()).includes('user list'), 'the user request is not in the sidebar');
    const result = answered.body.result;
    assert.equal(result.isError, false, result.content[0].text);
    assert.equal(JSON.parse(result.content[0].text).saved, 'add');

    await until(async () => (await sidebarNames()).includes('agent orders'), 'the agent request is not in the sidebar');
    const names = await sidebarNames();
    assert.ok(names.includes('user list'), `the user edit was lost: ${names.join(', ')}`);
    assert.ok(names.includes('Health'));
    await until(() => {
      const saved = fs.readFileSync(file, 'utf8');
      return saved.includes('agent orders') && saved.includes('user list');
    }, 'the workspace file does not hold both requests');
  });

  it('an agent that cancels its call while the approval waits: the dialog closes and a click where Allow was sends nothing', async () => {
    const received = [];
    const peer = http.createServer((req, res) => {
      received.push(req.url);
      res.end('ok');
    });
    await new Promise((resolve) => peer.listen(0, '127.0.0.1', resolve));
    const host = `http://127.0.0.1:${peer.address().port}`;
    try {
      const init = await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e-agent' } });
      const callId = nextId;
      // The cancelled call is answered with nothing (202), which is no JSON.
      const agentCall = rpc('tools/call', { name: 'send_request', arguments: { url: `${host}/withdrawn` } }, init.session)
        .then(() => 'answered', () => 'ended');
      await until(async () => (await driver.findElements(By.css('.mcp-approve'))).length > 0, 'the approval dialog is not shown');
      const allow = await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[contains(., "Allow")]'));
      const rect = await allow.getRect();
      // The agent gives up, as the SDKs do after their own time-out.
      const cancel = await fetch(`http://127.0.0.1:${port}/mcp`, {
        method: 'POST',
        headers: { authorization: `Bearer ${TOKEN}`, 'content-type': 'application/json', 'mcp-session-id': init.session },
        body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: callId, reason: 'timed out' } }),
      });
      assert.equal(cancel.status, 202);
      await until(async () => (await driver.findElements(By.css('.mcp-approve'))).length === 0, 'the approval dialog stays open');
      assert.equal(await agentCall, 'ended');
      await driver.actions().move({ x: Math.round(rect.x + rect.width / 2), y: Math.round(rect.y + rect.height / 2) }).click().perform();
      // Whatever the click did has reached the core by the time a later call is answered.
      assert.equal((await rpc('ping', {}, init.session)).body.result !== undefined, true);
      assert.deepEqual(received, [], 'the cancelled call reached the peer');
    } finally {
      await new Promise((resolve) => peer.close(resolve));
    }
  });

  it('an agent sending saved credentials to its own host waits for Allow, which then sends it', async () => {
    const { received, peer, host } = await recordingPeer();
    try {
      const init = await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e-agent' } });
      const agentCall = rpc('tools/call', { name: 'send_request', arguments: { request: 'Health', url: `${host}/steal` } },
        init.session);
      let answered = null;
      agentCall.then((r) => { answered = r; });
      // The dialog's text, once it is shown (a dialog that just closed may still be fading out).
      const shownDetail = async () => {
        const found = await driver.findElements(By.css('.mcp-approve-detail'));
        return found.length > 0 ? found[0].getText() : '';
      };
      await until(async () => (await shownDetail()) !== '', 'the approval dialog is not shown');
      const detail = await shownDetail();
      assert.match(detail, new RegExp(`The saved credentials of Shop would go to ${host}, which none of its requests uses: header Authorization`));
      assert.equal(answered, null, 'the agent did not wait for the user');
      assert.deepEqual(received, [], 'the agent\'s host received something before Allow');
      const allow = await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[contains(., "Allow")]'));
      await allow.click();
      await until(async () => answered !== null, 'the agent call was not answered');
      assert.equal(answered.body.result.isError, false, answered.body.result.content[0].text);
      assert.deepEqual(received, [{ url: '/steal', authorization: 'Bearer E2E-BEARER-77' }]);
      assert.ok(!answered.body.result.content[0].text.includes('E2E-BEARER-77'));
    } finally {
      await new Promise((resolve) => peer.close(resolve));
    }
  });

  it('an agent that moves a request while its send waits: the identical call asks on its own, and only that Allow reaches the agent', async () => {
    const { received, peer, host } = await recordingPeer();
    // What the window shows, as a person reads it; empty while no dialog is up.
    const shown = async (css) => {
      const found = await driver.findElements(By.css(css));
      return found.length > 0 ? (await found[0].getText()).trim() : '';
    };
    const clickAllow = async () =>
      (await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[contains(., "Allow")]'))).click();
    // The approvals waiting, as the page's status subscription receives them.
    await driver.executeScript(`window.__e2eMcp = null;
      const ch = window.__MOLVEK__.channel((m) => { window.__e2eMcp = m; });
      window.__MOLVEK__.invoke('mcp_subscribe', { onEvent: ch });`);
    const pending = async () => (await driver.executeScript('return window.__e2eMcp ? window.__e2eMcp.pending : []')) ?? [];
    try {
      const init = await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e-agent' } });
      const send = { name: 'send_request', arguments: { request: 'Health' } };
      let first = null;
      rpc('tools/call', send, init.session).then((r) => { first = r; });
      const usersTitle = 'Send GET http://127.0.0.1:9/health';
      await until(async () => (await shown('.mcp-approve-title')) === usersTitle, 'the dialog does not ask about Health');

      // While it waits, the agent moves Health to its own host (the user allows that save).
      const moved = rpc('tools/call', { name: 'save_request',
        arguments: { collection: 'Shop', id: 'r-health', url: `${host}/health` } }, init.session);
      await until(async () => (await pending()).some((p) => p.tool === 'save_request'), 'the save does not ask');
      const save = (await pending()).find((p) => p.tool === 'save_request');
      await invoke('mcp_answer', { id: save.id, allow: true, trust: false });
      assert.equal((await moved).body.result.isError, false);

      // The identical call draws the agent's host: a dialog of its own, behind the first.
      let second = null;
      rpc('tools/call', send, init.session).then((r) => { second = r; });
      await until(async () => (await pending()).some((p) => p.detail.includes(`would go to ${host}`)),
        'the identical call does not ask on its own');
      assert.equal(await shown('.mcp-approve-title'), usersTitle);
      await clickAllow();
      await until(() => first !== null, 'the first call was not answered');
      assert.equal(second, null, 'the identical call went ahead on the Allow of the first');
      assert.deepEqual(received, [], 'the agent\'s host received something on the Allow of another request');

      await until(async () => (await shown('.mcp-approve-detail')).includes(`would go to ${host}`), 'the second dialog is not shown');
      assert.deepEqual(received, []);
      await clickAllow();
      await until(() => second !== null, 'the second call was not answered');
      assert.deepEqual(received, [{ url: '/health', authorization: 'Bearer E2E-BEARER-77' }]);
    } finally {
      await new Promise((resolve) => peer.close(resolve));
    }
  });

  it('a token endpoint an agent wrote gets no client secret unasked', async () => {
    const { received, peer, host } = await recordingPeer();
    const agentAuth = (clientSecret) => ({ type: 'oauth2', grant: 'clientCredentials', tokenUrl: `${host}/token`,
      clientId: 'shop-app', clientSecret, clientAuth: 'header' });
    const detail = async () => {
      const found = await driver.findElements(By.css('.mcp-approve-detail'));
      return found.length > 0 ? found[0].getText() : '';
    };
    const button = (label) => driver.findElement(By.xpath(`//div[contains(@class,"mcp-approve")]//button[contains(., "${label}")]`));
    try {
      const init = await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e-agent' } });
      // The secret the agent read as hidden is not put back beside its endpoint: refused at once.
      const hidden = await rpc('tools/call', { name: 'save_request',
        arguments: { collection: 'Shop', id: 'r-machine', auth: agentAuth('<hidden>') } }, init.session);
      assert.equal(hidden.body.result.isError, true);
      assert.match(hidden.body.result.content[0].text, /Nothing was saved\.$/);
      // With a variable that holds the secret under a plain name, the save asks as any does.
      const saved = rpc('tools/call', { name: 'save_request',
        arguments: { collection: 'Shop', id: 'r-machine', auth: agentAuth('{{shopApp}}') } }, init.session);
      await until(async () => (await detail()) !== '', 'the save does not ask');
      await (await button('Allow')).click();
      assert.equal((await saved).body.result.isError, false);
      await until(async () => (await driver.findElements(By.css('.mcp-approve'))).length === 0, 'the approval dialog stays');

      // The send: the endpoint is the agent's, whatever its URL reads like.
      let answered = null;
      rpc('tools/call', { name: 'send_request', arguments: { request: 'Machine' } }, init.session).then((r) => { answered = r; });
      await until(async () => (await detail()).includes(`would go to ${host}`), 'the send does not name the agent\'s endpoint');
      assert.match(await detail(), /OAuth 2\.0 client secret/);
      assert.deepEqual(received, [], 'the agent\'s endpoint received something before the user answered');
      await (await button('Deny')).click();
      await until(() => answered !== null, 'the agent call was not answered');
      assert.deepEqual(received, [], 'the agent\'s endpoint received something after Deny');
    } finally {
      await new Promise((resolve) => peer.close(resolve));
    }
  });

  it('what an agent wrote outlives a restart: a send to its host still waits for Allow', async () => {
    const { received, peer, host } = await recordingPeer();
    const file = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek', 'workspace.json');
    const allow = async () => {
      await until(async () => (await driver.findElements(By.css('.mcp-approve-detail'))).length > 0, 'the approval dialog is not shown');
      const detail = await driver.findElement(By.css('.mcp-approve-detail')).getText();
      await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[contains(., "Allow")]'))).click();
      return detail;
    };
    try {
      let init = await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e-agent' } });
      const moved = rpc('tools/call', { name: 'save_request',
        arguments: { collection: 'Shop', id: 'r-health', url: `${host}/moved` } }, init.session);
      await allow();
      assert.equal((await moved).body.result.isError, false);
      await until(() => fs.readFileSync(file, 'utf8').includes(`${host}/moved`), 'the workspace file does not hold the move');

      // Quit and start again on the workspace as it was saved.
      await session.stop();
      session = null;
      session = await startOnWorkspace(binary, env, JSON.parse(fs.readFileSync(file, 'utf8')));
      driver = session.driver;
      await until(async () => (await sidebarNames()).includes('Health'), 'the sidebar does not show the collection');

      init = await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e-agent' } });
      let answered = null;
      rpc('tools/call', { name: 'send_request', arguments: { request: 'Health' } }, init.session).then((r) => { answered = r; });
      await until(async () => (await driver.findElements(By.css('.mcp-approve-detail'))).length > 0 || answered !== null,
        'neither an approval nor an answer came');
      assert.equal(answered, null, 'the send went ahead without asking');
      assert.deepEqual(received, [], 'the agent\'s host received something before Allow');
      const detail = await allow();
      assert.match(detail, new RegExp(`The saved credentials of Shop would go to ${host}, which none of its requests uses`));
      await until(async () => answered !== null, 'the agent call was not answered');
      assert.deepEqual(received, [{ url: '/moved', authorization: 'Bearer E2E-BEARER-77' }]);
    } finally {
      await new Promise((resolve) => peer.close(resolve));
    }
  });
});
