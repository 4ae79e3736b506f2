// An agent on the official SDK over Streamable HTTP, for the C++ floods: connects with the
// token, makes CALLS calls of list_collections one after the other, each bounded by 10 s, and
// prints {"answered": N, "failed": [reasons]} as one line before it ends.
// usage: node sdk_calls.mjs PORT TOKEN CALLS
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const [port, token, calls] = process.argv.slice(2);
const bound = { timeout: 10000 };
let answered = 0;
const failed = [];
try {
  const client = new Client({ name: 'flood-agent', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport, bound);
  for (let i = 0; i < Number(calls); i++) {
    try {
      const r = await client.callTool({ name: 'list_collections', arguments: {} }, undefined, bound);
      if (r.isError) failed.push(r.content?.[0]?.text ?? 'isError');
      else answered++;
    } catch (e) {
      failed.push(String(e?.message ?? e));
    }
  }
  await client.close().catch(() => {});
} catch (e) {
  failed.push(`connect: ${String(e?.message ?? e)}`);
}
process.stdout.write(`${JSON.stringify({ answered, failed })}\n`);
process.exit(0);
