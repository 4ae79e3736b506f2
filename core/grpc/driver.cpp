// The call driver: one call from its "start" event to its "end" event, with the commands of
// grpc_send / grpc_end, the cancel and the unary deadline, all on the channel's strand.
//
//   stream events ─┐
//   command pump ──┼─▶ mailbox ─▶ loop: headers / message in / end; message out / halfClose;
//   cancel hook ───┤                   cancel; deadline ─▶ finish_call ─▶ "end"
//   deadline timer ┘

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "core/grpc/connection.hpp"
#include "core/grpc/detail.hpp"
#include "core/util/time.hpp"
#include "core/util/task_hooks.hpp"

namespace molvek::grpc {

namespace {

using Clock = std::chrono::steady_clock;

/// What one call record keeps of its received messages; every message still reaches the sink.
constexpr std::size_t kKeptMessages = 10000;
constexpr std::size_t kKeptBytes = 64u << 20;

struct QueueClosed {};
struct Cancelled {};
struct DeadlineHit {};
using Item = std::variant<detail::StreamEvent, CallCommand, QueueClosed, Cancelled, DeadlineHit>;

std::uint64_t wall_ms() {
  auto now = util::now_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

Json pairs_json(const HeaderPairs& pairs) {
  Json out = Json::array();
  for (const auto& [n, v] : pairs) out.push_back(Json::array({n, v}));
  return out;
}

Json message_event(std::string_view direction, std::string data, std::size_t size) {
  Json e = Json::object();
  e["kind"] = "message";
  e["direction"] = direction;
  e["data"] = std::move(data);
  e["size"] = size;
  e["atMs"] = wall_ms();
  return e;
}

// Reports to the sink; a sink that nobody reads any more cancels the call.
struct Reporter {
  EventSink sink;
  std::shared_ptr<CancelSignal> cancel;
  void operator()(const Json& event) const {
    bool delivered = false;
    try {
      delivered = sink ? sink(event) : true;
    } catch (...) {
      delivered = false;
    }
    if (!delivered && cancel) cancel->fire();
  }
};

std::optional<std::string> send_message(const Schema& schema, const Pool& pool, const pb::Descriptor& type,
                                        const std::string& text, detail::Stream* stream, const Reporter& report) {
  (void)schema;
  auto message = parse_message(type, text, pool);
  if (!message) return message.error().message;
  std::string encoded = message->message->SerializeAsString();
  std::string json = message_json(*message->message, *pool);
  if (!stream || stream->send_closed()) return "the request stream is already closed";
  if (encoded.size() > kMaxMessageBytes)
    return "the message is " + std::to_string(encoded.size()) + " bytes; at most " + std::to_string(kMaxMessageBytes) +
           " are sent";
  if (!stream->write(encoded)) return "the call is not accepting messages";
  report(message_event("out", std::move(json), encoded.size()));
  return std::nullopt;
}

void finish(CallOutcome& outcome, Clock::time_point start, std::optional<GrpcStatus> status, bool by_client,
            const Reporter& report) {
  if (status) {
    outcome.message = status->message;
    for (auto& p : metadata_pairs(status->metadata)) outcome.trailers.push_back(std::move(p));
    outcome.code = status->code;
    outcome.codeName = std::string(code_name(status->code));
  } else {
    outcome.code = 0;
    outcome.codeName = "OK";
    outcome.message.clear();
  }
  outcome.byClient = by_client;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  outcome.timeMs = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  Json e = Json::object();
  e["kind"] = "end";
  e["code"] = outcome.code;
  e["codeName"] = outcome.codeName;
  e["message"] = outcome.message;
  e["trailers"] = pairs_json(outcome.trailers);
  e["byClient"] = outcome.byClient;
  e["timeMs"] = outcome.timeMs;
  e["atMs"] = wall_ms();
  report(e);
}

asio::awaitable<void> pump(std::shared_ptr<CommandQueue> queue, std::weak_ptr<detail::Mailbox<Item>> box) {
  while (true) {
    boost::system::error_code ec;
    CallCommand command = co_await queue->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    auto b = box.lock();
    if (!b) co_return;
    if (ec) {
      b->push(Item(QueueClosed{}));
      co_return;
    }
    b->push(Item(std::move(command)));
  }
}

// ---- the events of a call, in the order the page sees them

Json start_event(const CallOutcome& outcome) {
  Json e = Json::object();
  e["kind"] = "start";
  e["url"] = outcome.url;
  e["path"] = outcome.path;
  e["call"] = outcome.call;
  e["traceId"] = outcome.traceId ? Json(*outcome.traceId) : Json(nullptr);
  e["atMs"] = outcome.sentAtMs;
  return e;
}

Json half_close_event() {
  Json e = Json::object();
  e["kind"] = "halfClose";
  e["atMs"] = wall_ms();
  return e;
}

Json headers_event(const HeaderPairs& headers) {
  Json e = Json::object();
  e["kind"] = "headers";
  e["headers"] = pairs_json(headers);
  e["atMs"] = wall_ms();
  return e;
}

Json error_event(const std::string& message) {
  Json e = Json::object();
  e["kind"] = "error";
  e["message"] = message;
  e["atMs"] = wall_ms();
  return e;
}

// What a call needs between its events: the set-up, the outcome being written and the bound
// on the messages kept in it.
struct CallRun {
  CallSetup& setup;
  CallOutcome& outcome;
  Clock::time_point start;
  const Reporter& report;
  std::size_t keptBytes = 0;
};

// One event of the HTTP/2 stream: headers, a message, or the end. True when the call ended.
bool on_stream_event(CallRun& run, detail::Stream& stream, detail::StreamEvent& e) {
  using Kind = detail::StreamEvent::Kind;
  const pb::MethodDescriptor& method = *run.setup.method;
  CallOutcome& outcome = run.outcome;
  if (e.kind == Kind::headers) {
    outcome.headers = metadata_pairs(e.headers);
    run.report(headers_event(outcome.headers));
    return false;
  }
  if (e.kind == Kind::message) {
    stream.consumed(e.payload.size());
    GrpcStatus failure;
    auto message = decode_message(*method.output_type(), e.payload, run.setup.pool, &failure);
    if (!message) {
      finish(outcome, run.start, failure, false, run.report);
      return true;
    }
    // The text goes into the event and comes back out for the record: one copy fewer per message.
    Json event = message_event("in", message_json(*message->message, *run.setup.pool), message->message->ByteSizeLong());
    run.report(event);
    std::string json = std::move(event["data"].get_ref<std::string&>());
    if (outcome.messages.size() < kKeptMessages && run.keptBytes + json.size() <= kKeptBytes) {
      run.keptBytes += json.size();
      outcome.messages.push_back(std::move(json));
    } else if (!method.server_streaming() && !outcome.messages.empty()) {
      // A call that answers once keeps its newest message; a first message that alone
      // passes the bound reached the channel but stays out of the record.
      outcome.messages.back() = std::move(json);
    }
    return false;
  }
  if (!e.status) outcome.trailers = metadata_pairs(e.headers);
  finish(outcome, run.start, std::move(e.status), false, run.report);
  return true;
}

// Everything that may wake the call goes to its mailbox: the stream's events, the page's
// commands, a cancel, and the deadline of a call that waits for its answer.
void watch_call(detail::Connection& conn, const std::shared_ptr<detail::Mailbox<Item>>& box, detail::Stream& stream,
                const std::string& path, CallSetup& setup, CallControl& control, bool request_open,
                std::optional<std::chrono::milliseconds> timeout, asio::steady_timer& deadline_timer) {
  const pb::MethodDescriptor& method = *setup.method;
  const bool unary = !method.client_streaming() && !method.server_streaming();
  std::weak_ptr<detail::Mailbox<Item>> weak = box;
  stream.submit(path, setup.metadata, unary ? timeout : std::nullopt, [weak](detail::StreamEvent e) {
                  if (auto b = weak.lock()) b->push(Item(std::move(e)));
                });
  if (control.queue && request_open) asio::co_spawn(conn.strand(), pump(control.queue, weak), ::molvek::util::report_detached);
  if (control.cancel) {
    auto strand = conn.strand();
    control.cancel->watch([weak, strand] {
      asio::post(strand, [weak] {
        if (auto b = weak.lock()) b->push(Item(Cancelled{}));
      });
    });
  }
  if (auto limit = deadline(timeout, method.client_streaming(), method)) {
    deadline_timer.expires_after(*limit);
    deadline_timer.async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto b = weak.lock()) b->push(Item(DeadlineHit{}));
    });
  }
}

