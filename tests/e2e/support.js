// What the end-to-end files of the real program share: a home of its own for each file, the
// loopback peers it serves, the stored workspace it starts on, and the one after() step that ends
// all three.
import { after } from 'node:test';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startOnWorkspace } from './webdriver.js';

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

/// One file's program, called inside its describe(): a fresh home with the program's data and
/// config below it (its name in lower case, so that a test can type a path below it) (`more(home)` adds to the program's environment), and an after() hook that
/// stops the program, closes the peers served here and removes the home.
/// Returns { home, env, serve, start, session }.
export function programHome(name, more = () => ({})) {
  const home = path.join(os.tmpdir(), `molvek-e2e-${name}-${randomBytes(6).toString('hex')}`);
  fs.mkdirSync(home, { mode: 0o700 });
  const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home, ...more(home) };
  const servers = [];
  let session = null;
  after(async () => {
    if (session) await session.stop();
    for (const server of servers) {
      server.closeAllConnections();
      server.close();
    }
    fs.rmSync(home, { recursive: true, force: true });
  });
  return {
    home,
    env,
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
    get session() { return session; },
  };
}
