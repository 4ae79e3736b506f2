// The MCP endpoint over Boost.Beast, and the JSON-RPC dispatcher.
#include "app/mcp/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <deque>
#include <list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/commands/runtime.hpp"
#include "app/mcp/tools.hpp"
#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "core/util/nesting.hpp"
#include "core/util/text.hpp"
#include "core/util/task_hooks.hpp"

namespace molvek_lib::mcp::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

/// About the bytes the compact text of `v` takes: its strings, keys and punctuation, before
/// escapes. The values here are our own answers, so their depth is bounded like the requests'.
std::size_t text_size_hint(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get_ref<const std::string&>().size() + 2;
    case json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, value] : v.items()) n += key.size() + 4 + text_size_hint(value);
      return n;
    }
    case json::value_t::array: {
      std::size_t n = 2;
      for (const auto& value : v) n += 1 + text_size_hint(value);
      return n;
    }
    default:
      return 24;
  }
}

/// Appends the compact text of `v` to `out` through the library's own serializer, with the room
/// reserved once: a megabyte of tool text goes straight into the reply, not through a string
/// that grows by copies and is then copied again.
void append_compact(std::string& out, const json& v) {
  const std::size_t hint = text_size_hint(v);
  out.reserve(out.size() + hint + hint / 8 + 64);
  nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            json::error_handler_t::replace);
  writer.dump(v, false, false, 0);
}

std::string compact(const json& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

json error_body(int code, std::string_view message, json id = nullptr) {
  json e = json::object();
  e["jsonrpc"] = "2.0";
  e["id"] = std::move(id);
  e["error"] = json{{"code", code}, {"message", message}};
  return e;
}

}  // namespace

bool printable(std::string_view text) {
  for (unsigned char c : text) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  }
  return true;
}

bool origin_allowed(const std::optional<std::string>& origin) {
  if (!origin || !printable(*origin)) return true;
  if (*origin == "null") return true;
  std::string_view rest = *origin;
  if (auto at = rest.find("://"); at != std::string_view::npos) rest.remove_prefix(at + 3);
  std::string_view host;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    host = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool token_matches(const std::optional<std::string>& authorization, std::string_view configured) {
  if (!authorization || !printable(*authorization)) return false;
  std::string_view presented;
  std::string_view value = *authorization;
  // The scheme name is case-insensitive (RFC 9110); clients write it as they please.
  if (value.size() >= 7 && molvek::util::iequals_ascii(value.substr(0, 6), "bearer") && value[6] == ' ') {
    presented = molvek::util::trim_ascii(value.substr(7));
  }
  if (configured.empty() || presented.size() != configured.size()) return false;
  return CRYPTO_memcmp(presented.data(), configured.data(), configured.size()) == 0;
}

bool host_allowed(const std::optional<std::string>& host, std::uint16_t port) {
  if (!host) return false;
  const std::string suffix = ":" + std::to_string(port);
  // Host names are case-insensitive: "LOCALHOST:7791" names this server as well.
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (molvek::util::iequals_ascii(*host, std::string(name) + suffix)) return true;
  }
  return false;
}

HttpAnswer rpc_error(unsigned status, std::string_view message) {
  return HttpAnswer{status, compact(error_body(-32001, message)), "application/json", std::nullopt};
}

HttpAnswer json_response(unsigned status, const json& value) {
  return HttpAnswer{status, compact(value), "application/json", std::nullopt};
}

// --- JSON-RPC -------------------------------------------------------------------------------

namespace {

json initialize_result(Mcp& state, const json& params, std::optional<std::string>& new_session) {
  std::string version(kProtocolVersion);
  std::string client = "Agent";
  if (params.is_object()) {
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
      for (std::string_view known : kProtocolVersions) {
        if (v->get_ref<const std::string&>() == known) version = known;
      }
    }
    if (auto info = params.find("clientInfo"); info != params.end() && info->is_object()) {
      if (auto t = info->find("title"); t != info->end() && t->is_string()) client = t->get<std::string>();
      else if (auto n = info->find("name"); n != info->end() && n->is_string()) client = n->get<std::string>();
    }
  }
  new_session = open_session(state, client);
  json result = json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = json{{"tools", {{"listChanged", false}}}};
  result["serverInfo"] = json{{"name", "molvek"}, {"title", "Molvek"}, {"version", kServerVersion}};
  result["instructions"] =
      "Molvek is the user's desktop API client. Use list_collections and list_requests to find saved requests, "
      "then send_request to send one (by id or name) or an ad-hoc request, and run_collection to run a "
      "collection's requests with their assertions. Requests use the environment active in Molvek unless you pass "
      "`environment` (see list_environments); `{{variables}}` are filled in by Molvek, so prefer them over pasting "
      "values. Sending and editing may need the user's approval in the app; if the user declines, do not retry. "
      "Secret values are hidden unless the user allows them.";
  return result;
}

