// The gRPC panel in the real window against a @grpc/grpc-js server with server reflection that
// this test starts on 127.0.0.1: the schema loads by reflection, a field is completed at the
// caret, a unary call runs, a bidirectional call gets three messages and the end of its stream
// and reads its status, and a server stream is cancelled. Runs only when MOLVEK_E2E_APP names
// the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { eventually, pageTools } from './webdriver.js';

const peerScript = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'peers', 'grpc', 'server.js');

// What the peer serves: the interoperability TestService.
const SERVICE = 'molvek.test.TestService';
const UNARY = 'UnaryCall';
const BIDI = 'FullDuplexCall';
const SERVER_STREAM = 'StreamingOutputCall';

/** Starts the peer; resolves its port once it prints where it listens. */
function startPeer() {
  const proc = spawn('node', [peerScript], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = new Promise((resolve, reject) => {
    proc.on('error', reject);
    proc.on('exit', (code) => reject(new Error(`the gRPC peer ended with ${code}`)));
    readline.createInterface({ input: proc.stdout }).once('line', (line) => {
      const info = JSON.parse(line);
      resolve(info.grpc ?? Object.values(info)[0]);
    });
  });
  return { proc, port };
}

describe('gRPC panel', needsApp, () => {
  let driver;
  let peer;
  let target;
  const app = programHome('grpc');

  before(async () => {
    peer = startPeer();
    target = `grpc://127.0.0.1:${await peer.port}`;
    ({ driver } = await app.start());
  });

  after(() => {
    if (peer) {
      peer.proc.stdin.end();
      peer.proc.kill();
    }
  });

  const { $, text, until, typeUrl, code } = pageTools(() => driver);
  const editor = () => $('.grpc-composer .code-input');
  const menu = () => driver.executeScript(
    'return [...document.querySelectorAll(".assist-menu .var-menu-item .var-item-name")].map((e) => e.textContent)');
  const pick = async (method) => (await $(`.grpc-select option[value="${SERVICE}/${method}"]`)).click();
  // The primary button of the URL bar: Invoke, or Cancel while a call runs.
  const invoke = async () => (await driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Invoke"]'))).click();
  const clear = async () => {
    const area = await editor();
    await area.click();
    await area.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    return area;
  };

  it('loads the schema by server reflection once the address is typed', async () => {
    await typeUrl(target);
    await until(async () => (await $('.request-editor')).getAttribute('data-mode').then((m) => m === 'grpc'), 'not in gRPC mode');
    await until(async () => (await driver.findElements(By.css(`.grpc-select option[value="${SERVICE}/${UNARY}"]`))).length > 0,
      'the schema did not load by reflection').catch(async (e) => {
      throw new Error(`${e.message}; the pane reads: ${await text('.grpc-composer')}`);
    });
    assert.equal(await text('.grpc-source'), 'Reflection');
    const groups = await driver.executeScript('return [...document.querySelectorAll(".grpc-select optgroup")].map((g) => g.label)');
    assert.ok(groups.includes(SERVICE), `services: ${groups}`);
    assert.ok(!groups.some((g) => g.startsWith('grpc.reflection.')), 'the reflection service is listed');
  });

  it('completes a field of the request message at the caret', async () => {
    await pick(UNARY);
    await until(async () => (await text('.grpc-sig'))?.startsWith(`${UNARY}(`), 'the method was not picked');
    const area = await clear();
    await area.sendKeys('{');
    await until(async () => (await menu()).length > 0, 'no completion after "{"');
    const size = (await menu()).find((l) => /^response_?size$/i.test(l));
    assert.ok(size, `offered: ${await menu()}`);
    await area.sendKeys('resp');
    await until(async () => (await menu())[0] === size, 'typing did not filter the fields');
    await area.sendKeys(Key.ENTER);
    // An int32 field goes in as 0 with the caret before it.
    await until(async () => (await code('.grpc-composer')) === `{"${size}": 0`, 'the field was not inserted');
    await area.sendKeys(Key.DELETE, '3', Key.ESCAPE, '}');
    await eventually(async () => assert.equal(await code('.grpc-composer'), `{"${size}": 3}`), { what: 'the typing did not reach the editor' });
  });

  it('runs the unary call and shows its answer in the response viewer', async () => {
    await invoke();
    await until(async () => (await text('.meta-bar .chip.status')) === '0 OK', 'the unary call did not answer with gRPC code 0');
    // Three zero bytes asked for, in base64; int64 values as strings.
    await until(async () => (await text('.response'))?.includes('"AAAA"'), 'the payload is not shown');
    assert.match(await text('.response'), /"count":\s*"5"/);
  });

  it('sends three messages on a bidirectional stream, ends it and reads the status', async () => {
    await pick(BIDI);
    await until(async () => (await text('.grpc-kind')) === 'Bidirectional', 'the stream method was not picked');
    await invoke();
    await until(async () => (await text('.grpc-call .ws-state')) === 'Streaming', 'the stream did not open');
    // Each message asks for one answer of n zero bytes.
    for (const n of [1, 2, 3]) {
      const area = await clear();
      await area.sendKeys(`{"response_parameters": [{"size": ${n}}]}`, Key.ESCAPE);
      await (await $('.grpc-composer .grpc-send')).click();
      await until(async () => (await text('.grpc-call .count.sent')) === `↑ ${n}`, `message ${n} was not sent`);
    }
    await (await $('.grpc-call .grpc-end')).click();
    await until(async () => (await text('.grpc-call .grpc-status')) === '0 OK', 'the stream did not end with OK');
    assert.equal(await text('.grpc-call .count.sent'), '↑ 3');
    assert.ok((await text('.grpc-events')).includes('Request stream closed'));
    const received = await driver.executeScript('return [...document.querySelectorAll(".grpc-msg.in .preview")].map((e) => e.textContent)');
    assert.deepEqual(received.map((r) => JSON.parse(r).payload.body), ['AA==', 'AAA=', 'AAAA']);
  });

  it('cancels a server stream', async () => {
    await pick(SERVER_STREAM);
    await until(async () => (await text('.grpc-kind')) === 'Server stream', 'the server-stream method was not picked');
    const area = await clear();
    await area.sendKeys('{"response_parameters": [{"size": 1}, {"size": 2}], "wait_cancel": true}', Key.ESCAPE);
    await invoke();
    await until(async () => (await driver.findElements(By.css('.grpc-msg.in'))).length >= 2, 'no messages arrived');
    await (await $('.grpc-call .grpc-cancel')).click();
    await until(async () => (await text('.grpc-call .grpc-status')) === '1 CANCELLED', 'the stream was not cancelled');
    assert.match(await text('.grpc-row.end'), /cancelled by you/);
    assert.equal(await text('.grpc-call .ws-state'), 'Ended');
    await (await driver.findElement(By.xpath('//div[contains(@class,"grpc-tabs")]//button[normalize-space()="Result"]'))).click();
    await until(async () => (await text('.grpc-result .chip.status')) === '1 CANCELLED', 'no result record');
  });
});
