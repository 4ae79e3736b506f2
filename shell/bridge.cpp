// The page side of the command channel, injected into the top frame at document start.
//
// Calls travel as POST requests on the app's own scheme and are answered asynchronously;
// channel messages and events come back through one long-polled "pull" request that the
// shell answers with every item queued so far. Each item carries its sequence number and each
// answer the number of items queued before it, so a promise settles only after the channel
// messages sent before its answer were delivered.

#include <nlohmann/json.hpp>

#include "shell/detail.hpp"

namespace molvek::shell::detail {

namespace {
constexpr const char* kBridge = R"JS(
((ORIGIN, TOKEN) => {
  'use strict';
  if (window.__MOLVEK__ || !location.href.startsWith(ORIGIN + '/')) return;
  const BASE = ORIGIN + '/__molvek/';
  const channels = new Map();
  const listeners = new Map();
  const waiting = [];
  let lastSeq = 0;
  let nextChannel = 1;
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

  function invoke(cmd, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    return fetch(BASE + 'invoke/' + encodeURIComponent(cmd), {
      method: 'POST',
      body: raw ? args : JSON.stringify(args),
      headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', 'X-Molvek-Token': TOKEN },
    }).then(async (r) => {
      const text = await r.text();
      const value = text === '' ? null : JSON.parse(text);
      const mark = Number(r.headers.get('X-Molvek-Mark') || 0);
      return new Promise((resolve, reject) => {
        const settle = () => (r.status === 200 ? resolve(value) : reject(value));
        if (mark <= lastSeq) settle(); else waiting.push({ mark, settle });
      });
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

  Object.defineProperty(window, '__MOLVEK__', {
    value: Object.freeze({ invoke, channel, listen }),
    writable: false,
    configurable: false,
  });
  pullLoop();
}))JS";
}  // namespace

std::string bridge_script(const std::string& origin, const std::string& token) {
  return std::string(kBridge) + "(" + nlohmann::json(origin).dump() + ", " + nlohmann::json(token).dump() + ");\n";
}

}  // namespace molvek::shell::detail