/// The activity log's word for how a call ended.
const char* outcome_name(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::ok: return "ok";
    case OutcomeKind::declined: return "denied";
    case OutcomeKind::waiting: return "waiting";
    case OutcomeKind::failed: break;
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

/// Publishes an activity change now, or with the next notice of this gap; caller holds the lock.
void publish_activity(Mcp& state) {
  if (state.activityNoticeDue) return;  // the notice on its way carries this change too
  const auto now = Clock::now();
  if (now - state.activityNoticeAt >= kActivityNoticeGap) {
    state.activityNoticeAt = now;
    notify_subscribers(state);
    return;
  }
  state.activityNoticeDue = true;
  auto timer = std::make_shared<asio::steady_timer>(commands::runtime().get_executor(),
                                                    state.activityNoticeAt + kActivityNoticeGap);
  // The state may be gone by the time the gap ends (a test's, or the program's at exit).
  timer->async_wait([timer, alive = state.liveness](const boost::system::error_code&) {
    std::lock_guard held(alive->mutex);
    if (!alive->state) return;
    Mcp& s = *alive->state;
    std::lock_guard lock(s.mutex);
    s.activityNoticeDue = false;
    s.activityNoticeAt = Clock::now();
    notify_subscribers(s);
  });
}

void record_call(Mcp& state, ActivityEntry entry) {
  std::lock_guard lock(state.mutex);
  append_activity(state, std::move(entry));
  publish_activity(state);
}

/// One of a session's calls in flight, counted against kSessionCallLimit while it lives.
class CallSlot {
 public:
  CallSlot(Mcp& state, const std::optional<std::string>& session) : state_(state), key_(session.value_or("")) {
    std::lock_guard lock(state_.mutex);
    auto& n = state_.callsInFlight[key_];
    held_ = n < kSessionCallLimit;
    if (held_) ++n;
  }
  ~CallSlot() {
    if (!held_) return;
    std::lock_guard lock(state_.mutex);
    auto it = state_.callsInFlight.find(key_);
    if (it != state_.callsInFlight.end() && --it->second == 0) state_.callsInFlight.erase(it);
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
                                       std::shared_ptr<const std::atomic<bool>> withdrawn) {
  std::string name;
  json args = json::object();
  if (params.is_object()) {
    if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
    if (auto a = params.find("arguments"); a != params.end()) args = *a;
  }
  std::optional<std::string> known;
  if (session && session_known(state, *session)) known = session;
  ToolCall call{host, state, session_client(state, session), known, name, args, {}, progress_reporter(params, progress),
                std::move(withdrawn)};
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
  ToolOutcome outcome;
  if (def->write && settings_snapshot(state).access == Access::read) {
    outcome = ToolOutcome::fail(std::string(kReadOnlyText));
  } else {
    try {
      outcome = co_await tools::call_tool(*def, call);
    } catch (const std::exception& e) {
      outcome = ToolOutcome::fail(std::string("The tool failed unexpectedly: ") + e.what());
    }
  }
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) co_return CallAnswer{nullptr, std::nullopt, true};
  entry.at = unix_ms();
  entry.summary = !call.summary.empty() ? call.summary : summary_from_args(args);
  entry.outcome = outcome_name(outcome.kind);
  if (outcome.isError()) entry.error = outcome.text;
  record_call(state, std::move(entry));
  // The text can be a megabyte (list_requests over a large workspace): moved, never copied.
  json content = json::object();
  content["type"] = "text";
  content["text"] = std::move(outcome.text);
  json result = json::object();
  result["content"] = json::array();
  result["content"].push_back(std::move(content));
  result["isError"] = outcome.isError();
  co_return CallAnswer{std::move(result)};
}

/// tools_call with any fault as its JSON-RPC error, so the call always ends with a value.
asio::awaitable<CallAnswer> guarded_tools_call(commands::Host& host, Mcp& state, const json& params,
                                               const std::optional<std::string>& session, const ProgressSink& progress,
                                               std::shared_ptr<const std::atomic<bool>> withdrawn) {
  try {
    co_return co_await tools_call(host, state, params, session, progress, std::move(withdrawn));
  } catch (const std::exception& e) {
    co_return CallAnswer{nullptr, json{{"code", -32603}, {"message", std::string("The call failed: ") + e.what()}}};
  }
}

/// Where a call its agent may cancel is found: the session and the request id.
std::string cancel_key(const std::optional<std::string>& session, const json& id) {
  return session.value_or("") + "\n" + compact(id);
}

using CancelChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

/// A tools/call its agent may cancel, listed in `cancellable` while it is answered.
class Cancellable {
 public:
  Cancellable(Mcp& state, std::string key, asio::any_io_executor ex)
      : state_(state), key_(std::move(key)), flag_(std::make_shared<std::atomic<bool>>(false)),
        channel_(std::make_shared<CancelChannel>(ex, 1)) {
    std::lock_guard lock(state_.mutex);
    entry_ = state_.cancellable.emplace(key_, [flag = flag_, channel = channel_] {
      flag->store(true);
      channel->try_send(boost::system::error_code{});
    });
  }
  ~Cancellable() {
    std::lock_guard lock(state_.mutex);
    state_.cancellable.erase(entry_);
  }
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
  std::multimap<std::string, std::function<void()>>::iterator entry_;
};

/// notifications/cancelled: ends the named call of the same session at once. An id that names
/// no call being answered (answered already, or never sent) changes nothing.
void cancel_call(Mcp& state, const json& params, const std::optional<std::string>& session) {
  if (!params.is_object()) return;
  auto id = params.find("requestId");
  if (id == params.end() || !(id->is_string() || id->is_number_integer())) return;
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard lock(state.mutex);
    auto [from, to] = state.cancellable.equal_range(cancel_key(session, *id));
    for (auto it = from; it != to; ++it) cancels.push_back(it->second);
  }
  for (auto& cancel : cancels) cancel();
}