asio::awaitable<CallOutcome> drive_on_strand(CallSetup setup, std::optional<std::string> first, CallControl control,
                                             std::optional<std::chrono::milliseconds> timeout, EventSink sink) {
  auto& conn = detail::connection_of(setup.channel);
  const pb::MethodDescriptor& method = *setup.method;
  const Reporter report{std::move(sink), control.cancel};

  const auto start = Clock::now();
  CallOutcome outcome;
  outcome.url = target_text(setup.target);
  outcome.path = "/" + method.service()->full_name() + "/" + method.name();
  outcome.call = method_kind(method);
  outcome.traceId = setup.traceId;
  outcome.sentAtMs = wall_ms();
  report(start_event(outcome));

  auto box = std::make_shared<detail::Mailbox<Item>>(conn.shared_from_this());
  auto stream = conn.make_stream();
  bool request_open = true;
  auto close_request = [&] {
    if (!request_open) return;
    request_open = false;
    control.requestOpen->store(false);
    stream->close_send();
    report(half_close_event());
  };
  struct Cleanup {
    std::shared_ptr<detail::Stream>& stream;
    CallControl& control;
    ~Cleanup() {
      control.requestOpen->store(false);
      stream->abandon();
      if (control.cancel) control.cancel->unwatch();
      if (control.queue) control.queue->close();
    }
  } cleanup{stream, control};

  if (first) {
    if (auto fault = send_message(*setup.pool, setup.pool, *method.input_type(), *first, stream.get(), report)) {
      finish(outcome, start, GrpcStatus{3, *fault, {}}, false, report);
      co_return outcome;
    }
  }
  if (!method.client_streaming()) close_request();

  // A cancel that came while the call was being set up ends it before anything is sent.
  if (control.cancel && control.cancel->fired()) {
    finish(outcome, start, GrpcStatus{1, "cancelled", {}}, true, report);
    co_return outcome;
  }
  if (conn.failure()) {
    finish(outcome, start, GrpcStatus{14, error_text(*conn.failure()), {}}, false, report);
    co_return outcome;
  }

  asio::steady_timer deadline_timer(conn.strand());
  watch_call(conn, box, *stream, outcome.path, setup, control, request_open, timeout, deadline_timer);

  CallRun run{setup, outcome, start, report};
  while (true) {
    Item item = co_await box->pop();
    if (auto* e = std::get_if<detail::StreamEvent>(&item)) {
      if (on_stream_event(run, *stream, *e)) break;
    } else if (auto* c = std::get_if<CallCommand>(&item)) {
      if (!request_open) continue;
      if (auto* m = std::get_if<SendMessage>(c)) {
        if (auto fault = send_message(*setup.pool, setup.pool, *method.input_type(), m->json, stream.get(), report))
          report(error_event(*fault));
      } else {
        close_request();
      }
    } else if (std::holds_alternative<QueueClosed>(item)) {
      close_request();
    } else if (std::holds_alternative<Cancelled>(item)) {
      finish(outcome, start, GrpcStatus{1, "cancelled", {}}, true, report);
      break;
    } else {
      finish(outcome, start, GrpcStatus{4, "no answer before the timeout", {}}, false, report);
      break;
    }
  }
  deadline_timer.cancel();
  co_return outcome;
}

}  // namespace

std::optional<std::chrono::milliseconds> deadline(std::optional<std::chrono::milliseconds> timeout, bool client_streaming,
                                                  const pb::MethodDescriptor& method) {
  if (!timeout || client_streaming || method.server_streaming()) return std::nullopt;
  return *timeout + std::chrono::milliseconds(500);
}

asio::awaitable<CallOutcome> drive_call(CallSetup setup, std::optional<std::string> first, CallControl control,
                                        std::optional<std::chrono::milliseconds> timeout, EventSink sink) {
  auto strand = detail::connection_of(setup.channel).strand();
  co_return co_await asio::co_spawn(
      strand, drive_on_strand(std::move(setup), std::move(first), std::move(control), timeout, std::move(sink)),
      // Not stopped by the caller's cancellation slot: the call ends through its own cancel, as an outcome.
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace molvek::grpc
