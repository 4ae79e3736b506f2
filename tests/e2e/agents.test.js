// The agents panel in the real program: the user switches the MCP server on in Settings › AI
// agents, copies the VS Code set-up, and an agent (the official MCP SDK client, configured
// from that copied text) sends requests that the user allows, denies, dismisses with Escape,
// leaves waiting (and allows later, which a reconnected agent's identical retry picks up), and
// finally trusts until quit; an agent that starts the copied relay set-up with the bare
// environment agents give it (HOME and PATH) is asked and allowed in the same window; and while a
// local process without the token holds every place it can, reopening each connection as it is
// closed, the agents' calls are answered and the window goes on answering the user.
// Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { By, Key } from 'selenium-webdriver';
import { eventually, reservedPort, pageTools, startOnWorkspace } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;
const run = promisify(execFile);
const sdk = createRequire(path.join(process.env.MOLVEK_SOURCE_DIR ?? '.', 'tests/peers/mcp/package.json'));
const DECLINED = 'The user declined this in Molvek.';
// The server's fixed wait for the user's answer is 45 s; the agent waits longer than that.
const LONG = { timeout: 120000 };

/**
 * `n` connections to `port` without the token, each opened again 10 ms after the program closes
 * it, until stop(). Each sends as `kind` says: nothing ('idle'), a request head a byte every
 * 400 ms ('slow head'), or a whole head that promises a large body, then a byte of it every 400 ms
 * ('slow body').
 */
function tokenlessFlood(port, n, kind) {
  let opened = 0;
  let stopped = false;
  const sockets = new Set();
  const host = `Host: 127.0.0.1:${port}\r\n`;
  const open = () => {
    if (stopped) return;
    let timer;
    const socket = net.connect(port, '127.0.0.1', () => {
      opened += 1;
      if (kind === 'idle') return;
      const head = kind === 'slow body'
        ? `POST /mcp HTTP/1.1\r\n${host}Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n`
        : `POST /mcp HTTP/1.1\r\n${host}X-Padding: `;
      let at = kind === 'slow body' ? head.length : 20;
      socket.write(head.slice(0, at));
      timer = setInterval(() => { socket.write(kind === 'slow body' ? '{' : (head[at++] ?? 'x')); }, 400);
    });
    sockets.add(socket);
    socket.on('data', () => {});
    socket.on('error', () => {});
    socket.on('close', () => { clearInterval(timer); sockets.delete(socket); setTimeout(open, 10); });
  };
  for (let i = 0; i < n; i++) open();
  return {
    opened: () => opened,
    stop: () => { stopped = true; for (const s of sockets) s.destroy(); },
  };
}

