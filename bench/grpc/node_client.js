// The @grpc/grpc-js client side of the gRPC benchmark, against tests/peers/grpc/server.js:
//   node node_client.js unary PORT COUNT    COUNT EmptyCalls, each with a client of its own
//   node node_client.js stream PORT COUNT   one StreamingOutputCall of COUNT small messages
// Prints {"ms": N}.
const path = require('node:path');
const peer = path.join(__dirname, '../../tests/peers/grpc/node_modules');
const grpc = require(path.join(peer, '@grpc/grpc-js'));
const loader = require(path.join(peer, '@grpc/proto-loader'));

const [mode, port, count] = process.argv.slice(2);
const protoDir = path.join(__dirname, '../../tests/grpc/protos');
const def = loader.loadSync(path.join(protoDir, 'test.proto'), { includeDirs: [protoDir], longs: String });
const TestService = grpc.loadPackageDefinition(def).molvek.test.TestService;
const target = `127.0.0.1:${port}`;
const n = Number(count);

async function unary() {
  for (let i = 0; i < n; i++) {
    const client = new TestService(target, grpc.credentials.createInsecure());
    await new Promise((resolve, reject) => client.EmptyCall({}, (err) => (err ? reject(err) : resolve())));
    client.close();
  }
}

function stream() {
  return new Promise((resolve, reject) => {
    const client = new TestService(target, grpc.credentials.createInsecure());
    let got = 0;
    const call = client.StreamingOutputCall({ count: n });
    call.on('data', () => { got++; });
    call.on('error', reject);
    call.on('end', () => { client.close(); resolve(got); });
  });
}

(async () => {
  const start = process.hrtime.bigint();
  await (mode === 'unary' ? unary() : stream());
  console.log(JSON.stringify({ ms: Number(process.hrtime.bigint() - start) / 1e6 }));
})().catch((e) => { console.error(e); process.exit(1); });
