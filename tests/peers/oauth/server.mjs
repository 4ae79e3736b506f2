// OAuth 2.0 peers for the C++ tests, all on 127.0.0.1 with ports from the system:
//   mock   oauth2-mock-server: password, client-credentials and refresh grants
//   oidc   oidc-provider: authorization code with PKCE S256, refresh, client credentials;
//          strict about redirect URIs and PKCE; logs in and consents by itself
//   quirks Node's http: scripted token answers (junk, errors, redirects, slowness)
// Each records what it received at GET /__received. Prints {"mock":P,"oidc":P,"quirks":P}.
// Usage: node server.mjs REDIRECT_URI
import http from 'node:http';
import { OAuth2Issuer, OAuth2Service } from 'oauth2-mock-server';
import Provider from 'oidc-provider';

const redirectUri = process.argv[2] ?? 'http://127.0.0.1:7890/callback';
// Standard output carries only the port line (the test stops reading after it).
console.log = console.info = (...args) => console.error(...args);

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function readBody(req) {
  return new Promise((resolve) => {
    let data = '';
    req.on('data', (c) => { data += c; });
    req.on('end', () => resolve(data));
  });
}

function answerReceived(res, received) {
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify(received));
}

// ---- oauth2-mock-server ----
const mockReceived = [];
const issuer = new OAuth2Issuer();
await issuer.keys.generate('RS256');
const service = new OAuth2Service(issuer);
service.on('beforeResponse', (response, req) => {
  mockReceived.push({ path: req.path, body: req.body, authorization: req.headers.authorization ?? null,
                      accept: req.headers.accept ?? null, contentType: req.headers['content-type'] ?? null,
                      userAgent: req.headers['user-agent'] ?? null });
  if (req.body.username === 'locked') {
    response.statusCode = 400;
    response.body = { error: 'invalid_grant', error_description: 'account locked' };
  }
  if (req.body.grant_type === 'refresh_token' && req.body.refresh_token === 'expired') {
    response.statusCode = 400;
    response.body = { error: 'invalid_grant', error_description: 'refresh token expired' };
  }
});
const mock = http.createServer((req, res) => {
  if (req.url === '/__received') return answerReceived(res, mockReceived);
  return service.requestHandler(req, res);
});
const mockPort = await listen(mock);
issuer.url = `http://127.0.0.1:${mockPort}`;

// ---- oidc-provider ----
const oidcReceived = [];
const oidcServer = http.createServer();
const oidcPort = await listen(oidcServer);
const provider = new Provider(`http://127.0.0.1:${oidcPort}`, {
  clients: [{
    client_id: 'molvek-app',
    client_secret: 'app secret+1',
    redirect_uris: [redirectUri],
    grant_types: ['authorization_code', 'refresh_token', 'client_credentials'],
    response_types: ['code'],
    token_endpoint_auth_method: 'client_secret_basic',
    scope: 'openid offline_access api:read',
  }],
  scopes: ['openid', 'offline_access', 'api:read'],
  pkce: { required: () => true, methods: ['S256'] },
  features: { clientCredentials: { enabled: true }, devInteractions: { enabled: false } },
  issueRefreshToken: async () => true,
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  ttl: { AccessToken: 3600, ClientCredentials: 600 },
  cookies: { keys: ['molvek-test-cookie-key'] },
});
provider.proxy = false;
provider.on('grant.success', (ctx) => {
  oidcReceived.push({ path: ctx.path, params: { ...ctx.oidc.params }, authorization: ctx.headers.authorization ?? null });
});
provider.on('grant.error', (ctx, err) => {
  oidcReceived.push({ path: ctx.path, params: { ...(ctx.oidc?.params ?? {}) }, error: err.message });
});
const handler = provider.callback();
oidcServer.on('request', async (req, res) => {
  if (req.url === '/__received') return answerReceived(res, oidcReceived);
  const match = /^\/interaction\/([^/?]+)/.exec(req.url);
  if (match) {
    // The user "alice" signs in and grants everything the client asked for.
    try {
      const details = await provider.interactionDetails(req, res);
      const grant = details.grantId ? await provider.Grant.find(details.grantId)
                                    : new provider.Grant({ accountId: 'alice', clientId: details.params.client_id });
      grant.addOIDCScope(details.params.scope ?? 'openid');
      const grantId = await grant.save();
      await provider.interactionFinished(req, res, { login: { accountId: 'alice' }, consent: { grantId } },
                                         { mergeWithLastSubmission: false });
    } catch (e) {
      res.writeHead(500);
      res.end(String(e));
    }
    return;
  }
  handler(req, res);
});

// ---- scripted answers ----
const quirksReceived = [];
const answers = {
  form: [200, 'application/x-www-form-urlencoded', 'access_token=form-token&token_type=bearer&expires_in=3600'],
  html: [500, 'text/html', '<html><body>Internal error</body></html>'],
  notjson: [200, 'text/plain', 'definitely not a token'],
  empty: [200, 'application/json', '{"access_token":""}'],
  error: [400, 'application/json', '{"error":"invalid_client","error_description":"bad secret"}'],
  big: [200, 'text/plain', 'x'.repeat(1000)],
  truncated: [200, 'application/json', '{"access_token":"abc'],
  noexpiry: [200, 'application/json', '{"access_token":"forever"}'],
  norefresh: [200, 'application/json', '{"access_token":"renewed","expires_in":"3600"}'],
};
let quirksPort = 0;
const quirks = http.createServer(async (req, res) => {
  const body = await readBody(req);
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/__received') return answerReceived(res, quirksReceived);
  quirksReceived.push({ method: req.method, path: url.pathname, body, authorization: req.headers.authorization ?? null });
  const name = url.pathname.slice(1);
  if (name === 'redirect307' || name === 'redirect308') {
    res.writeHead(Number(name.slice(-3)), { location: `http://localhost:${quirksPort}/landing` });
    return res.end();
  }
  if (name === 'slow') return; // never answers; the client's time limit ends it
  if (name === 'endless') { // a token answer that never ends: the client's size bound ends it
    res.writeHead(200, { 'content-type': 'application/json' });
    const chunk = 'x'.repeat(65536);
    const more = () => { while (!res.destroyed && res.write(chunk)); };
    res.on('drain', more);
    return more();
  }
  const [status, type, text] = answers[name] ?? [404, 'text/plain', 'no such answer'];
  res.writeHead(status, { 'content-type': type });
  res.end(text);
});
quirksPort = await listen(quirks);

process.stdout.write(JSON.stringify({ mock: mockPort, oidc: oidcPort, quirks: quirksPort }) + '\n');
process.stdin.resume();
process.stdin.on('end', () => process.exit(0)); // the test closing our input ends us
