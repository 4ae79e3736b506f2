// One tools/call: the session's bound, the agent's cancel, the access level, the tool, the
// activity entry, and the notices of a flood of calls.
#include "app/mcp/calls.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/commands/runtime.hpp"
#include "app/mcp/tools.hpp"
#include "app/mcp/wire.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::server {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

/// The activity log's word for how a call ended.
const char* outcome_name(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::ok: return "ok";
    case OutcomeKind::declined: return "denied";
    case OutcomeKind::waiting: return "waiting";
    case OutcomeKind::failed:
    case OutcomeKind::abandoned: break;
  }
  return "error";
}

std::string summary_from_args(const json& args) {
  if (!args.is_object()) return {};
  auto str = [&](const char* key) -> std::string {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::vector<std::string> parts;
  std::string method = str("method"), url = str("url");
  if (!method.empty() && !url.empty()) parts.push_back(molvek::util::upper_ascii(method) + " " + url);
  else if (!url.empty()) parts.push_back(url);
  for (const char* key : {"request", "name", "key", "collection", "folder", "environment"}) {
    if (auto v = str(key); !v.empty()) parts.push_back(v);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " · " : "") + parts[i];
  return out;
}

// A flood of calls would otherwise send the page one whole status per call, each drawn in the
// window: the changes of a short gap go out as one.
constexpr auto kActivityNoticeGap = std::chrono::milliseconds(50);

/// The status to send for an activity change now, or none when the next notice of this gap
/// carries it; caller holds the lock. The status is put together and sent after the lock, which
/// the window takes too.
std::optional<StatusCopy> activity_notice(Mcp& state) {
  if (state.activityNoticeDue) return std::nullopt;  // the notice on its way carries this change too
  const auto now = Clock::now();
  if (now - state.activityNoticeAt >= kActivityNoticeGap) {
    state.activityNoticeAt = now;
    if (state.subscribers.empty()) return std::nullopt;
    return copy_status(state);
  }
  state.activityNoticeDue = true;
  auto timer = std::make_shared<asio::steady_timer>(commands::runtime().get_executor(),
                                                    state.activityNoticeAt + kActivityNoticeGap);
  // The state may be gone by the time the gap ends (a test's, or the program's at exit): it
  // stays while the liveness lock is held.
  timer->async_wait([timer, alive = state.liveness](const boost::system::error_code&) {
    std::lock_guard held(alive->mutex);
    if (!alive->state) return;
    Mcp& s = *alive->state;
    StatusCopy copy;
    {
      std::lock_guard lock(s.mutex);
      s.activityNoticeDue = false;
      s.activityNoticeAt = Clock::now();
      copy = copy_status(s);
    }
    send_status(s, std::move(copy));
  });
  return std::nullopt;
}

void record_call(Mcp& state, ActivityEntry entry) {
  std::optional<StatusCopy> notice;
  {
    std::lock_guard lock(state.mutex);
    append_activity(state, std::move(entry));
    notice = activity_notice(state);
  }
  if (notice) send_status(state, std::move(*notice));
}

/// One of a session's calls in flight, counted against kSessionCallLimit while it lives.
class CallSlot {
 public:
  CallSlot(Mcp& state, const std::optional<std::string>& session)
      : state_(state), key_(session.value_or("")), held_(state_.calls.enter(key_, kSessionCallLimit)) {}
  ~CallSlot() {
    if (held_) state_.calls.leave(key_);
  }
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;
  bool held() const { return held_; }

 private:
  Mcp& state_;
  std::string key_;
  bool held_ = false;
};

/// What a tools/call answers: a tool result, or a JSON-RPC error for a call that names no tool.
struct CallAnswer {
  json result;
  std::optional<json> error;  // {code, message}
  bool abandoned = false;     // the agent hung up: nothing to answer, nothing logged
  std::shared_ptr<const std::string> text = {};  // what the result's spliced_text() stands for
};

/// The progress token of a request's `_meta`: a string or an integer; null when there is none.
json progress_token(const json& params) {
  if (!params.is_object()) return nullptr;
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return nullptr;
  auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number_integer())) return nullptr;
  return *token;
}

/// How the waiting of a call is told to an agent that gave a progress token.
std::function<void(double, double)> progress_reporter(const json& params, const ProgressSink& sink) {
  json token = progress_token(params);
  if (!sink || token.is_null()) return {};
  return [sink, token](double waited, double limit) {
    json note = json::object();
    note["jsonrpc"] = "2.0";
    note["method"] = "notifications/progress";
    note["params"] = json{{"progressToken", token},
                          {"progress", waited},
                          {"total", limit},
                          {"message", "Waiting for the user to allow this in Molvek"}};
    sink(compact(note));
  };
}

