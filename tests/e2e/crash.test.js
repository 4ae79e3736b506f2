// Crash reports in the real window, against a crash-service stand-in (tests/peers/crash) that this
// test starts on 127.0.0.1: a page error brings the consent card, "Send crash reports" sends the
// scrubbed report; a failure while drawing shows the error screen; after consent is turned off,
// a real fatal signal in the program is offered for review at the next start.
// Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { eventually, pageTools, startOnWorkspace } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;
const here = path.dirname(fileURLToPath(import.meta.url));
const EMPTY = { version: 1, collections: [], history: [], environments: [], activeEnvironmentId: null, options: {} };

async function startService() {
  const proc = spawn('node', [path.join(here, '../peers/crash/server.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('exit', () => reject(new Error('the crash service peer ended')));
  });
  const base = `http://127.0.0.1:${JSON.parse(line).http}`;
  const log = async () => (await fetch(`${base}/__log`)).json();
  return { base, log, stop: () => proc.stdin.end() };
}

// The program this test started: the one process whose environment names this test's folder.
function programPid(home) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== fs.realpathSync(binary)) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, 'utf8').includes(`XDG_CONFIG_HOME=${path.join(home, 'config')}`)) return Number(entry);
    } catch { /* gone or not ours */ }
  }
  return null;
}

describe('crash reports', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let service;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-crash-'));
  let env;
  const { $, text, until } = pageTools(() => session.driver);
  const posts = async () => (await service.log()).filter((p) => p.path === '/api/crash');

  before(async () => {
    service = await startService();
    env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home, MOLVEK_SERVICE_BASE: service.base, MOLVEK_E2E_ASK_CONSENT: '1' };
    session = await startOnWorkspace(binary, env, EMPTY);
  });

  after(async () => {
    if (session) await session.stop();
    service?.stop();
  });

  it('a page error brings the consent card, and "Send crash reports" sends the scrubbed report', async () => {
    await session.driver.executeScript(
      "setTimeout(() => { throw new Error('lost token=abc123 for ann@example.com in /home/ann/notes.txt'); })",
    );
    await until(async () => (await text('.crash-consent')) !== null, 'no consent card', 15000);
    assert.match(await text('.crash-consent'), /Help make Molvek more stable\?/);
    assert.match(await text('.crash-consent'), /Never your requests, responses, URLs, environments or tokens\./);
    assert.equal((await posts()).length, 0, 'nothing leaves before the answer');
    await (await session.driver.findElement(By.xpath('//button[text()="Send crash reports"]'))).click();
    await until(async () => (await posts()).length === 1, 'the report did not arrive');
    const report = JSON.parse((await posts())[0].body);
    assert.equal(report.kind, 'error');
    assert.equal(report.message, 'Error: lost token=<redacted> for <email> in ~/notes.txt');
    assert.equal(report.view, 'main');
    // The report reaches the service before the core has read its answer and deleted it.
    await eventually(async () => {
      assert.equal(await text('.crash-consent'), null);
      const files = fs.readdirSync(path.join(home, 'config', 'com.tarnwell.molvek', 'crashes')).filter((f) => f.endsWith('.json'));
      assert.deepEqual(files, [], 'a sent report is deleted');
    }, { what: 'the sent report stayed' });
  });

  it('a failure while drawing shows the error screen, and the report goes out with consent', async () => {
    // Whatever draws the top bar next reads the platform, which now fails.
    await session.driver.executeScript(
      "Object.defineProperty(Navigator.prototype, 'platform', { configurable: true, get() { throw new Error('drawing failed'); } })",
    );
    await (await $('button[aria-label="Settings"]')).click();
    await until(async () => (await text('.crash-screen h2')) === 'Something went wrong', 'no error screen');
    assert.equal(await text('.crash-screen-error'), 'drawing failed');
    await until(async () => (await posts()).some((p) => JSON.parse(p.body).kind === 'render'), 'the render report did not arrive');
    // The page says so once the core has the service's answer, after the service has the report.
    await eventually(async () => assert.match(await text('.crash-screen-status'), /A crash report was sent\. Thank you\./),
      { what: 'the error screen did not say the report was sent' });
    await (await session.driver.findElement(By.xpath('//button[contains(., "Reload window")]'))).click();
    await until(async () => (await session.driver.findElements(By.css('input[aria-label="URL"]'))).length > 0, 'no page after reload');
  });

  it('with consent turned off, a fatal crash is offered for review at the next start', async () => {
    await (await $('button[aria-label="Settings"]')).click();
    const toggle = await $('button[role="switch"][aria-label="Send crash reports"]');
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    await toggle.click();
    await until(async () => (await toggle.getAttribute('aria-checked')) === 'false', 'consent stayed on');
    // The signal below ends every process at once, before the web view's storage reaches the disk:
    // the choice the core keeps beside the reports is what the next start reads.
    const kept = path.join(home, 'config', 'com.tarnwell.molvek', 'crashes', 'consent');
    await until(async () => fs.existsSync(kept) && fs.readFileSync(kept, 'utf8') === 'no', 'the core did not keep the choice', 15000);
    const pid = programPid(home);
    assert.ok(pid, 'the program was not found');
    process.kill(pid, 'SIGSEGV');
    await until(async () => programPid(home) === null, 'the program did not end', 15000);
    await session.stop();
    session = await startOnWorkspace(binary, env, EMPTY);
    await until(async () => (await text('.crash-review .modal-title')) === 'Molvek closed unexpectedly', 'no review after the crash');
    await eventually(async () => {
      assert.match(await text('.crash-review'), /App crash/);
      assert.match(await text('.crash-review'), /fatal signal SIGSEGV: invalid memory reference/);
    }, { what: 'the review does not list the crash' });
    const before = (await posts()).length;
    await (await session.driver.findElement(By.xpath('//button[text()="Send report"]'))).click();
    await until(async () => (await posts()).length === before + 1, 'the crash report did not arrive');
    const report = JSON.parse((await posts()).at(-1).body);
    assert.equal(report.kind, 'panic');
    assert.equal(report.fatal, true);
    assert.ok(report.stack.startsWith('at '), report.stack);
    // The report reaches the service before the core has read its answer; the review closes once
    // the core has deleted the sent report and the page has listed what is left.
    await until(async () => (await text('.crash-review')) === null, 'the review stayed open after the report was sent');
  });
});
