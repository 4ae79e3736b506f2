#include "core/http/streamed.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/http/sse_parser.hpp"
#include "core/util/text.hpp"

namespace molvek::http {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

StopSignal::StopSignal(asio::any_io_executor ex) : channel_(std::move(ex), 1) {}

void StopSignal::fire() {
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    if (hook_) hook_();
  }
  channel_.try_send(boost::system::error_code{});
}

bool StopSignal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

asio::awaitable<void> StopSignal::wait() {
  boost::system::error_code ec;
  co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw boost::system::system_error(ec);  // cancelled: the other branch won
}

void StopSignal::set_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
  if (fired_ && hook_) hook_();
}

void StopSignal::clear_hook() {
  std::lock_guard lock(mutex_);
  hook_ = nullptr;
}

bool is_event_stream(const std::vector<HeaderPair>& headers) {
  for (const auto& [name, value] : headers) {
    if (!util::iequals_ascii(name, "content-type")) continue;
    std::string_view media(value);
    media = media.substr(0, media.find(';'));
    const auto first = media.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    media = media.substr(first, media.find_last_not_of(" \t") - first + 1);
    return util::iequals_ascii(media, "text/event-stream");
  }
  return false;
}

Json stream_event_message(const SseEvent& record) {
  Json msg = Json::object();
  msg["kind"] = "event";
  Json fields = to_json(record);  // a named value: items() of a temporary would dangle
  for (auto& [k, v] : fields.items()) msg[k] = std::move(v);
  return msg;
}

Json stream_open_message(const StreamOpen& open) {
  Json headers = Json::array();
  for (const auto& [n, v] : open.headers) headers.push_back(Json::array({n, v}));
  Json msg = Json::object();
  msg["kind"] = "open";
  msg["status"] = open.status;
  msg["statusText"] = open.statusText;
  msg["headers"] = std::move(headers);
  msg["sentAtMs"] = open.sentAtMs;
  msg["traceId"] = open.traceId ? Json(*open.traceId) : Json(nullptr);
  return msg;
}