describe('agents panel', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  let port;
  let peer;
  let peerUrl;
  const received = [];
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-agents-'));
  const env = {
    // The data folder is the default one under HOME, where a relay started with HOME alone looks.
    XDG_DATA_HOME: path.join(home, '.local', 'share'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home,
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  const tools = pageTools(() => driver);
  const { $ } = tools;
  // Flex rows end their innerText with a line break.
  const text = async (css) => (await tools.text(css))?.trim() ?? null;
  // A wait that fails says what the window showed.
  const until = (pred, what, ms) => tools.until(pred, what, ms).catch(async (e) => {
    throw new Error(`${e.message}; the window shows: ${await text('.modal-backdrop:last-of-type') ?? await text('body')}`);
  });
  const invoke = (cmd, args) => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__MOLVEK__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v ?? null }), (e) => done({ err: String(e) }));`,
    cmd, args);
  const firstOutcome = () => text('.mcp-activity-row .pill');
  const dialogShown = async () => (await driver.findElements(By.css('.mcp-approve'))).length > 0;
  let client;
  let setup;

  /**
   * Starts a tool call and waits until the dialog asks about it. The call comes back inside an
   * object: an async function that returned the promise itself would wait for the call to end.
   */
  const asked = async (url) => {
    let settled = false;
    const call = client.callTool({ name: 'send_request', arguments: { method: 'GET', url } }, undefined, LONG);
    call.then(() => { settled = true; }, () => { settled = true; });
    await until(async () => (await text('.mcp-approve-title')) === `Send GET ${url}`, `the dialog does not ask about ${url}`);
    assert.equal(await text('.mcp-approve .modal-title'), 'e2e-agent wants to send a request');
    // The dialog takes the focus once it is drawn, as a person sees it before pressing a key.
    await eventually(async () => assert.equal(await driver.executeScript('return !!document.activeElement?.closest(".mcp-approve")'), true),
      { what: 'the dialog did not take the focus' });
    assert.equal(settled, false, 'the agent did not wait for the user');
    assert.ok(!received.includes(new URL(url).pathname + new URL(url).search), 'the request went out before the user answered');
    return { call };
  };

  before(async () => {
    peer = http.createServer((req, res) => {
      received.push(req.url);
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ path: req.url }));
    });
    await new Promise((r) => peer.listen(0, '127.0.0.1', r));
    peerUrl = `http://127.0.0.1:${peer.address().port}`;
    port = await reservedPort();
    fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
    fs.mkdirSync(data, { recursive: true });
    // Off, on a free port, no token yet: the program makes one.
    fs.writeFileSync(path.join(data, 'mcp.json'), JSON.stringify({ enabled: false, port, token: '', access: 'ask', revealSecrets: false }), { mode: 0o600 });
    session = await startOnWorkspace(binary, env, { version: 1, collections: [], environments: [], activeEnvironmentId: null, history: [] });
    driver = session.driver;
  });
  after(async () => {
    await client?.close().catch(() => {});
    if (session) await session.stop();
    peer?.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  it('the user switches the server on and copies the VS Code set-up', async () => {
    await (await $('button.mcp-btn')).click();
    await until(async () => (await text('.mcp-status')) === 'Off', 'the section does not say Off');
    assert.equal(await text('.settings-head h2'), 'AI agents');
    await (await $('button[role="switch"][aria-label="Let AI agents use Molvek"]')).click();
    const url = `http://127.0.0.1:${port}/mcp`;
    await until(async () => (await text('.mcp-status')) === `Listening on ${url}`, 'the server does not listen');
    await until(async () => (await $('button.mcp-btn')).getAttribute('title').then((t) => t === `AI agents (MCP): on at ${url}`), 'no tooltip');
    assert.equal((await driver.findElements(By.css('button.mcp-btn .mcp-on'))).length, 1);

    await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-client-tabs")]/button[text()="VS Code"]'))).click();
    assert.equal(await text('.mcp-setup-bar .mono'), '.vscode/mcp.json');
    await (await $('.mcp-copy')).click();
    await until(async () => (await text('.mcp-copy')) === 'Copied', 'the copy button does not confirm');
    const copied = await invoke('clipboard_read_text', {});
    setup = JSON.parse(copied.ok).servers.molvek;
    assert.equal(setup.type, 'http');
    assert.equal(setup.url, url);
    const token = setup.headers.Authorization.replace(/^Bearer /, '');
    assert.match(token, /^[0-9a-f]{64}$/);
    // On screen the token is masked to its last four characters.
    const shown = await text('.mcp-setup-text');
    assert.ok(!shown.includes(token), 'the screen shows the token');
    assert.ok(shown.includes(`••••••••••••${token.slice(-4)}`), shown);
    assert.equal(await text('.mcp-token'), `••••••••••••${token.slice(-4)}`);

    const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
    const { StreamableHTTPClientTransport } = sdk('@modelcontextprotocol/sdk/client/streamableHttp.js');
    client = new Client({ name: 'e2e-agent', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(setup.url), { requestInit: { headers: setup.headers } }));
    const tools = (await client.listTools()).tools.map((t) => t.name);
    assert.ok(tools.includes('send_request'), tools.join(', '));
  });

  it('Allow: the agent gets the response and the activity row says ok', async () => {
    const url = `${peerUrl}/orders/1`;
    const { call } = await asked(url);
    assert.equal(await text('.mcp-approve-line'), 'with no environment through send_request');
    assert.equal((await driver.findElements(By.css('button.mcp-btn .mcp-badge'))).length, 1);
    assert.equal(await driver.executeScript('return document.activeElement.textContent.trim()'), 'Allow');
    await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[normalize-space()="Allow"]'))).click();
    const result = await call;
    assert.notEqual(result.isError, true, result.content[0].text);
    assert.match(result.content[0].text, /200/);
    assert.ok(received.includes('/orders/1'));
    await until(async () => !(await dialogShown()), 'the dialog stays');
    await until(async () => (await firstOutcome()) === 'ok', 'the activity row does not say ok');
  });

  it('Deny and Escape: the agent is told the user declined; nothing is sent', async () => {
    const { call: denied } = await asked(`${peerUrl}/orders/2`);
    await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[normalize-space()="Deny"]'))).click();
    const r1 = await denied;
    assert.equal(r1.isError, true);
    assert.equal(r1.content[0].text, DECLINED);
    await until(async () => (await firstOutcome()) === 'denied', 'the activity row does not say denied');

    const { call: escaped } = await asked(`${peerUrl}/orders/3`);
    await (await driver.switchTo().activeElement()).sendKeys(Key.ESCAPE);
    const r2 = await escaped;
    assert.equal(r2.content[0].text, DECLINED);
    // Escape answered the dialog only: the settings dialog below stays open.
    assert.equal(await text('.settings-head h2'), 'AI agents');
    assert.ok(!received.includes('/orders/2') && !received.includes('/orders/3'));
  });

  it('the wait runs out: the agent is told to call again, and an allow afterwards lets the same call through once', async () => {
    const url = `${peerUrl}/orders/4`;
    const { call } = await asked(url);
    const r = await call;
    assert.equal(r.isError, true);
    assert.match(r.content[0].text, /^Still waiting for the user to allow this in Molvek\./);
    await until(async () => (await firstOutcome()) === 'waiting', 'the activity row does not say waiting');
    assert.equal(await driver.executeScript('return document.querySelector(".mcp-activity-row").title'),
      'The agent stopped waiting before you answered and calls again');
    assert.ok(await dialogShown(), 'the dialog went away with the agent');
    await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[normalize-space()="Allow"]'))).click();
    await until(async () => !(await dialogShown()), 'the dialog stays');
    assert.ok(!received.includes('/orders/4'));
    // The agent reconnects (a new session) and retries the identical call: the grant serves it.
    const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
    const { StreamableHTTPClientTransport } = sdk('@modelcontextprotocol/sdk/client/streamableHttp.js');
    const reconnected = new Client({ name: 'e2e-agent', version: '1.0.0' });
    await reconnected.connect(new StreamableHTTPClientTransport(new URL(setup.url), { requestInit: { headers: setup.headers } }));
    const again = await reconnected.callTool({ name: 'send_request', arguments: { method: 'GET', url } }, undefined, LONG);
    await reconnected.close();
    assert.notEqual(again.isError, true, again.content[0].text);
    assert.ok(received.includes('/orders/4'));
    assert.equal(await dialogShown(), false);
  });

  it('an agent that starts the copied Claude Desktop set-up with only HOME and PATH is asked and allowed', async () => {
    await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-client-tabs")]/button[text()="Claude Desktop"]'))).click();
    assert.equal(await text('.mcp-setup-bar .mono'), 'claude_desktop_config.json');
    await (await $('.mcp-copy')).click();
    await until(async () => (await text('.mcp-copy')) === 'Copied', 'the copy button does not confirm');
    const relay = JSON.parse((await invoke('clipboard_read_text', {})).ok).mcpServers.molvek;
    assert.deepEqual(relay.args, ['mcp']);
    const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
    const { StdioClientTransport } = sdk('@modelcontextprotocol/sdk/client/stdio.js');
    // Exactly what a desktop agent passes on: no runtime or data folder is named.
    const stdio = new Client({ name: 'e2e-desktop', version: '1.0.0' });
    await stdio.connect(new StdioClientTransport({ command: relay.command, args: relay.args, env: { HOME: home, PATH: process.env.PATH } }));
    const url = `${peerUrl}/orders/7`;
    const call = stdio.callTool({ name: 'send_request', arguments: { method: 'GET', url } }, undefined, LONG);
    await until(async () => (await text('.mcp-approve-title')) === `Send GET ${url}`, `the dialog does not ask about ${url}`);
    assert.equal(await text('.mcp-approve .modal-title'), 'e2e-desktop wants to send a request');
    await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[normalize-space()="Allow"]'))).click();
    const result = await call;
    await stdio.close();
    assert.notEqual(result.isError, true, result.content[0].text);
    assert.ok(received.includes('/orders/7'));
    await until(async () => !(await dialogShown()), 'the dialog stays');
  });

  it('trusting the client until quit: the next call does not ask', async () => {
    const { call } = await asked(`${peerUrl}/orders/5`);
    await (await driver.findElement(By.xpath('//label[normalize-space()="Don’t ask again for e2e-agent until Molvek quits"]/input'))).click();
    await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-approve")]//button[normalize-space()="Allow"]'))).click();
    assert.notEqual((await call).isError, true);
    await until(async () => (await text('.mcp-trusted')) !== null, 'the trusted client is not listed');
    assert.match(await text('.mcp-trusted'), /Not asking again until Molvek quits:\s*e2e-agent/);

    // Any dialog that would appear from now on is counted.
    await driver.executeScript(`window.__asked = 0;
      new MutationObserver(() => { if (document.querySelector('.mcp-approve')) window.__asked++; })
        .observe(document.body, { childList: true, subtree: true });`);
    const next = await client.callTool({ name: 'send_request', arguments: { method: 'GET', url: `${peerUrl}/orders/6` } }, undefined, LONG);
    assert.notEqual(next.isError, true, next.content[0].text);
    assert.ok(received.includes('/orders/6'));
    await until(async () => (await firstOutcome()) === 'ok', 'the trusted call is not listed');
    assert.equal(await driver.executeScript('return window.__asked'), 0);
  });

  // Two thousand: as many as a process of this machine opens in a moment, and more than the
  // places and the busy answers together.
  for (const kind of ['idle', 'slow head', 'slow body']) {
    it(`a local process without the token that reopens its connections as they close (${kind}) keeps no agent out, and the window answers`, async () => {
      const flood = tokenlessFlood(port, 2000, kind);
      try {
        await until(async () => flood.opened() >= 2000, 'the flood did not get going', 30000);
        const calls = async (agent) => {
          let answered = 0;
          const failed = [];
          for (let i = 0; i < 10; i++) {
            try {
              const r = await agent.callTool({ name: 'list_collections', arguments: {} }, undefined, { timeout: 10000 });
              if (r.isError) failed.push(r.content?.[0]?.text); else answered += 1;
            } catch (e) {
              failed.push(String(e?.message ?? e));
            }
          }
          return { answered, failed };
        };
        // The agent connected before the flood, and one that starts in the middle of it, in a
        // process of its own (no connection of the first one's to reuse).
        const connected = await calls(client);
        assert.ok(connected.answered >= 9, `${connected.answered} of 10 answered: ${connected.failed.join('; ')}`);
        const token = setup.headers.Authorization.replace(/^Bearer /, '');
        const script = path.join(process.env.MOLVEK_SOURCE_DIR ?? '.', 'tests/peers/mcp/sdk_calls.mjs');
        const { stdout } = await run(process.execPath, [script, String(port), token, '10'], { timeout: 120000 });
        const fresh = JSON.parse(stdout);
        assert.ok(fresh.answered >= 9, `${fresh.answered} of 10 answered: ${fresh.failed.join('; ')}`);
        // The user goes on in the window meanwhile: the calls are listed, and another client's
        // set-up shows at a click.
        await until(async () => (await text('.mcp-activity-row .mono')) === 'list_collections', 'the calls are not listed');
        await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-client-tabs")]/button[text()="VS Code"]'))).click();
        await until(async () => (await text('.mcp-setup-bar .mono')) === '.vscode/mcp.json', 'the VS Code set-up does not show');
        await (await driver.findElement(By.xpath('//div[contains(@class,"mcp-client-tabs")]/button[text()="Claude Desktop"]'))).click();
        await until(async () => (await text('.mcp-setup-bar .mono')) === 'claude_desktop_config.json', 'the Claude Desktop set-up does not show');
      } finally {
        flood.stop();
      }
    });
  }
});