/// A message that answers a request (a client's reply): nothing to answer back.
bool is_reply(const json& message) { return message.contains("result") || message.contains("error"); }

bool known_protocol_version(std::string_view version) {
  for (std::string_view known : kProtocolVersions) {
    if (version == known) return true;
  }
  return false;
}

}  // namespace

asio::awaitable<std::optional<json>> dispatch_rpc(commands::Host& host, Mcp& state, const json& message,
                                                  const std::optional<std::string>& session,
                                                  std::optional<std::string>& new_session,
                                                  const ProgressSink& progress) {
  if (!message.is_object()) co_return error_body(-32600, kNotAMessage);
  if (!message.contains("id")) {
    auto m = message.find("method");
    if (m != message.end() && *m == "notifications/cancelled") cancel_call(state, message.value("params", json()), session);
    co_return std::nullopt;
  }
  auto method_it = message.find("method");
  if (method_it == message.end() || !method_it->is_string()) {
    if (is_reply(message)) co_return std::nullopt;
    co_return error_body(-32600, "Invalid Request: a request needs a method name", message["id"]);
  }
  const std::string& method = method_it->get_ref<const std::string&>();
  json params = message.contains("params") ? message["params"] : json(nullptr);
  json answer = json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = message["id"];
  if (method == "ping") {
    answer["result"] = json::object();
  } else if (method == "initialize") {
    answer["result"] = initialize_result(state, params, new_session);
  } else if (method == "tools/list") {
    answer["result"] = json{{"tools", tools::tool_list(settings_snapshot(state).access != Access::read)}};
  } else if (method == "tools/call") {
    CallSlot slot(state, session);
    if (!slot.held()) {
      answer["error"] = json{{"code", -32000},
                             {"message", "Too many calls of this session are being answered (at most " +
                                             std::to_string(kSessionCallLimit) +
                                             "). Wait for an answer before sending more."}};
      co_return answer;
    }
    Cancellable cancellable(state, cancel_key(session, message["id"]), co_await asio::this_coro::executor);
    auto ended = co_await (guarded_tools_call(host, state, params, session, progress, cancellable.flag()) ||
                           cancellable.cancelled());
    // Cancelled by its agent: it stopped where it was, and nobody waits for its answer.
    if (ended.index() == 1) co_return std::nullopt;
    CallAnswer call = std::move(std::get<0>(ended));
    if (call.abandoned) co_return std::nullopt;
    if (call.error) answer["error"] = std::move(*call.error);
    else answer["result"] = std::move(call.result);
  } else if (method == "resources/list") {
    answer["result"] = json{{"resources", json::array()}};
  } else if (method == "prompts/list") {
    answer["result"] = json{{"prompts", json::array()}};
  } else {
    answer["error"] = json{{"code", -32601}, {"message", "Method not found: " + method}};
  }
  co_return answer;
}

