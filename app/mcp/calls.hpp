#pragma once
// tools/call as the dispatcher hands it over: the session's bound, the agent's cancel, the
// tool behind the access level, and the activity entry.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/mcp/server.hpp"

namespace molvek_lib::mcp::server {

/// The answer's `result` (a tool result) or `error` (a JSON-RPC error) member.
struct CallReply {
  bool isError = false;
  json value;
  /// The literal a spliced_text() marker in `value` stands for, when set.
  std::shared_ptr<const std::string> text = {};
};

/// Runs one tools/call with request id `id`; none when its agent cancelled it, or its connection
/// ended (`connection_end`) before the call acted, since nobody reads an answer then (nothing is
/// logged either). A call that acted is answered whenever its connection ended.
boost::asio::awaitable<std::optional<CallReply>> answer_tools_call(commands::Host& host, Mcp& state, const json& id,
                                                                   const json& params,
                                                                   const std::optional<std::string>& session,
                                                                   const ProgressSink& progress,
                                                                   std::shared_ptr<ConnectionEnd> connection_end);

/// notifications/cancelled: ends the named call of the same session at once. An id that names
/// no call being answered (answered already, or never sent) changes nothing.
void cancel_call(Mcp& state, const json& params, const std::optional<std::string>& session);

}  // namespace molvek_lib::mcp::server
