// Starts WebKitWebDriver on a free loopback port and opens a session on our own binary.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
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

// A free port below the kernel's ephemeral range, for a listener that a test names before it
// opens it (the program's MCP or mock server, a peer started on a named port, a redirect URI
// registered at a provider): a port from binding 0 can meanwhile be taken as the local port of
// any outgoing connection on the machine, which a busy machine's floods make likely.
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

// True when process `pid` itself listens on 127.0.0.1:`port`. A port from binding 0 is free only
// when it is read: the driver of an end-to-end file run beside this one can take it first, and its
// /status answers just as ours would, so the session would open in that file's driver and window.
function listensOn(pid, port) {
  let table;
  try { table = fs.readFileSync('/proc/net/tcp', 'utf8'); } catch { return false; }
  const wanted = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = new Set();
  for (const row of table.split('\n').slice(1)) {
    const cols = row.trim().split(/\s+/);
    // local address, state 0A (listening), inode
    if (cols.length > 9 && cols[1].endsWith(wanted) && cols[3] === '0A') inodes.add(cols[9]);
  }
  if (inodes.size === 0) return false;
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      let target;
      try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }
      const m = /^socket:\[(\d+)\]$/.exec(target);
      if (m && inodes.has(m[1])) return true;
    }
  } catch { /* the process is gone */ }
  return false;
}

// The loopback ports process `pid` itself listens on.
function listeningPorts(pid) {
  let table;
  try { table = fs.readFileSync('/proc/net/tcp', 'utf8'); } catch { return []; }
  const byInode = new Map();
  for (const row of table.split('\n').slice(1)) {
    const cols = row.trim().split(/\s+/);
    // 0100007F: 127.0.0.1; state 0A: listening
    if (cols.length > 9 && cols[1].startsWith('0100007F:') && cols[3] === '0A') byInode.set(cols[9], parseInt(cols[1].split(':')[1], 16));
  }
  const ports = [];
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      let target;
      try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }
      const m = /^socket:\[(\d+)\]$/.exec(target);
      if (m && byInode.has(m[1])) ports.push(byInode.get(m[1]));
    }
  } catch { /* the process is gone */ }
  return ports;
}

