// What the end-to-end files of the real program share: a home of its own for the program, the
// loopback peers a file serves, the stored workspace it starts on, the dialog seam, and the one
// hook that ends them after the file (or after each test).
import { after, afterEach } from 'node:test';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startOnWorkspace, startSession } from './webdriver.js';

/** The program under test, or undefined when the run drives only the test host. */
export const binary = process.env.MOLVEK_E2E_APP;

/** The describe() options of a file that needs the program. */
export const needsApp = { skip: binary ? false : 'MOLVEK_E2E_APP is not set' };

/** A stored workspace: `parts` over an empty one that uses no proxy. */
export const storedWorkspace = (parts = {}) => ({
  version: 1,
  collections: [],
  history: [],
  environments: [],
  activeEnvironmentId: null,
  options: { proxy: { mode: 'none' } },
  ...parts,
});

/// The seam that stands for the native file dialogs: `answer(...)` writes what the next dialogs
/// answer, one line each, and `asked()` reads what they were asked (none yet: []).
export function dialogScript(file) {
  return {
    file,
    answer: (...lines) => fs.writeFileSync(file, lines.map((l) => JSON.stringify(l)).join('\n') + '\n'),
    asked: () => (fs.existsSync(`${file}.asked`)
      ? fs.readFileSync(`${file}.asked`, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
  };
}

const TOML_FILES = `
import json, os, sys, tomllib
out = {}
top = sys.argv[1]
for root, _, files in os.walk(top):
    for f in files:
        if f.endswith('.toml'):
            p = os.path.join(root, f)
            with open(p, 'rb') as fh:
                out[os.path.relpath(p, top)] = tomllib.load(fh)
print(json.dumps(out))`;

/** Every TOML file below a folder, read with Python's tomllib, as {relative path: value}. */
export function readToml(dir) {
  return JSON.parse(execFileSync('python3', ['-c', TOML_FILES, dir]).toString());
}

/** The requests the data folder keeps of the collection folder `folder`: its whole copy with the
 *  changes saved since laid over it, or null when it keeps none. */
function keptRequests(dataDir, folder) {
  const copies = path.join(dataDir, 'folder-copies');
  const same = (a, b) => {
    try {
      return fs.realpathSync(a) === fs.realpathSync(b);
    } catch {
      return path.resolve(a) === path.resolve(b);
    }
  };
  const read = (file) => {
    try {
      return JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch {
      return null;
    }
  };
  if (!fs.existsSync(copies)) return null;
  for (const name of fs.readdirSync(copies).filter((f) => f.endsWith('.json'))) {
    const whole = read(path.join(copies, name));
    if (!whole || typeof whole.path !== 'string' || !same(whole.path, folder)) continue;
    const requests = [...(whole.requests ?? [])];
    const changes = read(path.join(copies, 'changes', name));
    for (const { id, request } of changes?.requests ?? []) {
      const at = requests.findIndex((r) => r.id === id);
      if (request == null) {
        if (at >= 0) requests.splice(at, 1);
      } else if (at >= 0) {
        requests[at] = request;
      } else {
        requests.push(request);
      }
    }
    return requests;
  }
  return null;
}

/// A fresh home for the program with its data and config below it (its name in lower case, so
/// that a test can type a path below it). `dialogs`: the program's file dialogs answer from a
/// dialogScript in the home (app.dialogs). `env(home)`: more of the program's environment.
/// Returns { home, env, dialogs, stored, serve, start, launch, session, end }; end() stops the
/// program, closes the peers served here and removes the home.
function freshHome(name, { dialogs = false, env: more = () => ({}) } = {}) {
  const home = path.join(os.tmpdir(), `molvek-e2e-${name}-${randomBytes(6).toString('hex')}`);
  fs.mkdirSync(home, { mode: 0o700 });
  const script = dialogs ? dialogScript(path.join(home, 'dialogs.jsonl')) : null;
  const env = {
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home,
    ...(script ? { MOLVEK_DIALOG_SCRIPT: script.file } : {}),
    ...more(home),
  };
  const servers = [];
  let session = null;
  return {
    home,
    env,
    dialogs: script,
    /** The workspace the program has stored, or null while there is none (or half of one). A
     *  folder-backed collection's requests are kept beside "workspace.json", in "folder-copies":
     *  they are laid into it as the program's next start would. */
    stored() {
      try {
        const dataDir = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
        const workspace = JSON.parse(fs.readFileSync(path.join(dataDir, 'workspace.json'), 'utf8'));
        for (const c of workspace.collections ?? []) {
          if (c.path && !(c.requests?.length)) c.requests = keptRequests(dataDir, c.path.replace(/^~(?=\/|$)/, home)) ?? c.requests;
        }
        return workspace;
      } catch {
        return null;
      }
    },
    /** Serves `peer` (a request handler or an http.Server) on a free loopback port: { server, port, base }. */
    async serve(peer) {
      const server = peer instanceof http.Server ? peer : http.createServer(peer);
      servers.push(server);
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      const { port } = server.address();
      return { server, port, base: `http://127.0.0.1:${port}` };
    },
    /** Starts the program on storedWorkspace(parts) and waits for its URL field; returns the session. */
    async start(parts) {
      session = await startOnWorkspace(binary, env, storedWorkspace(parts));
      return session;
    },
    /** Starts the program on what its home holds (a fresh one holds nothing); returns the session. */
    async launch() {
      session = await startSession(binary, [], env);
      return session;
    },
    get session() { return session; },
    async end() {
      if (session) await session.stop();
      session = null;
      for (const server of servers) {
        server.closeAllConnections();
        server.close();
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

/// One file's program, called inside its describe(): a freshHome(name, options) that an after()
/// hook ends.
export function programHome(name, options) {
  const app = freshHome(name, options);
  after(() => app.end());
  return app;
}

/// A program for each test, called inside the file's describe(): the function it returns makes
/// the running test's freshHome(name, options), which an afterEach() hook ends.
export function homePerTest(name, options) {
  let app = null;
  afterEach(async () => {
    await app?.end();
    app = null;
  });
  return () => {
    app = freshHome(name, options);
    return app;
  };
}