asio::awaitable<CallAnswer> tools_call(commands::Host& host, Mcp& state, const json& params,
                                       const std::optional<std::string>& session, const ProgressSink& progress,
                                       std::shared_ptr<const std::atomic<bool>> withdrawn,
                                       std::shared_ptr<ConnectionEnd> connection_end) {
  std::string name;
  json args = json::object();
  if (params.is_object()) {
    if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
    if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) args = *a;
  }
  std::optional<std::string> known;
  if (session && session_known(state, *session)) known = session;
  ToolCall call{host, state, session_client(state, session), known, name, args, {}, progress_reporter(params, progress),
                std::move(withdrawn), std::move(connection_end)};
  const tools::ToolDef* def = tools::find_tool(name);
  ActivityEntry entry;
  entry.client = call.client;
  entry.tool = name;
  entry.write = def && def->write;
  if (!def) {
    // Naming no tool is a fault of the request, which the protocol answers as invalid params.
    entry.at = unix_ms();
    entry.summary = summary_from_args(args);
    entry.outcome = "error";
    entry.error = "Unknown tool " + name;
    record_call(state, entry);
    co_return CallAnswer{nullptr, json{{"code", -32602}, {"message", *entry.error}}};
  }
  if (!args.is_object()) {
    // The arguments' shape is the protocol's: a fault of the request, answered as invalid params.
    entry.at = unix_ms();
    entry.outcome = "error";
    entry.error = "Invalid params: `arguments` must be an object of the tool's arguments";
    record_call(state, entry);
    co_return CallAnswer{nullptr, json{{"code", -32602}, {"message", *entry.error}}};
  }
  ToolOutcome outcome;
  if (def->write && settings_snapshot(state).access == Access::read) {
    outcome = ToolOutcome::fail(std::string(kReadOnlyText));
  } else if (auto checked = tools::check_arguments(*def, args); !checked) {
    // Refused before the tool reads anything, so no argument of the wrong type becomes a default.
    outcome = ToolOutcome::fail(checked.error().message);
  } else {
    try {
      outcome = co_await tools::call_tool(*def, call);
    } catch (const std::exception& e) {
      outcome = ToolOutcome::fail(std::string("The tool failed unexpectedly: ") + e.what());
    }
  }
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none || outcome.kind == OutcomeKind::abandoned) {
    co_return CallAnswer{nullptr, std::nullopt, true};
  }
  entry.at = unix_ms();
  entry.summary = !call.summary.empty() ? call.summary : summary_from_args(args);
  entry.outcome = outcome_name(outcome.kind);
  if (outcome.isError()) entry.error = outcome.text;
  record_call(state, std::move(entry));
  // The text can be a megabyte (list_requests over a large workspace): moved, never copied; a
  // literal cached with the workspace version goes beside the value and out from the cache.
  json content = json::object();
  content["type"] = "text";
  content["text"] = outcome.quoted ? spliced_text() : json(std::move(outcome.text));
  json result = json::object();
  result["content"] = json::array();
  result["content"].push_back(std::move(content));
  result["isError"] = outcome.isError();
  co_return CallAnswer{std::move(result), std::nullopt, false, std::move(outcome.quoted)};
}

/// tools_call with any fault as its JSON-RPC error, so the call always ends with a value.
asio::awaitable<CallAnswer> guarded_tools_call(commands::Host& host, Mcp& state, const json& params,
                                               const std::optional<std::string>& session, const ProgressSink& progress,
                                               std::shared_ptr<const std::atomic<bool>> withdrawn,
                                               std::shared_ptr<ConnectionEnd> connection_end) {
  try {
    co_return co_await tools_call(host, state, params, session, progress, std::move(withdrawn),
                                  std::move(connection_end));
  } catch (const std::exception& e) {
    co_return CallAnswer{nullptr, json{{"code", -32603}, {"message", std::string("The call failed: ") + e.what()}}};
  }
}

/// Where a call its agent may cancel is found: the session and the request id.
std::string cancel_key(const std::optional<std::string>& session, const json& id) {
  return session.value_or("") + "\n" + compact(id);
}

using CancelChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

/// A tools/call its agent may cancel, listed in the call table while it is answered.
class Cancellable {
 public:
  Cancellable(Mcp& state, std::string key, asio::any_io_executor ex)
      : state_(state), key_(std::move(key)), flag_(std::make_shared<std::atomic<bool>>(false)),
        channel_(std::make_shared<CancelChannel>(ex, 1)) {
    entry_ = state_.calls.listen(key_, [flag = flag_, channel = channel_] {
      flag->store(true);
      channel->try_send(boost::system::error_code{});
    });
  }
  ~Cancellable() { state_.calls.forget(entry_); }
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }
  /// Completes when the agent cancels the call.
  asio::awaitable<void> cancelled() const { co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable)); }

 private:
  Mcp& state_;
  std::string key_;
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<CancelChannel> channel_;
  CallTable::Listed entry_;
};

}  // namespace

asio::awaitable<std::optional<CallReply>> answer_tools_call(commands::Host& host, Mcp& state, const json& id,
                                                           const json& params, const std::optional<std::string>& session,
                                                           const ProgressSink& progress,
                                                           std::shared_ptr<ConnectionEnd> connection_end) {
  CallSlot slot(state, session);
  if (!slot.held()) {
    co_return CallReply{true, json{{"code", -32000},
                                   {"message", "Too many calls of this session are being answered (at most " +
                                                   std::to_string(kSessionCallLimit) +
                                                   "). Wait for an answer before sending more."}}};
  }
  Cancellable cancellable(state, cancel_key(session, id), co_await asio::this_coro::executor);
  auto ended = co_await (guarded_tools_call(host, state, params, session, progress, cancellable.flag(),
                                            std::move(connection_end)) ||
                         cancellable.cancelled());
  // Cancelled by its agent: it stopped where it was, and nobody waits for its answer.
  if (ended.index() == 1) co_return std::nullopt;
  CallAnswer call = std::move(std::get<0>(ended));
  if (call.abandoned) co_return std::nullopt;
  if (call.error) co_return CallReply{true, std::move(*call.error)};
  co_return CallReply{false, std::move(call.result), std::move(call.text)};
}

void cancel_call(Mcp& state, const json& params, const std::optional<std::string>& session) {
  if (!params.is_object()) return;
  auto id = params.find("requestId");
  if (id == params.end() || !(id->is_string() || id->is_number_integer())) return;
  for (auto& cancel : state.calls.cancels(cancel_key(session, *id))) cancel();
}

}  // namespace molvek_lib::mcp::server
