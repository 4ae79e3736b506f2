// The page side of the command channel, injected into the top frame at document start.
//
// JSON calls travel as script messages with reply; raw bytes as POST requests on the app's own
// scheme. An answer above 1 MiB comes as a part-set id whose parts are fetched in parallel on
// the scheme. Channel messages and events come back through one long-polled "pull" request that
// the shell answers with every item queued so far. Each item carries its sequence number and
// each answer the number of items queued before it, so a promise settles only after the channel
// messages sent before its answer were delivered. A call given an AbortSignal carries an id;
// aborting it posts {token, cancel: id} and rejects the promise at once with an AbortError.
// With `options.body` (a Uint8Array), that is the arguments' JSON text in UTF-8, sent as a POST
// body like raw bytes (a page that wrote a large value in slices; a Blob body would crash
// WebKitGTK's reading of the scheme request's body). With `options.parts` (an async iterable of
// Uint8Arrays, those bytes cut into parts) the parts go first, each its own POST on the scheme,
// and the call's POST names the set they make, so no request carries hundreds of MB that the
// engine would copy in one task on the page's thread. With `options.read`, the answer's texts (its parts, in order)
// go to that function instead of JSON.parse, so a large answer can be read in slices. With the
// web extension loaded, the bridge registers a receiver at document start and its calls carry
// the document's random id: an answer above 1 MiB then arrives as its parsed value (or, for a
// call with `options.read`, as texts of at most 1 MiB, each handed over in a turn of its own),
// handed to the receiver before the reply {ok, mark, bulk: id} that names it, and
// `collectSoon()` tells the engine that the page just let go of large values (a no-op without
// the extension).

#include <nlohmann/json.hpp>


#include <stdexcept>

#include "core/util/random.hpp"
#include "shell/detail.hpp"

namespace molvek::shell::detail {

namespace {
constexpr const char* kBridge = R"JS(
((ORIGIN, TOKEN) => {
  'use strict';
  // Taken before any page script runs; the web extension offers it once per document.
  const offer = window.__molvekBulk;
  const letGo = window.__molvekLetGo;
  delete window.__molvekBulk;
  delete window.__molvekLetGo;
  if (window.__MOLVEK__ || !location.href.startsWith(ORIGIN + '/')) return;
  const BASE = ORIGIN + '/__molvek/';
  const channels = new Map();
  const listeners = new Map();
  const waiting = [];
  let lastSeq = 0;
  let nextChannel = 1;
  let nextCall = 1;
  let nextUpload = 1;
  const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const report = (e) => setTimeout(() => { throw e; });

  function deliver(item) {
    lastSeq = item.s;
    if ('c' in item) {
      const handler = channels.get(item.c);
      if (handler) { try { handler(item.m); } catch (e) { report(e); } }
      return;
    }
    const set = listeners.get(item.e);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler({ event: item.e, payload: item.m }); } catch (e) { report(e); }
    }
  }

  function settleWaiting() {
    for (let i = 0; i < waiting.length;) {
      if (waiting[i].mark <= lastSeq) waiting.splice(i, 1)[0].settle(); else i += 1;
    }
  }

  async function pullLoop() {
    for (;;) {
      let batch;
      try {
        const r = await fetch(BASE + 'pull', { headers: { 'X-Molvek-Token': TOKEN }, cache: 'no-store' });
        if (r.status !== 200) { await later(100); continue; }
        batch = await r.json();
      } catch (e) {
        await later(100);
        continue;
      }
      for (const item of batch) deliver(item);
      settleWaiting();
    }
  }

  // A big answer comes as "<id>/<count>": its parts are fetched at once, in order; `take` reads
  // each part's response.
  function fetchParts(spec, take = (p) => p.text()) {
    const [id, count] = spec.split('/');
    return Promise.all(Array.from({ length: Number(count) }, (_, i) =>
      fetch(BASE + 'part/' + id + '/' + i, { headers: { 'X-Molvek-Token': TOKEN }, cache: 'no-store' })
        .then((p) => { if (p.status !== 200) throw new Error('lost part of an answer'); return take(p); })));
  }