// Waits until the driver `proc` listens on `port` and answers; false when it exited first (the
// port was taken), so that the caller tries another.
async function waitReady(proc, state, port, deadlineMs) {
  const url = `http://127.0.0.1:${port}`;
  const end = Date.now() + deadlineMs;
  for (;;) {
    if (state.exited) return false;
    if (listensOn(proc.pid, port)) {
      try {
        const r = await fetch(url + '/status');
        if (r.ok) return true;
      } catch { /* not answering yet */ }
    }
    if (Date.now() > end) throw new Error(`WebKitWebDriver did not answer at ${url} within ${deadlineMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The driver's output and the program's own (the driver hands its standard streams to the
// program it starts) go to a log file per session; run.sh prints them for a file that failed.
// Without run.sh (a bench), the logs live as long as the process: a failed start quotes the end of its log.
const ownLogs = !process.env.MOLVEK_E2E_LOGS;
const logDir = process.env.MOLVEK_E2E_LOGS || fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-logs-'));
let sessions = 0;

// Every driver still running when this test file's process ends is ended with it: a set-up that
// failed half way leaves no driver or program behind to hold the file open until its hard stop.
const running = new Set();
process.on('exit', () => {
  for (const pid of running) {
    try { process.kill(-pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  if (ownLogs) fs.rmSync(logDir, { recursive: true, force: true });
});

function endGroup(proc, signal) {
  running.delete(proc.pid);
  try { process.kill(-proc.pid, signal); } catch { /* already gone */ }
}

/// The WebKitWebProcess among the descendants of program `pid` (its only page: the window's).
export function webProcessOf(pid) {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' })
    .split('\n').map((l) => l.trim().split(/\s+/)).filter((r) => r.length >= 3);
  const below = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [p, parent] of rows) {
      if (below.has(Number(parent)) && !below.has(Number(p))) { below.add(Number(p)); grew = true; }
    }
  }
  const found = rows.filter(([p, , comm]) => below.has(Number(p)) && comm.startsWith('WebKitWebProces'));
  if (found.length !== 1) throw new Error(`not one web process below ${pid}: ${JSON.stringify(found)}`);
  return Number(found[0][0]);
}

/// True while process `pid` runs (a zombie has ended).
export function alive(pid) {
  try { return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch { return false; }
}

// A program told to quit may still be ending when the driver's quit returns (on two busy cores,
// for a while), and the session bus frees its name only after that. A program started meanwhile
// on the same bus is a second instance: it hands its start to the old one and exits, and its
// session is gone before it opened. So a stop lasts until the program has ended (killed after
// 10 s) and the bus no longer names it (at most 5 s more).
async function programEnded(pid) {
  if (pid > 0) {
    const end = Date.now() + 10000;
    while (alive(pid)) {
      if (Date.now() > end) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
        break;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return;
  const end = Date.now() + 5000;
  while (Date.now() < end && await busHolds(APP_ID)) await new Promise((r) => setTimeout(r, 50));
}

const APP_ID = 'com.tarnwell.molvek';

/// True while a program on the session bus holds `name`.
function busHolds(name) {
  return new Promise((resolve) => {
    execFile('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', `string:${name}`], { timeout: 2000 },
    (err, stdout) => resolve(!err && /boolean true/.test(stdout)));
  });
}

// The program as the driver starts it: a script that writes the program's process id to
// `pidFile` and then becomes the program itself (same process, arguments and environment).
/// The process id the launcher wrote, 0 before it ran.
function programPid(pidFile) {
  try {
    return Number(fs.readFileSync(pidFile, 'utf8').trim()) || 0;
  } catch {
    return 0;
  }
}

function launcher(binary, pidFile) {
  const script = `${pidFile}.sh`;
  const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  fs.writeFileSync(script, `#!/bin/sh\necho $$ > ${quote(pidFile)}\nexec ${quote(binary)} "$@"\n`, { mode: 0o755 });
  return script;
}

// The driver waits for the program it started without a bound of its own: a program that died at
// start would hold the file until its hard stop. Rejects once the program has exited, or the
// driver, or after `ms`.
function programWatch(state, pidFile, ms, log) {
  let timer;
  const watch = new Promise((_, reject) => {
    const end = Date.now() + ms;
    const look = () => {
      if (state.exited) return reject(new Error(`the driver exited (${state.exited})`));
      if (inspectorPortTaken(log)) {
        return reject(Object.assign(new Error('the program could not listen on the inspector port the driver chose'), { retry: true }));
      }
      if (secondAutomationSession(log)) {
        return reject(Object.assign(new Error('the driver asked the program for a second automation session'), { retry: true }));
      }
      const pid = programPid(pidFile);
      if (pid > 0 && !alive(pid)) {
        // A second instance ends at once, with nothing in its log, when another holds the bus name.
        return busHolds(APP_ID).then((held) => reject(new Error(held
          ? 'the program exited before the session started: another Molvek on this session bus took its start'
          : 'the program exited before the session started')));
      }
      if (Date.now() > end) return reject(new Error(`the program did not open a session within ${ms} ms`));
      timer = setTimeout(look, 100);
    };
    look();
  });
  return { watch, cancel: () => clearTimeout(timer) };
}

// The driver chooses the program's inspector port by binding port 0 and closing it again before the
// program binds it; on a busy machine an outgoing connection can take that port meanwhile. The
// program then never opens a session, and its log says why: such a start is tried afresh.
function inspectorPortTaken(log) {
  try {
    return fs.readFileSync(log, 'utf8').includes('Failed to start remote inspector server');
  } catch {
    return false;
  }
}

// On a busy machine the driver can ask a slow program for its automation session a second time.
// The program refuses that one ("already has an active automation session") and the driver
// waits for it without end: such a start is tried afresh too.
function secondAutomationSession(log) {
  try {
    return fs.readFileSync(log, 'utf8').includes('already has an active automation session');
  } catch {
    return false;
  }
}

/// The last lines of a session's log, for an error that says why the session went away.
function logTail(file, lines = 30) {
  try {
    const text = fs.readFileSync(file, 'utf8').trimEnd();
    return text ? text.split('\n').slice(-lines).join('\n') : '(the log is empty)';
  } catch {
    return '(no log)';
  }
}

function spawnDriver(port, env, log) {
  const out = fs.openSync(log, 'a');
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, MOLVEK_AUTOMATION: '1', ...env },
    stdio: ['ignore', out, out],
    detached: true, // its own process group, so stop() also ends the browser it launched
  });
  fs.closeSync(out);
  running.add(proc.pid);
  // The driver never holds the test file open: the file ends when its tests do.
  proc.unref();
  const state = { exited: null };
  proc.on('exit', (code, signal) => { state.exited = signal ?? `status ${code}`; running.delete(proc.pid); });
  return { proc, state };
}