namespace {

/// The origin and token gates; the refusal when one fails.
std::optional<HttpAnswer> gate_refusal(Mcp& state, const PostHeaders& headers) {
  if (!origin_allowed(headers.origin)) return rpc_error(403, kOriginRefused);
  if (!token_matches(headers.authorization, settings_snapshot(state).token)) {
    auto refused = rpc_error(401, kTokenRefused);
    refused.authenticate = kTokenChallenge;
    return refused;
  }
  return std::nullopt;
}

/// The session a request names: the header when it is printable ASCII.
std::optional<std::string> request_session(const PostHeaders& headers) {
  if (headers.session && printable(*headers.session)) return headers.session;
  return std::nullopt;
}

/// Each answer is written into the reply as it is made, so a batch never holds its answers as
/// values; past kBatchAnswerLimit the remaining requests are refused without running.
asio::awaitable<HttpAnswer> answer_batch(commands::Host& host, Mcp& state, const json& batch,
                                         const std::optional<std::string>& session,
                                         std::optional<std::string>& new_session) {
  std::string out = "[";
  std::size_t answered = 0;
  for (const auto& m : batch) {
    std::optional<json> a;
    if (out.size() > kBatchAnswerLimit && m.is_object() && m.contains("id") && !is_reply(m)) {
      a = error_body(-32000, "The answers of this batch passed " + std::to_string(kBatchAnswerLimit >> 20) +
                                 " MiB, so this call was not run. Send it again in another request.",
                     m["id"]);
    } else {
      a = co_await dispatch_rpc(host, state, m, session, new_session);
    }
    if (!a) continue;
    if (answered++) out += ',';
    append_compact(out, *a);
  }
  out += ']';
  if (answered == 0) co_return HttpAnswer{202, {}, {}, std::nullopt};
  co_return HttpAnswer{200, std::move(out), "application/json", std::nullopt};
}

/// The id of a request (a message that is not a client's reply), when it has one.
std::optional<json> request_id(const json& message) {
  if (!message.is_object() || is_reply(message)) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  return *id;
}

/// A refusal of a whole POST, told to each request it holds by that request's id: one error for
/// a single message, one for each request of a batch, one with a null id when none has an id.
HttpAnswer refuse_each(unsigned status, const json& message, int code, std::string_view text) {
  if (message.is_array()) {
    std::string out = "[";
    std::size_t told = 0;
    for (const auto& m : message) {
      auto id = request_id(m);
      if (!id) continue;
      if (told++) out += ',';
      append_compact(out, error_body(code, text, std::move(*id)));
    }
    out += ']';
    if (told) return HttpAnswer{status, std::move(out), "application/json", std::nullopt};
  } else if (auto id = request_id(message)) {
    return json_response(status, error_body(code, text, std::move(*id)));
  }
  return json_response(status, error_body(code, text));
}

/// What refuses a parsed POST as a whole, before anything in it is dispatched.
std::optional<HttpAnswer> message_refusal(Mcp& state, const PostHeaders& headers, const json& message) {
  if (headers.protocolVersion && !known_protocol_version(*headers.protocolVersion)) {
    std::string named = printable(*headers.protocolVersion) ? " " + *headers.protocolVersion : std::string();
    return refuse_each(400, message, -32600,
                       "Unsupported MCP-Protocol-Version" + named +
                           ": this server speaks 2025-11-25, 2025-06-18, 2025-03-26 and 2024-11-05");
  }
  if (auto session = request_session(headers); session && session_ended(state, *session)) {
    return refuse_each(404, message, -32001, kSessionEnded);
  }
  if (message.is_array() && message.size() > kBatchLimit) {
    return refuse_each(400, message, -32600,
                       "Batch too large: at most " + std::to_string(kBatchLimit) + " messages in one request");
  }
  if (message.is_array() && message.empty()) return json_response(400, error_body(-32600, kEmptyBatch));
  if (!message.is_array() && !message.is_object()) return json_response(400, error_body(-32600, kNotAMessage));
  return std::nullopt;
}

}  // namespace

asio::awaitable<HttpAnswer> handle_mcp_post(commands::Host& host, Mcp& state, const PostHeaders& headers,
                                            std::string_view body, const ProgressSink& progress) {
  if (auto refused = gate_refusal(state, headers)) co_return std::move(*refused);
  if (molvek::util::json_nests_deeper_than(body, molvek::json::kDepthLimit)) {
    co_return json_response(400, error_body(-32700, "Parse error: recursion limit exceeded"));
  }
  auto parsed = molvek::json::read_text<molvek::json::Value>(body);
  if (!parsed) co_return json_response(400, error_body(-32700, "Parse error: " + parsed.error().message));
  json message = std::move(*parsed);
  if (auto refused = message_refusal(state, headers, message)) co_return std::move(*refused);
  std::optional<std::string> session = request_session(headers);
  std::optional<std::string> new_session;
  HttpAnswer answer;
  if (message.is_array()) {
    answer = co_await answer_batch(host, state, message, session, new_session);
  } else {
    auto a = co_await dispatch_rpc(host, state, message, session, new_session, progress);
    answer = a ? json_response(200, *a) : HttpAnswer{202, {}, {}, std::nullopt};
  }
  answer.session = new_session;
  co_return answer;
}

HttpAnswer handle_mcp_delete(Mcp& state, const PostHeaders& headers) {
  if (auto refused = gate_refusal(state, headers)) return std::move(*refused);
  if (auto session = request_session(headers)) end_session(state, *session);
  return HttpAnswer{200, {}, {}, std::nullopt};
}

// --- Transport ------------------------------------------------------------------------------

namespace {

/// The listeners and open connections of one server start.
class Server final : public ServerHandle, public std::enable_shared_from_this<Server> {
 public:
  Server(commands::Host& host, Mcp& state, std::uint16_t port) : host_(host), state_(state), port_(port) {}

  void stop() override {
    std::vector<std::function<void()>> closers;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      for (auto& [id, open] : connections_) closers.push_back(open.close);
      for (auto& close : acceptors_) closers.push_back(close);
    }
    for (auto& close : closers) close();
    if (!socket_path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(socket_path_, ec);
      // The record goes with the socket, unless a newer start has written its own since.
      if (!record_path_.empty() && recorded_bridge_socket(record_path_.parent_path()) == socket_path_) {
        std::filesystem::remove(record_path_, ec);
      }
    }
  }

