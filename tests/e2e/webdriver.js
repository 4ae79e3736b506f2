// Starts WebKitWebDriver on a free loopback port and opens a session on our own binary.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { By, Capabilities, Key, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A free port below the kernel's ephemeral range, for a listener that a test names long before
// it opens it (a redirect URI registered at a provider): a port from binding 0 can meanwhile be
// taken as the local port of any outgoing connection on the machine.
export async function reservedPort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const srv = net.createServer();
      srv.on('error', () => resolve(false));
      srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

async function waitReady(url, deadlineMs) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    try {
      const r = await fetch(url + '/status');
      if (r.ok) return;
    } catch { /* not listening yet */ }
    if (Date.now() > end) throw new Error(`WebKitWebDriver did not answer at ${url} within ${deadlineMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/// Starts the driver and a session; returns { driver, stop }.
export async function startSession(binary, args = [], env = {}) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, MOLVEK_AUTOMATION: '1', ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
    detached: true, // its own process group, so stop() also ends the browser it launched
  });
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitReady(url, 15000);
    // No browserName: the driver would match it against the binary's own name.
    const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary, args } });
    const driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
    await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
    if (!env.MOLVEK_E2E_ASK_CONSENT) await declineCrashReports(driver);
    const stop = async () => {
      try { await driver.quit(); } catch { /* the binary may have exited already */ }
      try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* already gone */ }
    };
    return { driver, stop };
  } catch (e) {
    try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* already gone */ }
    throw e;
  }
}

/// Answers the crash-report card, which a fresh profile shows 2.5 s after start over the lower
/// right corner, as a person would before going on: "Don't send". Pages other than the program's
/// (the test host) never show it.
async function declineCrashReports(driver) {
  const app = await driver.wait(async () => (await driver.findElements(By.css('.app'))).length > 0, 15000).catch(() => false);
  if (!app) return;
  const found = await driver.wait(async () => (await driver.findElements(By.css('.crash-consent'))).length > 0, 10000).catch(() => false);
  if (!found) return;
  // The first action is "Don't send"; the card goes as soon as it is clicked.
  await (await driver.findElement(By.css('.crash-consent-actions button:first-child'))).click();
  await driver.wait(async () => (await driver.findElements(By.css('.crash-consent'))).length === 0, 5000);
}

/// Writes `workspace` as the program's stored workspace, starts the program on it and waits for
/// the URL field; returns { driver, stop }.
export async function startOnWorkspace(binary, env, workspace) {
  const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, 'workspace.json'), JSON.stringify(workspace));
  const session = await startSession(binary, [], env);
  await session.driver.wait(async () => (await session.driver.findElements(By.css('input[aria-label="URL"]'))).length > 0,
    60000, 'no URL field');
  return session;
}

// The text of the code editor inside the element that `css` names, read from its lines on the
// screen as a person reads it (the placeholder is not text). Lines far out of view are not drawn,
// so this is for texts that fit the editor's view.
const CODE_TEXT = `const box = document.querySelector(arguments[0]);
  if (!box) return null;
  return [...box.querySelectorAll('.cm-line')].map((line) => {
    const copy = line.cloneNode(true);
    copy.querySelectorAll('.cm-placeholder').forEach((p) => p.remove());
    return copy.textContent;
  }).join('\\n');`;

/// The text of the code editor inside `css`, or null when there is none.
export function codeText(driver, css) {
  return driver.executeScript(CODE_TEXT, css);
}

/// Finding, reading and waiting in the page of the driver that `current()` returns (a test may
/// restart the program, so the driver is looked up on each call).
export function pageTools(current) {
  const $ = (css) => current().findElement(By.css(css));
  const text = (css) => current().executeScript('return document.querySelector(arguments[0])?.innerText ?? null', css);
  const until = (pred, what, ms = 30000) =>
    current().wait(async () => { try { return await pred(); } catch { return false; } }, ms, what);
  const typeUrl = async (value) => {
    const field = await $('input[aria-label="URL"]');
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await field.sendKeys(value);
  };
  /** The sidebar row of a collection, folder or request by its shown name. */
  const row = (name) =>
    current().findElement(By.xpath(`//div[contains(@class,"tree-row")][.//span[contains(@class,"row-name") and text()="${name}"]]`));
  /** The text of the code editor inside `css`. */
  const code = (css) => codeText(current(), css);
  return { $, text, until, typeUrl, row, code };
}