  // For a caller that reads the answer itself: each part as it streams in, decoded a chunk at a
  // time, so no task decodes megabytes at once (a part is cut between UTF-8 characters).
  async function streamText(p) {
    if (!p.body || typeof p.body.getReader !== 'function') return [await p.text()];
    const reader = p.body.getReader();
    const decoder = new TextDecoder();
    const texts = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      texts.push(decoder.decode(value, { stream: true }));
    }
    texts.push(decoder.decode());
    return texts;
  }

  const partTexts = (spec, read) => (read ? fetchParts(spec, streamText).then((lists) => [].concat(...lists)) : fetchParts(spec));

  // The answer's value from its texts: the caller's reader (options.read) or JSON.parse.
  function readAnswer(texts, read) {
    if (texts.every((t) => t === '')) return null;
    return read ? read(texts) : JSON.parse(texts.join(''));
  }

  // Settles after every channel item queued before the answer was delivered.
  function settleAt(mark, ok, value) {
    return new Promise((resolve, reject) => {
      const settle = () => (ok ? resolve(value) : reject(value));
      if (mark <= lastSeq) settle(); else waiting.push({ mark, settle });
    });
  }

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__molvek;

  // Large answers that the web extension delivered, by id, until their reply takes them.
  const arrived = new Map();
  const arrivingTexts = new Map();
  const DOC = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
  let bulkDoc = null;
  if (typeof offer === 'function') {
    // `piece` is absent for a parsed value; 'text' brings the next text of an answer that its
    // caller reads itself, 'drop' ends one that will come the slow way after all.
    const receive = (token, doc, id, value, piece) => {
      if (token !== TOKEN || doc !== DOC || typeof id !== 'number') return false;
      if (piece === 'text') {
        if (typeof value !== 'string') return false;
        if (arrivingTexts.has(id)) arrivingTexts.get(id).push(value); else arrivingTexts.set(id, [value]);
      } else if (piece === 'drop') {
        arrivingTexts.delete(id);
      } else {
        arrived.set(id, value);
      }
      return true;
    };
    try { if (offer(receive) === true) bulkDoc = DOC; } catch (e) { report(e); }
  }
  function takeBulk(id, from = arrived) {
    if (!from.has(id)) throw new Error('lost a large answer');
    const value = from.get(id);
    from.delete(id);
    return value;
  }

  const aborted = () => new DOMException('The command was aborted', 'AbortError');

  // JSON calls travel as script messages with reply (the fastest path for small answers, see
  // bench/shell); raw bytes travel as a POST body on the app's scheme. With options.signal, an
  // abort tells the core to stop the command and rejects at once; a later answer is dropped.
  function invoke(cmd, args = {}, options = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const text = options && options.body instanceof Uint8Array ? options.body : null;
    const signal = options && options.signal;
    const read = options && typeof options.read === 'function' ? options.read : null;
    const parts = options && options.parts && typeof options.parts[Symbol.asyncIterator] === 'function' ? options.parts : null;
    if (signal && signal.aborted) return Promise.reject(aborted());
    if (parts) return upload(parts, signal).then((set) => post(cmd, null, false, signal, read, set));
    if (!raw && !text && handler) {
      const message = { token: TOKEN, cmd: String(cmd), args: JSON.stringify(args) };
      if (signal) message.call = nextCall++;
      // A caller that reads the answer itself gets its texts, never the extension's value: the
      // extension hands them over a piece at a time, with the page's loop free in between.
      if (bulkDoc) message.bulk = bulkDoc;
      if (bulkDoc && read) message.texts = true;
      const answer = handler.postMessage(message).then(async (r) => {
        if ('bulk' in r) return settleAt(r.mark, r.ok, read ? await readAnswer(takeBulk(r.bulk, arrivingTexts), read) : takeBulk(r.bulk));
        const texts = r.parts ? await partTexts(r.parts, read) : [r.text];
        return settleAt(r.mark, r.ok, await readAnswer(texts, read));
      });
      if (!signal) return answer;
      return new Promise((resolve, reject) => {
        const onAbort = () => {
          handler.postMessage({ token: TOKEN, cancel: message.call }).catch(() => {});
          reject(aborted());
        };
        signal.addEventListener('abort', onAbort, { once: true });
        answer.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
      });
    }
    return post(cmd, text || (raw ? args : JSON.stringify(args)), raw, signal, read, null);
  }

