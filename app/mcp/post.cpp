// POST and DELETE /mcp past the transport: the gates, the parse, refusals of a whole request,
// and single messages or batches handed to the dispatcher one after the other.
#include <boost/asio/use_awaitable.hpp>

#include "app/mcp/server.hpp"
#include "app/mcp/wire.hpp"
#include "core/util/nesting.hpp"

namespace molvek_lib::mcp::server {

namespace asio = boost::asio;

namespace {

bool known_protocol_version(std::string_view version) {
  for (std::string_view known : kProtocolVersions) {
    if (version == known) return true;
  }
  return false;
}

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

/// Whether the request may be a batch: not in a session of a protocol without batches, nor when
/// its MCP-Protocol-Version header names one.
bool batches_allowed(Mcp& state, const PostHeaders& headers, const std::optional<std::string>& session) {
  if (headers.protocolVersion && *headers.protocolVersion >= kBatchlessProtocol) return false;
  return !session || !session_batchless(state, *session);
}

/// An initialize in a batch opens a session of the protocol it negotiates, which must not be
/// one without batches.
bool batchless_initialize(const json& message) {
  if (!message.is_object() || !message.contains("id") || message.value("method", json()) != "initialize") return false;
  const json params = message.value("params", json());
  std::string asked;
  if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
    asked = params["protocolVersion"].get<std::string>();
  }
  // An unknown or missing version is answered with the newest, which has no batches.
  return !known_protocol_version(asked) || asked >= kBatchlessProtocol;
}

/// Each answer is written into the reply as it is made, so a batch never holds its answers as
/// values; past kBatchAnswerLimit the remaining requests are refused without running.
asio::awaitable<HttpAnswer> answer_batch(commands::Host& host, Mcp& state, const json& batch,
                                         const std::optional<std::string>& session,
                                         std::optional<std::string>& new_session,
                                         const std::shared_ptr<ConnectionEnd>& connection_end) {
  std::string out = "[";
  std::size_t answered = 0;
  for (const auto& m : batch) {
    std::optional<RpcAnswer> a;
    if (batchless_initialize(m)) {
      a = error_body(-32600,
                     "Invalid Request: initialize cannot be part of a batch; send it in a request of its own", m["id"]);
    } else if (out.size() > kBatchAnswerLimit && m.is_object() && m.contains("id") && !is_reply(m)) {
      a = error_body(-32000, "The answers of this batch passed " + std::to_string(kBatchAnswerLimit >> 20) +
                                 " MiB, so this call was not run. Send it again in another request.",
                     m["id"]);
    } else {
      a = co_await dispatch_rpc(host, state, m, session, new_session, {}, connection_end);
    }
    if (!a) continue;
    if (answered++) out += ',';
    append_compact(out, a->value, a->text.get());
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
  // A session this server does not hold is answered 404, so that its client opens a new one.
  if (auto session = request_session(headers)) {
    if (session_ended(state, *session)) return refuse_each(404, message, -32001, kSessionEnded);
    if (!session_known(state, *session)) return refuse_each(404, message, -32001, kSessionUnknown);
  }
  if (message.is_array() && !batches_allowed(state, headers, request_session(headers))) {
    return refuse_each(400, message, -32600, kNoBatches);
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
                                            std::string_view body, const ProgressSink& progress,
                                            const std::shared_ptr<ConnectionEnd>& connection_end) {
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
    answer = co_await answer_batch(host, state, message, session, new_session, connection_end);
  } else {
    auto a = co_await dispatch_rpc(host, state, message, session, new_session, progress, connection_end);
    answer = a ? json_response(200, *a) : HttpAnswer{202, {}, {}, std::nullopt};
  }
  answer.session = new_session;
  co_return answer;
}

HttpAnswer handle_mcp_delete(Mcp& state, const PostHeaders& headers) {
  if (auto refused = gate_refusal(state, headers)) return std::move(*refused);
  auto session = request_session(headers);
  if (!session || !session_known(state, *session)) {
    return rpc_error(404, session && session_ended(state, *session) ? kSessionEnded : kSessionUnknown);
  }
  end_session(state, *session);
  return HttpAnswer{200, {}, {}, std::nullopt};
}

}  // namespace molvek_lib::mcp::server
