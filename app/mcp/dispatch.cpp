// The JSON-RPC dispatcher: one message in, its answer (or none for a notification) out.
#include <boost/asio/use_awaitable.hpp>

#include "app/mcp/calls.hpp"
#include "app/mcp/tools.hpp"
#include "app/mcp/wire.hpp"

namespace molvek_lib::mcp::server {

namespace asio = boost::asio;

namespace {

// Answers one JSON-RPC message at a time: dispatch_rpc checks the message's shape, picks a branch
// by method name and returns the reply object, or nullopt when nothing is to be sent back. An
// initialize message goes through initialize_result, which settles the protocol version and hands
// the opened session back through new_session; no other branch sets it. Only tools/call suspends
// the coroutine, and its reply may carry a text kept apart from the JSON value.
json initialize_result(Mcp& state, const json& params, std::optional<std::string>& new_session) {
  std::string version(kProtocolVersion);
  std::string client = "Agent";
  if (params.is_object()) {
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
      for (std::string_view known : kProtocolVersions) {
        // A version that matches none of the known ones leaves kProtocolVersion in place, so the
        // client is offered that instead of an error.
        if (v->get_ref<const std::string&>() == known) version = known;
      }
    }
    if (auto info = params.find("clientInfo"); info != params.end() && info->is_object()) {
      // The title wins over the name; a title that is not a string falls through to the name, and
      // with neither the client stays "Agent".
      if (auto t = info->find("title"); t != info->end() && t->is_string()) client = t->get<std::string>();
      else if (auto n = info->find("name"); n != info->end() && n->is_string()) client = n->get<std::string>();
    }
  }
  // The versions are compared as text, which puts MCP's year-month-day revisions in date order.
  new_session = open_session(state, client, version >= kBatchlessProtocol);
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

}  // namespace

asio::awaitable<std::optional<RpcAnswer>> dispatch_rpc(commands::Host& host, Mcp& state, const json& message,
                                                  const std::optional<std::string>& session,
                                                  std::optional<std::string>& new_session,
                                                  const ProgressSink& progress,
                                                  const std::shared_ptr<ConnectionEnd>& connection_end) {
  // An array fails here too, so a batch has to be split into its messages before this call.
  if (!message.is_object()) co_return error_body(-32600, kNotAMessage);
  // Only a missing id makes a notification: "id": null still counts as a request and gets an
  // answer.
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
  // This refers into message, which is itself a reference, so the caller must keep it alive until
  // the coroutine finishes.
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
    auto reply = co_await answer_tools_call(host, state, message["id"], params, session, progress, connection_end);
    // An empty reply means the call is to go unanswered, so the prepared envelope is dropped.
    if (!reply) co_return std::nullopt;
    answer[reply->isError ? "error" : "result"] = std::move(reply->value);
    // The text travels beside the value and is joined in only when json_response serialises the
    // answer.
    co_return RpcAnswer{std::move(answer), std::move(reply->text)};
  } else if (method == "resources/list") {
    // Resources and prompts are not among the announced capabilities, yet a client that asks gets
    // an empty list instead of "Method not found".
    answer["result"] = json{{"resources", json::array()}};
  } else if (method == "prompts/list") {
    answer["result"] = json{{"prompts", json::array()}};
  } else {
    answer["error"] = json{{"code", -32601}, {"message", "Method not found: " + method}};
  }
  co_return answer;
}

}  // namespace molvek_lib::mcp::server