  void drain(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [&] { return busy_ == 0; });
  }

  template <class Protocol>
  void listen(typename Protocol::acceptor acceptor, bool loopback_tcp) {
    auto shared = std::make_shared<typename Protocol::acceptor>(std::move(acceptor));
    {
      std::lock_guard lock(mutex_);
      // Closed before stop() returns, so a restart can bind the same port at once.
      acceptors_.push_back([shared] {
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        asio::post(shared->get_executor(), [shared, closed] {
          boost::system::error_code ec;
          shared->close(ec);
          closed->set_value();
        });
        done.wait_for(std::chrono::seconds(5));
      });
    }
    asio::co_spawn(shared->get_executor(), accept_loop<Protocol>(shared, loopback_tcp), ::molvek::util::report_detached);
  }

  void set_socket_path(std::filesystem::path socket, std::filesystem::path record) {
    socket_path_ = std::move(socket);
    record_path_ = std::move(record);
  }

 private:
  template <class Protocol>
  asio::awaitable<void> accept_loop(std::shared_ptr<typename Protocol::acceptor> acceptor, bool loopback_tcp) {
    auto self = shared_from_this();
    while (true) {
      // Each connection gets a strand of its own for its whole life.
      auto strand = asio::make_strand(commands::runtime().get_executor());
      typename Protocol::socket socket(strand);
      auto [ec] = co_await acceptor->async_accept(socket, asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors, most likely: the waiting connection stays queued, so try again
        // shortly instead of spinning on it.
        asio::steady_timer pause(acceptor->get_executor(), kAcceptPause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      asio::co_spawn(strand, connection<Protocol>(std::move(socket), loopback_tcp), ::molvek::util::report_detached);
    }
  }

  /// One open connection: how to close it from any thread, and which cap it counts against.
  /// Which cap a connection's place counts against; freed: already given back (evicted).
  enum class Place { tcp, bridge, freed };
  struct Open {
    std::function<void()> close;
    Place place = Place::tcp;
    /// When it opened or last sent a request head (steady clock ticks): a stranger silent for
    /// kSilentGrace is idle, one that was just heard from is about to show its token.
    std::shared_ptr<std::atomic<Clock::rep>> heardAt;
  };

  /// The oldest stranger that has been silent for kSilentGrace. Caller holds mutex_.
  std::deque<std::uint64_t>::iterator idle_stranger(Clock::time_point now) {
    return std::find_if(tokenless_.begin(), tokenless_.end(), [&](std::uint64_t id) {
      auto it = connections_.find(id);
      return it != connections_.end() && now - Clock::time_point(Clock::duration(it->second.heardAt->load())) >= kSilentGrace;
    });
  }

  /// Takes a place for a new connection, caller holds mutex_. Over TCP, past kTokenlessLimit
  /// strangers (or at the cap) the oldest idle strangers are closed to make room, so idle
  /// connections can never keep an agent out, while a client's own new connections, whose
  /// requests are arriving, keep theirs. When every place is held otherwise, the new one is
  /// refused. The bridge's socket has a cap of its own.
  bool admit(bool tcp) {
    if (!tcp) {
      if (open_local_ >= kBridgeConnectionLimit) return false;
      ++open_local_;
      return true;
    }
    const auto now = Clock::now();
    while (open_tcp_ >= kConnectionLimit || tokenless_.size() >= kTokenlessLimit) {
      auto idle = idle_stranger(now);
      if (idle == tokenless_.end()) break;
      auto victim = connections_.find(*idle);
      tokenless_.erase(idle);
      victim->second.close();
      // Its task ends later; its place is free now.
      victim->second.place = Place::freed;
      --open_tcp_;
    }
    if (open_tcp_ >= kConnectionLimit) return false;
    ++open_tcp_;
    return true;
  }

  /// The connection presented the right token: it no longer counts as a stranger's.
  void token_shown(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase(tokenless_, id);
  }

  void release(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    if (it->second.place == Place::tcp) --open_tcp_;
    else if (it->second.place == Place::bridge) --open_local_;
    connections_.erase(it);
    std::erase(tokenless_, id);
  }

  template <class Protocol>
  static asio::awaitable<void> watch_hangup(typename Protocol::socket& socket) {
    // Wakes when the peer sends more or hangs up; only a hang-up ends the wait.
    while (true) {
      auto [ec] = co_await socket.async_wait(Protocol::socket::wait_read, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      char byte;
      ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0) co_return;
      if (n > 0) {
        // A pipelined request: nothing to watch any more until this one is answered.
        asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
    }
  }

  /// One connection's own: its place in the server and what it has shown.
  struct Peer {
    std::uint64_t id = 0;
    bool tcp = true;
    bool shown = false;  // presented the right token (the bridge's socket needs none)
    std::shared_ptr<std::atomic<Clock::rep>> heardAt;
  };

  /// How reading a request ended when it gave no request: an answer to write before closing
  /// (a body over the limit, one that could not be read), or none (closed, timed out, not HTTP).
  using ReadRefusal = std::optional<http::response<http::string_body>>;

  /// Session step: admits the connection, or closes it (stopped, or no room).
  template <class Stream>
  bool admit_connection(Stream& stream, Peer& peer, const std::shared_ptr<bool>& alive) {
    auto exec = stream.get_executor();
    auto* s = &stream;
    auto close = [exec, s, alive] {
      asio::post(exec, [s, alive] {
        boost::system::error_code ignored;
        if (*alive) s->socket().close(ignored);
      });
    };
    std::lock_guard lock(mutex_);
    if (stopped_ || !admit(peer.tcp)) return false;
    peer.id = ++next_id_;
    peer.heardAt = std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
    connections_.emplace(peer.id, Open{close, peer.tcp ? Place::tcp : Place::bridge, peer.heardAt});
    if (peer.tcp) tokenless_.push_back(peer.id);
    return true;
  }

  /// Session step: reads one request, the head first so the token counts as soon as it is shown.
  template <class Stream>
  asio::awaitable<std::variant<http::request<http::string_body>, ReadRefusal>> read_request(
      Stream& stream, beast::flat_buffer& buffer, Peer& peer) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    stream.expires_after(peer.shown ? kIdleTimeout : kHeadTimeout);
    auto head = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    const boost::system::error_code hec = std::get<0>(head);
    if (!hec) {
      peer.heardAt->store(Clock::now().time_since_epoch().count());
      if (!peer.shown && presents_token(parser.get())) {
        peer.shown = true;
        token_shown(peer.id);
      }
      stream.expires_after(kIdleTimeout);
    }
    boost::system::error_code ec = hec;
    if (!ec) std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    stream.expires_never();
    if (ec == http::error::body_limit) co_return text_response(413, "Failed to buffer the request body: length limit exceeded");
    if (ec && parser.is_header_done()) co_return text_response(400, "Failed to buffer the request body: " + ec.message());
    if (ec) co_return ReadRefusal{};
    co_return parser.release();
  }

  /// Session step: writes one response; false when the connection is to close.
  template <class Stream>
  asio::awaitable<bool> write_response(Stream& stream, http::response<http::string_body>& res, bool close_after) {
    res.keep_alive(!close_after);
    res.prepare_payload();
    stream.expires_after(kIdleTimeout);
    auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (res.body().size() > kTrimAfter) memory_after_large_answer();
    res = {};
    co_return !ec && !close_after;
  }

  /// One connection on its own strand: admit, then read, dispatch and write each request until
  /// the peer closes, times out or the server stops.
  template <class Protocol>
  asio::awaitable<void> connection(typename Protocol::socket raw, bool loopback_tcp) {
    auto self = shared_from_this();
    beast::basic_stream<Protocol, asio::any_io_executor> stream(std::move(raw));
    // Cleared on this strand before the stream goes, so a close posted late finds nothing to close.
    auto alive = std::make_shared<bool>(true);
    Peer peer{0, loopback_tcp, !loopback_tcp, nullptr};  // the bridge's socket is reachable by this user only
    if (admit_connection(stream, peer, alive)) {
      beast::flat_buffer buffer;
      while (true) {
        auto read = co_await read_request(stream, buffer, peer);
        if (auto* refused = std::get_if<ReadRefusal>(&read)) {
          if (*refused) co_await write_response(stream, **refused, true);
          break;
        }
        auto& req = std::get<0>(read);
        if (req.body().size() > kTrimAfter) memory_after_large_answer();
        const bool close_after = !req.keep_alive();
        Busy busy(*this);  // from the request's dispatch to its answer written
        auto routed = co_await route(req, stream.socket(), loopback_tcp);
        if (!routed) {
          // Streamed as events and written whole already, or the agent hung up.
          if (close_after || !stream.socket().is_open()) break;
          continue;
        }
        routed->version(req.version());
        if (!co_await write_response(stream, *routed, close_after)) break;
      }
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(Protocol::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    *alive = false;
    release(peer.id);
  }

  bool presents_token(const http::request<http::string_body>& req) {
    auto it = req.find(http::field::authorization);
    if (it == req.end()) return false;
    return token_matches(std::string(it->value()), settings_snapshot(state_).token);
  }

  /// Counts a request from its dispatch until its answer is written, for drain().
  struct Busy {
    explicit Busy(Server& s) : server(s) {
      std::lock_guard lock(server.mutex_);
      ++server.busy_;
    }
    ~Busy() {
      std::lock_guard lock(server.mutex_);
      if (--server.busy_ == 0) server.idle_.notify_all();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    Server& server;
  };

  static http::response<http::string_body> text_response(unsigned status, std::string text) {
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(text);
    return res;
  }

  using EventChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
  using AnswerChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, HttpAnswer)>;

  static std::string sse_event(std::string_view data) {
    std::string out = "event: message\ndata: ";
    out += data;
    out += "\n\n";
    return out;
  }

  /// Answers a POST. While it is handled, the agent's hang-up abandons it, and notifications it
  /// sends (progress of a call waiting for the user) turn the answer into an event stream: the
  /// head goes out with the first one, the answer follows as the last event. Nothing to write
  /// afterwards then (none).
  template <class Socket>
  asio::awaitable<std::optional<HttpAnswer>> answer_post(http::request<http::string_body>& req, Socket& socket,
                                                          const PostHeaders& headers) {
    auto ex = co_await asio::this_coro::executor;
    auto events = std::make_shared<EventChannel>(ex, 16);
    auto done = std::make_shared<AnswerChannel>(ex, 1);
    auto stop_work = std::make_shared<asio::cancellation_signal>();
    ProgressSink sink;
    if (req.version() == 11) {
      sink = [events](std::string note) { events->try_send(boost::system::error_code{}, std::move(note)); };
    }
    asio::co_spawn(ex, handle_mcp_post(host_, state_, headers, req.body(), sink),
                   asio::bind_cancellation_slot(stop_work->slot(), [done, stop_work](std::exception_ptr e, HttpAnswer a) {
                     if (e) a = rpc_error(500, "The request failed unexpectedly.");
                     done->try_send(boost::system::error_code{}, std::move(a));
                   }));
    bool streaming = false;
    // The agent hung up, or its event stream cannot be written: the work stops, nobody reads an
    // answer, and the connection ends as any closed one does.
    auto abandon = [&]() -> asio::awaitable<std::optional<HttpAnswer>> {
      stop_work->emit(asio::cancellation_type::all);
      co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
      boost::system::error_code ignored;
      socket.close(ignored);
      co_return std::nullopt;
    };
    while (true) {
      auto got = co_await (done->async_receive(asio::use_awaitable) || events->async_receive(asio::use_awaitable) ||
                           watch_hangup<typename Socket::protocol_type>(socket));
      if (got.index() == 2) co_return co_await abandon();
      if (got.index() == 1) {
        if (!streaming) {
          http::response<http::empty_body> head{http::status::ok, req.version()};
          head.set(http::field::content_type, "text/event-stream");
          head.set(http::field::cache_control, "no-cache");
          head.keep_alive(req.keep_alive());
          head.chunked(true);
          http::response_serializer<http::empty_body> serializer{head};
          auto [ec, n] = co_await http::async_write_header(socket, serializer, asio::as_tuple(asio::use_awaitable));
          if (ec) co_return co_await abandon();
          streaming = true;
        }
        auto event = sse_event(std::get<1>(got));
        auto [ec, n] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(event)), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return co_await abandon();
        continue;
      }
      HttpAnswer answer = std::move(std::get<0>(got));
      if (!streaming) co_return answer;
      boost::system::error_code ec;
      if (!answer.body.empty()) {
        auto event = sse_event(answer.body);
        std::tie(ec, std::ignore) = co_await asio::async_write(socket, http::make_chunk(asio::buffer(event)), asio::as_tuple(asio::use_awaitable));
      }
      if (!ec) std::tie(ec, std::ignore) = co_await asio::async_write(socket, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
      if (ec) socket.close(ec);
      co_return std::nullopt;
    }
  }

  /// The response to write; none when it was written already (streamed).
  template <class Socket>
  asio::awaitable<std::optional<http::response<http::string_body>>> route(http::request<http::string_body>& req,
                                                                          Socket& socket, bool loopback_tcp) {
    http::response<http::string_body> res{http::status::ok, req.version()};
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    if (path != "/mcp") {
      res.result(http::status::not_found);
      co_return res;
    }
    auto header = [&](std::string_view name) -> std::optional<std::string> {
      auto it = req.find(beast::string_view(name.data(), name.size()));
      if (it == req.end()) return std::nullopt;
      return std::string(it->value());
    };
    switch (req.method()) {
      case http::verb::post:
      case http::verb::delete_:
        break;
      case http::verb::get:
      case http::verb::head:
        res.result(http::status::method_not_allowed);
        co_return res;
      default:
        res.result(http::status::method_not_allowed);
        // GET and HEAD are refused as well, by their own answer.
        res.set(http::field::allow, "POST, DELETE");
        co_return res;
    }
    // A Unix socket has no host name to rebind; over TCP only the loopback names pass.
    if (loopback_tcp && !host_allowed(header("host"), port_)) {
      auto a = rpc_error(403, "Requests must name the host 127.0.0.1, localhost or [::1] with the port " +
                                  std::to_string(port_));
      res.result(static_cast<http::status>(a.status));
      res.set(http::field::content_type, a.contentType);
      res.body() = std::move(a.body);
      co_return res;
    }
    PostHeaders headers{header("origin"), header("authorization"), header("mcp-session-id"),
                        header("mcp-protocol-version")};
    std::optional<HttpAnswer> answer;
    if (req.method() == http::verb::delete_) {
      answer = handle_mcp_delete(state_, headers);
    } else {
      answer = co_await answer_post(req, socket, headers);
      if (!answer) co_return std::nullopt;
    }
    res.result(static_cast<http::status>(answer->status));
    if (!answer->contentType.empty()) res.set(http::field::content_type, answer->contentType);
    if (answer->session) res.set("mcp-session-id", *answer->session);
    if (!answer->authenticate.empty()) res.set(http::field::www_authenticate, answer->authenticate);
    res.body() = std::move(answer->body);
    co_return res;
  }

  commands::Host& host_;
  Mcp& state_;
  std::uint16_t port_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Open> connections_;
  std::deque<std::uint64_t> tokenless_;  // TCP connections that have not shown the token, oldest first
  std::vector<std::function<void()>> acceptors_;
  std::size_t open_tcp_ = 0;    // guarded by mutex_
  std::size_t open_local_ = 0;  // guarded by mutex_
  std::size_t busy_ = 0;  // guarded by mutex_
  std::condition_variable idle_;
  std::filesystem::path socket_path_;
  std::filesystem::path record_path_;  // where socket_path_ is written down for the bridge
};

/// A directory only this user can enter, created when missing; false when it is not ours.
bool private_dir(const std::filesystem::path& dir) {
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

/// Writes down where the bridge's socket is, in the data directory, owner-only: a bridge started
/// without the runtime directory in its environment (agents start it with HOME and PATH only)
/// finds the socket there. Empty when it cannot be written.
std::filesystem::path record_bridge_socket(Mcp& state, const std::filesystem::path& socket) {
  auto dir = settings_dir(state);
  if (!dir) return {};
  molvek::util::ReplaceOptions opts;
  opts.mode = 0600;
  opts.tmpExtension = "tmp";
  auto record = *dir / std::string(kBridgeRecordName);
  if (auto st = molvek::util::replace_file(record, socket.string() + "\n", opts); !st) {
    std::fprintf(stderr, "mcp: recording the bridge socket: %s\n", st.error().message.c_str());
    return {};
  }
  return record;
}

void listen_for_bridge(const std::shared_ptr<Server>& server, Mcp& state,
                       const std::optional<std::filesystem::path>& override_path) {
  auto path = override_path ? *override_path : bridge_socket_path();
  if (path.empty() || !private_dir(path.parent_path())) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return;  // never remove what is not our socket
    ::unlink(path.c_str());
  }
  using local = asio::local::stream_protocol;
  boost::system::error_code ec;
  local::acceptor acceptor(asio::make_strand(commands::runtime().get_executor()));
  acceptor.open(local(), ec);
  if (!ec) acceptor.bind(local::endpoint(path.string()), ec);
  if (!ec) ::chmod(path.c_str(), 0600);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "mcp: the bridge socket %s: %s\n", path.c_str(), ec.message().c_str());
    return;
  }
  server->set_socket_path(path, record_bridge_socket(state, path));
  server->listen<local>(std::move(acceptor), false);
}

}  // namespace

