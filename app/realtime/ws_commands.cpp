// ws_connect, ws_send, ws_ping and ws_close: a live WebSocket session, reached by the id the
// page chose.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/realtime/realtime.hpp"
#include "app/send/prepare.hpp"
#include "core/resolve/request.hpp"
#include "core/resolve/substitute.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"
#include "core/ws/frames.hpp"
#include "core/util/task_hooks.hpp"

namespace molvek_lib::realtime {

namespace ws = molvek::ws;

namespace {

Answer closed_answer() { return Answer::error_text("the connection is closed"); }

// A close code the page may ask for: everything but what the standard reserves for
// endpoints' own reports and the unassigned ranges below 1000 and above 4999.
bool closable_code(std::uint32_t code) {
  return code >= 1000 && code <= 4999 && !(code >= 1004 && code <= 1006) && code != 1015;
}

constexpr std::size_t kMaxCloseReasonBytes = 123;  // a control frame holds 125 bytes, 2 are the code

// What the page is sent of an event: a message's data past kWsPageDataBytes goes cut (at a whole
// character, or at whole base64 groups) and marked "truncated"; its "size" stays the whole one.
commands::json page_event(const ws::WsEvent& event) {
  const auto* m = std::get_if<ws::MessageEvent>(&event);
  if (m == nullptr || m->data.size() <= kWsPageDataBytes) return ws::event_value(event);
  const std::size_t keep = m->binary ? kWsPageDataBytes / 4 * 4 : molvek::util::utf8_prefix_length(m->data, kWsPageDataBytes);
  commands::json v = ws::event_value(ws::MessageEvent{m->direction, m->binary, m->data.substr(0, keep), m->size, m->atMs});
  v["truncated"] = true;
  return v;
}

}  // namespace

commands::json WsBatchTraits::message(const Item& event) { return page_event(event); }

std::size_t WsBatchTraits::bytes(const Item& event) {
  const auto* m = std::get_if<ws::MessageEvent>(&event);
  return m ? m->data.size() : 0;
}

void WsBatchTraits::Skipped::add(const Item& event) {
  ++events;
  const auto* m = std::get_if<ws::MessageEvent>(&event);
  if (m == nullptr) return;
  if (m->direction == ws::Direction::out) {
    ++sent;
    sentBytes += m->size;
  } else {
    ++received;
    receivedBytes += m->size;
  }
}

void WsBatchTraits::Skipped::write(commands::json& batch) const {
  batch["skipped"] = events;
  batch["skippedTotals"] = {{"sent", sent}, {"received", received}, {"sentBytes", sentBytes}, {"receivedBytes", receivedBytes}};
}

WsEventSink make_sink(Realtime& realtime, std::string id, std::weak_ptr<WsSender> own, commands::Channel channel,
                      boost::asio::any_io_executor ex) {
  auto batcher = std::make_shared<WsEventBatcher>(std::move(ex), std::move(channel), kWsBatchWindow);
  return [&realtime, id = std::move(id), own = std::move(own), batcher](ws::WsEvent event) {
    emit_ws_event(realtime, id, own, *batcher, std::move(event));
  };
}

void emit_ws_event(Realtime& realtime, const std::string& id, const std::weak_ptr<WsSender>& own,
                   WsEventBatcher& batcher, ws::WsEvent event) {
  // Retired before "closed" is delivered, so a page that reacts to it finds no session; only
  // this session's own entry, never a newer session's under a reused id.
  if (std::holds_alternative<ws::ClosedEvent>(event)) {
    realtime.remove_session_if(id, own);
    batcher.close(page_event(event));
    return;
  }
  batcher.push(std::move(event));
}

AsyncAnswer ws_connect(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto sent = send::send_args(call);
  if (!sent) co_return sent.error();
  auto channel = commands::event_channel_arg(call);
  if (!channel) co_return channel.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();
  auto rt = commands::state_arg<Realtime>(call, "realtime");
  if (!rt) co_return rt.error();

  auto prepared = co_await send::prepare(*sent, **auth);
  if (!prepared) co_return Answer::error_text(prepared.error().message);
  auto ex = co_await boost::asio::this_coro::executor;
  // The socket lives on the sessions' own loop; this command still awaits the handshake here.
  auto loop = (*rt)->wsLoop.get_executor();
  auto opened = co_await ws::connect_websocket(loop, std::move(prepared->wire), std::move(sent->options), (*auth)->jar);
  if (!opened) co_return Answer::error_text(opened.error().message);

  // Sent before the session task exists: always the session's first message.
  auto open = ws::event_value(opened->open);
  channel->send(open);
  auto queue = std::make_shared<WsQueue>(loop, kWsQueueRoom);
  auto sender = std::make_shared<WsSender>(queue);
  (*rt)->add_session(*id, sender);
  boost::asio::co_spawn(loop, ws::run_session(std::move(opened->connection), queue, make_sink(**rt, *id, sender, *channel, ex)),
                        ::molvek::util::report_detached);
  co_return Answer(std::move(open));
}

AsyncAnswer ws_send(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto data = commands::text_arg(call, "data");
  if (!data) co_return data.error();
  auto binary = commands::bool_arg(call, "binary");
  if (!binary) co_return binary.error();
  auto variables = commands::variables_arg(call);
  if (!variables) co_return variables.error();
  auto rt = commands::state_arg<Realtime>(call, "realtime");
  if (!rt) co_return rt.error();
  WsCommand command;
  if (*binary) {
    auto bytes = molvek::util::base64_decode(molvek::util::trim_unicode(*data));
    if (!bytes) co_return Answer::error_text("binary messages are base64: not canonical standard base64 (whole groups of four, \"=\" only at the end)");
    command = WsBinary{std::move(*bytes)};
  } else {
    command = WsText{molvek::resolve::resolve_text(*data, *variables)};
  }
  auto queued = co_await queue_ws_command(**rt, *id, std::move(command));
  if (!queued) co_return closed_answer();
  co_return nullptr;
}

AsyncAnswer ws_ping(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto rt = commands::state_arg<Realtime>(call, "realtime");
  if (!rt) co_return rt.error();
  // Named, not a temporary: g++ 12 destroys a temporary argument of an awaited call twice.
  WsCommand ping = WsPing{};
  auto queued = co_await queue_ws_command(**rt, *id, std::move(ping));
  if (!queued) co_return closed_answer();
  co_return nullptr;
}

AsyncAnswer ws_close(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto code = commands::optional_u16_arg(call, "code");
  if (!code) co_return code.error();
  auto reason = commands::optional_text_arg(call, "reason");
  if (!reason) co_return reason.error();
  auto rt = commands::state_arg<Realtime>(call, "realtime");
  if (!rt) co_return rt.error();
  const std::uint16_t c = code->value_or(1000);
  std::string r = reason->value_or("");
  // Refused here with a reason the user can act on, rather than sent and failing inside the
  // session; the session stays as it was.
  if (!closable_code(c))
    co_return Answer::error_text("the close code " + std::to_string(c) +
                                 " cannot be sent: use 1000 to 1003, 1007 to 1014 or 1016 to 4999");
  if (r.size() > kMaxCloseReasonBytes)
    co_return Answer::error_text("the close reason is " + std::to_string(r.size()) +
                                 " bytes long; a close frame holds at most 123");
  WsCommand close = WsClose{c, std::move(r)};
  auto queued = co_await queue_ws_command(**rt, *id, std::move(close));
  (*rt)->remove_session(*id);
  if (!queued) co_return closed_answer();
  co_return nullptr;
}

}  // namespace molvek_lib::realtime