/// Starts the driver and a session; returns { driver, stop, log, pid } (log: the file that holds the
/// driver's and the program's output). A failed start ends the driver and the program and throws
/// with the reason and the end of that log.
export async function startSession(binary, args = [], env = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startSessionOnce(binary, args, env);
    } catch (e) {
      if (!e.retry || attempt === 3) throw e;
    }
  }
}

async function startSessionOnce(binary, args, env) {
  fs.mkdirSync(logDir, { recursive: true });
  const log = path.join(logDir, `session-${process.pid}-${++sessions}.log`);
  let proc;
  let state;
  let port;
  // Two loaded cores start the driver slowly: the bound is generous, and a port taken meanwhile
  // by another file's driver means another try on another port.
  for (let attempt = 0; ; attempt++) {
    port = await freePort();
    ({ proc, state } = spawnDriver(port, env, log));
    if (await waitReady(proc, state, port, 30000).catch((e) => { endGroup(proc, 'SIGKILL'); throw e; })) break;
    if (attempt === 2) throw new Error(`WebKitWebDriver exited (${state.exited}) three times before it listened; the end of its log (${log}):\n${logTail(log)}`);
  }
  const url = `http://127.0.0.1:${port}`;
  const exited = () => state.exited;
  let driver = null;
  let opened = false; // a driver whose session never opened cannot quit: quit() waits for it
  const pidFile = `${log}.pid`;
  try {
    // No browserName: the driver would match it against the binary's own name.
    const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary: launcher(binary, pidFile), args } });
    const watch = programWatch(state, pidFile, 90000, log);
    try {
      // createSession gives the driver at once; its session is the promise that the program opens.
      driver = WebDriver.createSession(new Executor(new HttpClient(url)), caps);
      await Promise.race([driver.getSession(), watch.watch]);
      opened = true;
      // The session works once the driver answers a command in it: one the program refused
      // leaves the driver waiting without end.
      await Promise.race([driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 }), watch.watch]);
    } finally {
      watch.cancel();
    }
    // Only a program with a service asks about crash reports: the build's own base, or a test's.
    const hasService = Boolean(env.MOLVEK_SERVICE_BASE || process.env.MOLVEK_BUILD_SERVICE_BASE);
    if (!env.MOLVEK_E2E_ASK_CONSENT) await declineCrashReports(driver, hasService);
    // The program's own process id (the launcher wrote it, then became the program).
    const pid = () => Number(fs.readFileSync(pidFile, 'utf8').trim());
    const stop = async () => {
      const program = programPid(pidFile);
      try { await driver.quit(); } catch { /* the binary may have exited already */ }
      endGroup(proc, 'SIGTERM');
      await programEnded(program);
    };
    return { driver, stop, log, pid };
  } catch (e) {
    if (opened) {
      // A session the program refused never answers its quit either.
      const bound = new Promise((r) => setTimeout(r, 5000).unref());
      try { await Promise.race([driver.quit(), bound]); } catch { /* the session is gone already */ }
    }
    endGroup(proc, 'SIGKILL');
    // A start tried again must not meet this program still holding the session bus's name.
    if (e.retry) await programEnded(programPid(pidFile));
    const driverState = exited() ? `the driver exited (${exited()})` : 'the driver was running';
    e.message = `the session did not start: ${e.message}; ${driverState}; the end of its log (${log}):\n${logTail(log)}`;
    throw e;
  }
}

