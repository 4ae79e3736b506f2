// gRPC peer for the gRPC client tests: the interoperability TestService with server reflection
// (v1 and v1alpha) over plain TCP or TLS, optionally requiring a client certificate.
//   node server.js [--tls CERT KEY CA] [--client-cert] [--protos DIR]
// --protos adds every .proto file of DIR to what reflection serves (the benchmark's large schema).
// Prints {"port": N} once it listens; ends when its standard input closes.
const path = require('node:path');
const fs = require('node:fs');
const grpc = require('@grpc/grpc-js');
const loader = require('@grpc/proto-loader');
const { ReflectionService } = require('@grpc/reflection');

const args = process.argv.slice(2);
const tlsAt = args.indexOf('--tls');
const protoDir = path.join(__dirname, '../../grpc/protos');
const definition = loader.loadSync(path.join(protoDir, 'test.proto'), {
  includeDirs: [protoDir], keepCase: true, longs: String, enums: String, defaults: true, oneofs: true,
});
const pkg = grpc.loadPackageDefinition(definition).molvek.test;
const protosAt = args.indexOf('--protos');
let served = definition;
if (protosAt >= 0) {
  const dir = args[protosAt + 1];
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.proto')).map((f) => path.join(dir, f));
  served = Object.assign({}, definition, loader.loadSync(files, { includeDirs: [dir, protoDir] }));
}

const zeros = (n) => Buffer.alloc(Math.max(0, n));
const received = (call) => {
  const out = {};
  for (const [k, v] of Object.entries(call.metadata.getMap())) out[k] = Buffer.isBuffer(v) ? v.toString('base64') : String(v);
  return out;
};
const echoMetadata = (call) => {
  const initial = new grpc.Metadata();
  const trailing = new grpc.Metadata();
  const a = call.metadata.get('x-grpc-test-echo-initial');
  if (a.length) initial.set('x-grpc-test-echo-initial', a[0]);
  const b = call.metadata.get('x-grpc-test-echo-trailing-bin');
  if (b.length) trailing.set('x-grpc-test-echo-trailing-bin', b[0]);
  trailing.set('x-debug', 'peer');
  call.sendMetadata(initial);
  return trailing;
};
const failWith = (status, trailing) => ({ code: status.code, details: status.message, metadata: trailing });

const service = {
  EmptyCall: (call, done) => done(null, {}),
  UnaryCall: (call, done) => {
    const trailing = echoMetadata(call);
    const req = call.request;
    const answer = () => {
      if (req.response_status && req.response_status.code) return done(failWith(req.response_status, trailing));
      done(null, { payload: { body: zeros(req.response_size) }, metadata: received(call), count: '5' }, trailing);
    };
    const sleep = Number(req.sleep_ms || 0);
    if (sleep > 0) setTimeout(answer, sleep); else answer();
  },
  StreamingOutputCall: (call) => {
    const req = call.request;
    call.sendMetadata(new grpc.Metadata());
    let i = 0;
    const n = Number(req.count || 0);
    if (n > 0) {
      const pump = () => {
        while (i < n) {
          const ok = call.write({ index: String(i++) });
          if (!ok) return call.once('drain', pump);
        }
        call.end();
      };
      return pump();
    }
    for (const p of req.response_parameters) call.write({ payload: { body: zeros(p.size) }, index: String(i++) });
    if (req.wait_cancel) return;  // the client cancels
    if (req.response_status && req.response_status.code) return call.emit('error', failWith(req.response_status));
    call.end();
  },
  StreamingInputCall: (call, done) => {
    let total = 0;
    call.on('data', (m) => { total += m.payload && m.payload.body ? m.payload.body.length : 0; });
    call.on('end', () => done(null, { aggregated_payload_size: total }));
  },
  FullDuplexCall: (call) => {
    call.on('data', (m) => {
      if (m.response_status && m.response_status.code) return call.emit('error', failWith(m.response_status));
      for (const p of m.response_parameters) call.write({ payload: { body: zeros(p.size) } });
    });
    call.on('end', () => call.end());
  },
};

const server = new grpc.Server();
server.addService(pkg.TestService.service, service);
new ReflectionService(served).addToServer(server);

let credentials = grpc.ServerCredentials.createInsecure();
if (tlsAt >= 0) {
  const [cert, key, ca] = args.slice(tlsAt + 1, tlsAt + 4).map((f) => fs.readFileSync(f));
  credentials = grpc.ServerCredentials.createSsl(ca, [{ cert_chain: cert, private_key: key }], args.includes('--client-cert'));
}
server.bindAsync('127.0.0.1:0', credentials, (err, port) => {
  if (err) { console.error(err); process.exit(1); }
  console.log(JSON.stringify({ port }));
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