namespace {

// Whole milliseconds since the send's start on the monotonic clock; 0 for an earlier reading.
std::uint64_t elapsed_ms(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Keeps the stream's record: every record goes to the sink, the response keeps the first
// `limits` worth of records and body bytes.
struct StreamRecord {
  StreamLimits limits;
  std::string body;
  std::uint64_t size = 0;
  std::vector<SseEvent> records;

  void add_bytes(std::string_view piece) {
    size += piece.size();
    if (body.size() < limits.maxBodyBytes)
      body.append(piece.substr(0, std::min(piece.size(), limits.maxBodyBytes - body.size())));
  }
  void deliver(std::vector<SseEvent> batch, Clock::time_point start, const StreamSinks& sinks) {
    if (batch.empty()) return;
    const std::uint64_t at = elapsed_ms(start);  // one reading for the whole batch
    for (auto& r : batch) {
      r.atMs = at;
      if (sinks.onRecord) sinks.onRecord(r);
      if (records.size() < limits.maxRecords) records.push_back(std::move(r));
    }
  }
};

// Why a body read ended early. The stop and the deadline end the transfer through
// Execution::cancel(), which makes read_some fail at once whatever it is waiting for; the
// flags tell that failure from a read error.
struct Interrupt {
  std::mutex mutex;
  Execution* exec = nullptr;  // null once the reader is done with it
  bool stopped = false;
  bool timedOut = false;

  void cancel(bool& why) {
    std::lock_guard lock(mutex);
    if (!exec) return;
    why = true;
    exec->cancel();
  }
};

// Ties the stop signal (and a deadline) to one body read for the scope of the reader.
class InterruptScope {
 public:
  InterruptScope(Execution& exec, StopSignal& stop) : stop_(stop), state_(std::make_shared<Interrupt>()) {
    state_->exec = &exec;
    stop_.set_hook([s = state_] { s->cancel(s->stopped); });
  }
  void deadline(asio::any_io_executor ex, Clock::time_point at) {
    timer_.emplace(ex, at);
    timer_->async_wait([s = state_](boost::system::error_code ec) {
      if (!ec) s->cancel(s->timedOut);
    });
  }
  ~InterruptScope() {
    stop_.clear_hook();
    if (timer_) timer_->cancel();
    std::lock_guard lock(state_->mutex);
    state_->exec = nullptr;
  }
  bool stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
  }
  bool timed_out() const {
    std::lock_guard lock(state_->mutex);
    return state_->timedOut;
  }

 private:
  StopSignal& stop_;
  std::shared_ptr<Interrupt> state_;
  std::optional<asio::steady_timer> timer_;
};

asio::awaitable<Outcome<HttpResponse>> read_event_stream(Execution& exec, StopSignal& stop, const StreamSinks& sinks,
                                                         StreamLimits limits) {
  if (sinks.onOpen)
    sinks.onOpen(StreamOpen{exec.status(), exec.statusText(), exec.headers(), exec.sentAtMs(), exec.traceId()});
  SseParser parser;
  StreamRecord rec{limits, {}, 0, {}};
  bool stopped = false;
  {
    InterruptScope interrupt(exec, stop);
    for (;;) {
      auto piece = co_await exec.read_some();
      if (!piece) {
        if ((stopped = interrupt.stopped())) break;
        rec.deliver({SseEvent{"", "stream error: " + piece.error().message, std::nullopt, std::nullopt, true, 0}},
                    exec.start(), sinks);
        break;
      }
      if (!*piece) break;  // the end of the body
      rec.add_bytes(**piece);
      rec.deliver(parser.feed(**piece), exec.start(), sinks);
      if (parser.error()) {  // past a bound: the stream ends here, its transfer with it
        rec.deliver({SseEvent{"", "stream error: " + *parser.error(), std::nullopt, std::nullopt, true, 0}},
                    exec.start(), sinks);
        break;
      }
    }
  }
  rec.deliver(parser.finish(), exec.start(), sinks);
  HttpResponse response = exec.finish(std::move(rec.body));
  response.sizeBytes = rec.size;
  response.sse = SseStream{std::move(rec.records), stopped};
  co_return response;
}

asio::awaitable<Outcome<HttpResponse>> read_whole_body(Execution& exec, StopSignal& stop, std::uint64_t timeout_ms,
                                                       std::uint64_t max_bytes) {
  const std::uint64_t budget = std::max<std::uint64_t>(timeout_ms, 1);
  if (auto n = announced_length(exec.headers()); n && *n > max_bytes) co_return exec.fail(response_too_large(max_bytes));
  std::string body;
  std::optional<Error> failure;
  {
    InterruptScope interrupt(exec, stop);
    interrupt.deadline(co_await asio::this_coro::executor, exec.start() + std::chrono::milliseconds(budget));
    for (;;) {
      auto piece = co_await exec.read_some();
      if (!piece) {
        failure = interrupt.stopped()     ? request_cancelled()
                  : interrupt.timed_out() ? make_error(Errc::timeout, "timed out after " + std::to_string(budget) + " ms")
                                          : std::move(piece).error();
        break;
      }
      if (!*piece) break;
      if ((*piece)->size() > max_bytes - body.size()) {
        failure = response_too_large(max_bytes);
        break;
      }
      body += **piece;
    }
  }
  if (failure) co_return exec.fail(std::move(*failure));
  co_return exec.finish(std::move(body));
}

}  // namespace

asio::awaitable<Outcome<HttpResponse>> send_streamed(asio::any_io_executor ex, Request request,
                                                     transport::SendOptions options,
                                                     std::shared_ptr<cookies::CookieJar> jar,
                                                     std::shared_ptr<StopSignal> stop, StreamSinks sinks,
                                                     StreamLimits limits) {
  const std::uint64_t timeout_ms = options.timeoutMs;
  SendParams params;
  params.clientTimeout = false;  // an event stream has no deadline; the other body is guarded here
  if (stop->fired()) co_return SendError{request_cancelled(), std::nullopt};  // stopped while the token was fetched
  auto head = co_await (execute_http(ex, std::move(request), std::move(options), std::move(jar), params) || stop->wait());
  // The operator flattens the engine's variant; the stop is its own alternative, not an index.
  if (std::holds_alternative<std::monostate>(head)) co_return SendError{request_cancelled(), std::nullopt};
  if (auto* err = std::get_if<SendError>(&head)) co_return std::move(*err);
  auto& exec = *std::get<std::unique_ptr<Execution>>(head);
  if (is_event_stream(exec.headers())) co_return co_await read_event_stream(exec, *stop, sinks, limits);
  co_return co_await read_whole_body(exec, *stop, timeout_ms, limits.maxResponseBytes);
}

}  // namespace molvek::http