  // The error value of a refused scheme request: its JSON text, else the text as is.
  async function refusal(r) {
    const text = await r.text();
    try { return JSON.parse(text); } catch (e) { return text; }
  }

  // Sends the parts (Uint8Arrays, from an async iterable) of a call's arguments, each its own
  // POST, one after the other: no request copies more than a part on the page's thread, and the
  // page gets the event loop between them. Resolves with the set's name "<id>/<count>" (null
  // when there were no parts); on an abort or a refusal it stops sending and tells the shell to
  // drop what it holds.
  async function upload(parts, signal) {
    const id = nextUpload++;
    let count = 0;
    try {
      for await (const part of parts) {
        if (signal && signal.aborted) throw aborted();
        const r = await fetch(BASE + 'upload/' + id + '/' + count, {
          method: 'POST',
          signal: signal || undefined,
          body: part,
          headers: { 'Content-Type': 'application/octet-stream', 'X-Molvek-Token': TOKEN },
        });
        if (r.status !== 200) throw await refusal(r);
        count += 1;
      }
      if (signal && signal.aborted) throw aborted();
    } catch (e) {
      fetch(BASE + 'upload/' + id + '/drop', { method: 'POST', headers: { 'X-Molvek-Token': TOKEN } }).catch(() => {});
      throw e;
    }
    return count > 0 ? id + '/' + count : null;
  }

  // One call as a scheme request: its body, or the upload set it names.
  function post(cmd, body, raw, signal, read, set) {
    const headers = { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', 'X-Molvek-Token': TOKEN };
    if (set) headers['X-Molvek-Upload'] = set;
    return fetch(BASE + 'invoke/' + encodeURIComponent(cmd), {
      method: 'POST',
      signal: signal || undefined,
      body: body === null ? undefined : body,
      headers,
    }).then(async (r) => {
      const parts = r.headers.get('X-Molvek-Parts');
      const texts = parts ? await partTexts(parts, read) : [await r.text()];
      const value = await readAnswer(texts, read);
      return settleAt(Number(r.headers.get('X-Molvek-Mark') || 0), r.status === 200, value);
    });
  }

  function channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, onMessage);
    return Object.freeze({
      id,
      toJSON() { return '__CHANNEL__:' + id; },
      close() { channels.delete(id); },
    });
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => { const set = listeners.get(event); if (set) set.delete(handler); };
  }

  // The extension collects shortly after, once for a burst of calls (closing several tabs).
  function collectSoon() {
    if (typeof letGo === 'function') { try { letGo(); } catch (e) { report(e); } }
  }

  Object.defineProperty(window, '__MOLVEK__', {
    value: Object.freeze({ invoke, channel, listen, collectSoon, slices: true, uploads: true }),
    writable: false,
    configurable: false,
  });
  pullLoop();
}))JS";
}  // namespace

std::string view_token() {
  unsigned char bytes[16];
  molvek::util::random_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string bridge_script(const std::string& origin, const std::string& token) {
  return std::string(kBridge) + "(" + nlohmann::json(origin).dump() + ", " + nlohmann::json(token).dump() + ");\n";
}

}  // namespace molvek::shell::detail
