// WebSocket sessions and event streams in the real window, against peers this test starts on
// 127.0.0.1: an npm ws server that records what it received and how each connection closed,
// and the event-stream peer (tests/peers/sse). Connect, send, receive, ping and disconnect; a
// disconnect while the handshake still waits; closing the tab of an open session; a stream
// stopped with what arrived kept; the assembled text of an LLM-shaped stream, live and done.
// Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools } from './webdriver.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const peers = path.join(here, '..', 'peers');

/** Starts the event-stream peer; resolves with its process and plain HTTP port. */
function startSsePeer() {
  const child = spawn('node', [path.join(peers, 'sse', 'server.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the event-stream peer ended with ${code}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) resolve({ child, port: JSON.parse(line).http });
    });
  });
}

describe('WebSocket and streaming panels', needsApp, () => {
  let driver;
  let wss;
  let ssePeer;
  let wsBase;
  let sseBase;
  const app = programHome('ws');
  // What the WebSocket peer saw: messages and pings received, and every close with its code.
  const received = [];
  const pings = [];
  const closes = [];
  const heldUpgrades = [];

  before(async () => {
    const { WebSocketServer } = createRequire(import.meta.url)(path.join(peers, 'ws', 'node_modules', 'ws'));
    wss = new WebSocketServer({ noServer: true });
    // /deflate turns on permessage-deflate although the client never offered it.
    wss.on('headers', (headers, request) => {
      if (request.url.startsWith('/deflate')) headers.push('Sec-WebSocket-Extensions: permessage-deflate');
    });
    wss.on('connection', (socket, request) => {
      const conn = { path: request.url };
      socket.on('message', (data) => {
        const text = data.toString();
        received.push(text);
        // A flooding server: COUNT one-byte messages, each followed by a ping.
        if (text.startsWith('flood ')) {
          for (let i = 0; i < Number(text.split(' ')[1]); i++) {
            socket.send('f');
            socket.ping();
          }
          return;
        }
        socket.send(`echo: ${text}`);
      });
      socket.on('ping', () => pings.push(request.url));
      socket.on('close', (code, reason) => closes.push({ path: conn.path, code, reason: reason.toString() }));
      socket.send(JSON.stringify({ type: 'welcome', path: request.url }));
    });
    const server = http.createServer((req, res) => res.writeHead(404).end());
    // /slow answers its handshake only once the test lets it.
    server.on('upgrade', (req, socket, head) => {
      const answer = () => wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
      if (req.url.startsWith('/slow')) heldUpgrades.push(answer);
      else answer();
    });
    wsBase = `ws://127.0.0.1:${(await app.serve(server)).port}`;
    ssePeer = await startSsePeer();
    sseBase = `http://127.0.0.1:${ssePeer.port}`;
    ({ driver } = await app.start());
  });

  after(() => {
    for (const c of wss?.clients ?? []) c.terminate();
    ssePeer?.child.stdin.end();
  });

  const { $, text, until, typeUrl } = pageTools(() => driver);
  const state = () => text('.ws-head .state');
  const rowsOf = (kind) => driver.executeScript(
    `return [...document.querySelectorAll('.ws-list [data-kind="${kind}"]')].map((r) => r.innerText)`);
  const urlButton = (label) => driver.findElement(By.xpath(`//div[contains(@class,"url-bar")]//button[normalize-space()="${label}"]`));
  const newWebSocketTab = async (url) => {
    await (await $('button[title="New WebSocket request"]')).click();
    await until(async () => (await text('.ws-intro h3')) === 'WebSocket', 'no WebSocket tab');
    await typeUrl(url);
  };

  it('connects, receives, sends, pings and disconnects', async () => {
    await newWebSocketTab(`${wsBase}/chat`);
    await (await urlButton('Connect')).click();
    await until(async () => (await state()) === 'Connected', 'the session did not open', 15000)
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.ws-session')}`));
    assert.match((await rowsOf('open'))[0], new RegExp(`^Connected to ${wsBase}/chat · 101 in \\d+ ms`));
    // The server's greeting arrives as a received JSON message.
    await until(async () => (await rowsOf('message')).some((r) => r.includes('"type":"welcome"')), 'no greeting');
    assert.match((await text('.ws-list .message-row.in .badge')), /JSON/);

    const editor = await $('.ws-composer .code-input');
    await editor.click();
    await editor.sendKeys('hello <b>molvek</b>');
    await (await $('.ws-composer .send-message')).click();
    await until(async () => (await rowsOf('message')).some((r) => r.includes('echo: hello <b>molvek</b>')), 'no echo');
    assert.deepEqual(received, ['hello <b>molvek</b>']);
    // Shown as text, never as markup.
    assert.equal(await driver.executeScript('return document.querySelectorAll(".ws-list b").length'), 0);
    // The counters follow the rows in batches.
    await eventually(async () => {
      assert.match(await text('.ws-head .count.sent'), /1/);
      assert.match(await text('.ws-head .count.received'), /2/);
    }, { what: 'the counters do not count the messages' });

    await (await $('.ws-head .ping')).click();
    await until(async () => (await rowsOf('pong')).length === 1, 'no pong');
    assert.match((await rowsOf('ping'))[0], /↑ ping/);
    assert.match((await rowsOf('pong'))[0], /↓ pong/);
    assert.deepEqual(pings, ['/chat']);

    await (await $('.ws-head .disconnect')).click();
    await until(async () => (await state()) === 'Disconnected', 'the session did not close');
    assert.match((await rowsOf('closed'))[0], /^You closed the connection · 1000 Normal closure/);
    await until(() => closes.length === 1, 'the peer saw no close');
    assert.deepEqual(closes[0], { path: '/chat', code: 1000, reason: '' });
    await urlButton('Connect');
  });

  it('abandons a connect that has not answered and closes it once it opens', async () => {
    await typeUrl(`${wsBase}/slow`);
    await (await $('.ws-head .reconnect')).click();
    await until(async () => (await state()) === 'Connecting…', 'not connecting');
    await until(() => heldUpgrades.length === 1, 'the peer saw no handshake');
    await (await $('.ws-head .disconnect')).click();
    await until(async () => (await text('.ws-list'))?.includes('Could not connect: Cancelled while connecting.'), 'no cancel note');
    assert.equal(await state(), 'Disconnected');
    const earlier = (await rowsOf('open')).length;

    // The handshake answers late: the program closes that connection with 1000 and no reason,
    // and its events never reach the tab.
    heldUpgrades.shift()();
    await until(() => closes.some((c) => c.path === '/slow'), 'the late connection was not closed', 15000);
    assert.deepEqual(closes.find((c) => c.path === '/slow'), { path: '/slow', code: 1000, reason: '' });
    // Nothing of the late connection reaches the tab, however long one looks.
    await eventually(async () => {
      assert.equal((await rowsOf('open')).length, earlier);
      assert.equal(await state(), 'Disconnected');
    }, { stays: 1000, what: 'the late connection reached the tab' });
  });

  it('refuses a server that turns on an extension it was not offered', async () => {
    await typeUrl(`${wsBase}/deflate`);
    await (await $('.ws-head .reconnect')).click();
    await until(async () => (await text('.ws-list'))?.includes(
      'Could not connect: WebSocket protocol error: the server turned on the extension "permessage-deflate", which was not asked for'),
    'no refusal', 15000).catch(async (e) => assert.fail(`${e.message}: ${await text('.ws-list')}`));
    assert.equal(await state(), 'Disconnected');
  });

  it('takes a flood of frames and counts every one', async () => {
    await typeUrl(`${wsBase}/flood`);
    await (await $('.ws-head .reconnect')).click();
    await until(async () => (await state()) === 'Connected', 'the session did not open', 15000);
    await until(async () => (await rowsOf('message')).some((r) => r.includes('"path":"/flood"')), 'no greeting');
    const before = await driver.executeScript(`return [...document.querySelectorAll('.ws-head .count')].map((c) => c.innerText.replace(/\\D/g, ''))`);
    const editor = await $('.ws-composer .code-input');
    await editor.click();
    await editor.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await editor.sendKeys('flood 50000');
    await (await $('.ws-composer .send-message')).click();
    // 50,000 messages and 50,000 pings reach the page in batches; the counters miss none.
    const expected = `↑ ${Number(before[0]) + 1} ↓ ${Number(before[1]) + 50000}`;
    await until(async () => (await text('.ws-head .count.sent')) + ' ' + (await text('.ws-head .count.received')) === expected,
      'the counters did not reach the flood', 60000)
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.ws-head')}; the peer received ${JSON.stringify(received.slice(-3))}`));
    await (await $('.ws-head .disconnect')).click();
    await until(async () => (await state()) === 'Disconnected', 'the session did not close');
  });

  it('closing the tab of an open session closes it with 1001 Tab closed', async () => {
    await typeUrl(`${wsBase}/tab`);
    await (await $('.ws-head .reconnect')).click();
    await until(async () => (await state()) === 'Connected', 'the session did not open', 15000);
    const tab = await $('.tab-bar [role="tab"].active, .tab-bar .tab.active');
    await driver.actions().move({ origin: tab }).perform();
    await tab.findElement(By.css('button[aria-label="Close tab"]')).click();
    // The typed URL is an unsaved edit: the tab asks first, and "Don't save" closes it.
    await until(async () => (await driver.findElements(By.xpath('//div[contains(@class,"close-confirm")]//button[normalize-space()="Don\'t save"]'))).length > 0, 'no question before closing', 10000);
    await (await driver.findElement(By.xpath('//div[contains(@class,"close-confirm")]//button[normalize-space()="Don\'t save"]'))).click();
    await until(() => closes.some((c) => c.path === '/tab'), 'the peer saw no close', 15000);
    assert.deepEqual(closes.find((c) => c.path === '/tab'), { path: '/tab', code: 1001, reason: 'Tab closed' });
  });

  const newHttpTab = async (url) => {
    await (await $('button[title="New tab (Ctrl/⌘+T)"]')).click();
    await until(async () => (await driver.findElements(By.css('.ws-session, .ws-intro'))).length === 0, 'the new tab is not an HTTP tab');
    await typeUrl(url);
    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  };

  it('streams events live and keeps what arrived when stopped', async () => {
    await newHttpTab(`${sseBase}/stall`);
    await until(async () => (await text('.live-stream .sse-list'))?.includes('before-stall'), 'no live event', 15000)
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.response')}`));
    await eventually(async () => assert.match(await text('.live-head'), /200 OK[\s\S]*Streaming[\s\S]*1 events/),
      { what: 'the live head does not count the event' });
    await (await $('.live-stream .stop')).click();
    await until(async () => (await text('.meta-bar .pill'))?.includes('Stopped'), 'the stream did not stop', 15000);
    await eventually(async () => {
      assert.match(await text('.view-tabs'), /Events \(1\)/);
      assert.match(await text('.response-body'), /before-stall/);
    }, { what: 'the stopped stream does not show what arrived' });
  });

  it('shows the events of a finished stream with their types, ids and comments', async () => {
    await newHttpTab(`${sseBase}/script/basic`);
    await until(async () => (await text('.meta-bar .pill'))?.includes('Stream ended'), 'the stream did not end', 15000);
    await eventually(async () => {
      const chips = await driver.executeScript(`return [...document.querySelectorAll('.type-chip')].map((c) => c.innerText)`);
      assert.deepEqual(chips, ['message 2', 'tick 1', 'comments 1']);
      const list = await text('.sse-list');
      assert.match(list, /tick[\s\S]*#7[\s\S]*two/);
      assert.match(list, /: a comment/);
      assert.match(list, /three/);
    }, { what: 'the finished stream is not shown' });
  });

  it('assembles the text of an LLM stream while it runs and after it ends', async () => {
    await newHttpTab(`${sseBase}/llm?id=e2e`);
    // The live panel moves to Text once the first delta is in.
    await until(async () => (await text('.live-stream [data-testid="ai-text"]'))?.includes('Hello,'), 'no live text', 15000)
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.response')}`));
    await eventually(async () => {
      assert.equal((await driver.findElements(By.css('.live-stream .ai-body .caret'))).length, 1);
      assert.match(await text('.ai-stats'), /Deltas \/ s/);
    }, { what: 'the live text shows no caret or rate' });

    await new Promise((resolve, reject) => http.get(`${sseBase}/release?id=e2e`, (res) => (res.resume(), resolve())).on('error', reject));
    await until(async () => (await text('.meta-bar .pill'))?.includes('Stream ended'), 'the stream did not end', 15000);
    // The finished response opens on Text: the deltas joined, the Markdown drawn.
    await until(async () => (await text('[data-testid="ai-text"]')) === 'Hello, world!', 'the text is not assembled');
    await eventually(async () => {
      assert.equal(await driver.executeScript('return document.querySelector(\'[data-testid="ai-text"] strong, [data-testid="ai-text"] b\')?.textContent'), 'world');
      const stats = await text('.ai-stats');
      assert.match(stats, /OpenAI Chat Completions · gpt-test/);
      assert.match(stats, /Tokens in \/ out\s*9 \/ 4/);
      assert.match(stats, /Finish\s*stop/);
      assert.match(stats, /Tokens \/ s/);
      assert.match(await text('.view-tabs'), /Events \(\d+\)[\s\S]*Text/);
    }, { what: 'the finished text is not shown with its figures' });
  });
});
