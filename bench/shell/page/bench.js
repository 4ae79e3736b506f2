// Measures the command channel from inside the real page and reports the figures to the host.
const api = window.__MOLVEK__;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p95 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length * 0.95)]; };

// The page's clock ticks in whole milliseconds, so small calls are timed in batches.
async function batched(batches, per, call) {
  const times = [];
  for (let b = 0; b < batches; b += 1) {
    const t = performance.now();
    for (let i = 0; i < per; i += 1) await call();
    times.push((performance.now() - t) / per);
  }
  return { median: median(times), p95: p95(times), n: batches * per };
}

async function timed(n, call) {
  const times = [];
  for (let i = 0; i < n; i += 1) {
    const t = performance.now();
    const v = await call();
    times.push(performance.now() - t);
    if (typeof v !== 'string' && !(v && v.length)) throw new Error('empty answer');
  }
  return { median: median(times), p95: p95(times), n };
}

// invoke() as the application uses it: a script message, big answers fetched in parts.
const viaInvoke = (size) => () => api.invoke('blob', { size });
// Raw bytes force the other transport: the call and its whole answer as one scheme request.
const viaScheme = (size) => () => api.invoke('blob', new TextEncoder().encode(String(size)));
const viaScriptMessage = (size) => () => window.webkit.messageHandlers.bench.postMessage(size);

async function firstLoad() {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await api.invoke('painted', {});
  await api.invoke('register', {});
  location.replace('/index.html?phase=2');
}

// Response records with a 50 MB body, each dropped once read, as a page that shows only the
// newest one does.
// The large size: 50 MB, or 1 MB in the quick mode (`make test`), which only shows the bench runs.
let BIG = 50 * 1024 * 1024;
let QUICK = false;

async function responseRecords(n, build) {
  const size = BIG;
  if (!build) await api.invoke('prepare', { size, count: n });
  const times = [];
  for (let i = 0; i < n; i += 1) {
    const t = performance.now();
    const r = await api.invoke('response', { size, build });
    times.push(performance.now() - t);
    if (r.body.length !== size) throw new Error('short body');
  }
  return { median: median(times), p95: p95(times), n: times.length };
}

// Five records from ready texts; then the host waits for the memory to come back. The page
// tells the engine it let go of them, as the program's page does when it drops a large answer.
async function responses(results) {
  await api.invoke('idle', {});
  results.response_50m = await responseRecords(QUICK ? 1 : 5, false);
  api.collectSoon?.();
  await api.invoke('settle', {});
  results.response_built_50m = await responseRecords(QUICK ? 1 : 3, true);
}

async function measure() {
  QUICK = (await api.invoke('sizes', {})).quick;
  if (QUICK) BIG = 1024 * 1024;
  const n = (count) => (QUICK ? 1 : count);
  const results = {};
  await responses(results);
  await timed(n(50), viaInvoke(1024));
  results.invoke_1k = await batched(n(40), n(50), viaInvoke(1024));
  results.invoke_50m = await timed(n(5), viaInvoke(BIG));
  await timed(n(50), viaScheme(1024));
  results.scheme_1k = await batched(n(40), n(50), viaScheme(1024));
  results.scheme_50m = await timed(n(3), viaScheme(BIG));
  await timed(n(50), viaScriptMessage(1024));
  results.message_1k = await batched(n(40), n(50), viaScriptMessage(1024));
  results.message_50m = await timed(n(3), viaScriptMessage(BIG));
  const seen = [];
  const ch = api.channel((m) => seen.push(m));
  const t = performance.now();
  const messages = QUICK ? 200 : 20000;
  await api.invoke('burst', { onEvent: ch, count: messages });
  results.channel_20k_ms = performance.now() - t;
  results.channel_ok = seen.length === messages && seen.every((x, i) => x === i);
  await api.invoke('report', results);
}

if (location.search.includes('phase=2')) measure().catch((e) => api.invoke('report', { error: String(e) }));
else firstLoad().catch((e) => api.invoke('report', { error: String(e) }));