/// A second session on the program `session` started, for after its first one ended: WebKitWebDriver
/// deletes a session whose page's web process ended, while the program goes on and keeps the
/// automation port that the first driver opened. A driver started with --target attaches to that
/// port. Returns { driver, stop } (stop ends only this driver; the program ends with the first).
export async function attachSession(session, { besides = [] } = {}) {
  const program = session.pid();
  // BESIDES: ports the program serves on besides automation (the MCP server's).
  const target = listeningPorts(program).filter((p) => !besides.includes(p));
  if (target.length !== 1) throw new Error(`the program listens on ${JSON.stringify(target)}, not on one automation port`);
  const port = await freePort();
  const out = fs.openSync(session.log, 'a');
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=127.0.0.1:${target[0]}`], {
    stdio: ['ignore', out, out],
    detached: true,
  });
  fs.closeSync(out);
  running.add(proc.pid);
  proc.unref();
  const state = { exited: null };
  proc.on('exit', (code, signal) => { state.exited = signal ?? `status ${code}`; running.delete(proc.pid); });
  try {
    if (!(await waitReady(proc, state, port, 30000))) throw new Error(`the driver exited (${state.exited})`);
    const driver = WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)),
      new Capabilities({ 'webkitgtk:browserOptions': {} }));
    await driver.getSession();
    await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
    const stop = async () => {
      try { await driver.quit(); } catch { /* the program may have ended */ }
      endGroup(proc, 'SIGTERM');
    };
    return { driver, stop };
  } catch (e) {
    endGroup(proc, 'SIGKILL');
    e.message = `no second session on the program: ${e.message}; the end of its log (${session.log}):\n${logTail(session.log)}`;
    throw e;
  }
}

/// Answers the crash-report card, which a fresh profile shows 2.5 s after start over the lower
/// right corner, as a person would before going on: "Don't send". Pages other than the program's
/// (the test host) never show it, and nor does a program without a service (it has nothing to
/// send), so there it waits only for the page.
async function declineCrashReports(driver, hasService) {
  // A session that went away is an error here, not a page without the card.
  const gone = (e) => { if (e?.name === 'NoSuchSessionError') throw e; return false; };
  const app = await driver.wait(async () => (await driver.findElements(By.css('.app'))).length > 0, 15000).catch(gone);
  if (!app || !hasService) return;
  const found = await driver.wait(async () => (await driver.findElements(By.css('.crash-consent'))).length > 0, 10000).catch(gone);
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
  try {
    await session.driver.wait(async () => (await session.driver.findElements(By.css('input[aria-label="URL"]'))).length > 0,
      60000, 'no URL field');
  } catch (e) {
    await session.stop();
    e.message = `the program did not show its URL field: ${e.message}; the end of its log (${session.log}):\n${logTail(session.log)}`;
    throw e;
  }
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

/// Waits for the state a person would see after an action the program answers on its own time:
/// runs `check` (it reads the screen or the disk and asserts, throwing while the state is not yet
/// there) until it passes, and with `stays` until it has passed on every read for that many ms:
/// the state as it stays, not a step on the way (a save's temporary sibling, a list half drawn).
/// Returns what `check` returned last. After `ms` it throws the check's last error, with `what`.
export async function eventually(check, { stays = 0, ms = 30000, every = 50, what = 'the state did not settle' } = {}) {
  const end = Date.now() + ms;
  let since = null;
  for (;;) {
    let value;
    let failure = null;
    try {
      value = await check();
    } catch (e) {
      // A session that went away never comes back: no point in asking again.
      if (e?.name === 'NoSuchSessionError') throw e;
      failure = e;
    }
    const now = Date.now();
    if (failure) since = null;
    else if (since === null) since = now;
    if (!failure && now - since >= stays) return value;
    if (now > end) {
      const e = failure ?? new Error(`it held for ${now - since} ms of the ${stays} ms it must stay`);
      e.message = `${what} within ${ms} ms: ${e.message}`;
      throw e;
    }
    await new Promise((r) => setTimeout(r, every));
  }
}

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
  /**
   * Opens the stored request `name` from the sidebar: its row, and no other, is the active one. A
   * click that a busy page dropped is made again (at most three in all); the failure says what the
   * window showed instead.
   */
  const openRow = async (name) => {
    const activeName = () => current().executeScript(
      `const r = document.querySelectorAll('.tree-row.request-row.active');
       return r.length === 1 ? r[0].querySelector('.row-name')?.innerText ?? null : null`);
    for (let attempt = 1; ; attempt++) {
      await (await row(name)).click();
      try {
        await until(async () => (await activeName()) === name, 'the request did not open', attempt < 3 ? 10000 : 30000);
        return;
      } catch (e) {
        if (attempt < 3) continue;
        const seen = await current().executeScript(`return JSON.stringify({
          active: [...document.querySelectorAll('.tree-row.request-row.active .row-name')].map((e) => e.innerText),
          tabs: [...document.querySelectorAll('.tab')].map((e) => e.className + ': ' + e.innerText),
          dialogs: [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].map((e) => e.innerText.slice(0, 200)),
          focus: document.activeElement?.outerHTML?.slice(0, 200) ?? null,
        })`).catch(() => 'the page did not answer');
        e.message += `; the window showed ${seen}`;
        throw e;
      }
    }
  };
  /** Opens the stored request `name` from the sidebar and types `suffix` at the end of its URL. */
  const appendToUrl = async (name, suffix) => {
    await openRow(name);
    const url = await $('input[aria-label="URL"]');
    await url.click();
    await url.sendKeys(Key.END, suffix);
  };
  return { $, text, until, typeUrl, row, code, openRow, appendToUrl };
}