void shutdown_mcp_server(Mcp& state) {
  std::shared_ptr<ServerHandle> server;
  {
    std::lock_guard lock(state.mutex);
    server = std::move(state.server);
    state.server.reset();
    withdraw_pending(state);
  }
  if (!server) return;
  server->drain(kShutdownDrain);
  server->stop();
}

std::filesystem::path bridge_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base;
  if (runtime && runtime[0] == '/') base = std::filesystem::path(runtime) / molvek::util::kAppIdentifier;
  else if (auto data = molvek::util::data_dir(); data.is_absolute()) base = data / "run";
  else return {};
  return base / "mcp.sock";
}

std::optional<std::filesystem::path> recorded_bridge_socket(const std::filesystem::path& dir) {
  int fd = ::open((dir / std::string(kBridgeRecordName)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Only a record of this user that no one else could have written names our socket.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 0022) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  auto text = molvek::util::read_regular(fd, 4096);
  if (!text) return std::nullopt;
  std::filesystem::path path(std::string(molvek::util::trim_ascii(*text)));
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

void run_mcp_server(commands::Host& host) {
  Mcp* state = host.states().try_state<Mcp>();
  if (!state) return;
  std::shared_ptr<ServerHandle> previous;
  bool enabled = false;
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> socket_override;
  {
    std::lock_guard lock(state->mutex);
    previous = std::move(state->server);
    state->server.reset();
    withdraw_pending(*state);
    state->error.reset();
    notify_subscribers(*state);
    enabled = state->settings.enabled;
    port = state->settings.port;
    socket_override = state->socket_override;
  }
  if (previous) previous->stop();
  if (!enabled) return;
  using tcp = asio::ip::tcp;
  boost::system::error_code ec;
  tcp::acceptor acceptor(asio::make_strand(commands::runtime().get_executor()));
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::lock_guard lock(state->mutex);
    state->error = ec == asio::error::address_in_use
                       ? "Port " + std::to_string(port) + " is already in use. Pick another port."
                       : "Cannot listen on port " + std::to_string(port) + ": " + ec.message();
    notify_subscribers(*state);
    return;
  }
  auto server = std::make_shared<Server>(host, *state, port);
  server->listen<tcp>(std::move(acceptor), true);
  listen_for_bridge(server, *state, socket_override);
  std::lock_guard lock(state->mutex);
  state->server = server;
  notify_subscribers(*state);
}

}  // namespace molvek_lib::mcp::server
