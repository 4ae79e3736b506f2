#pragma once
// The JSON-RPC texts the endpoint writes: compact JSON straight into a reply, and error bodies.

#include <string>
#include <string_view>

#include "app/mcp/mcp.hpp"

namespace molvek_lib::mcp::server {

/// Appends the compact text of `v` to `out`, the room reserved once. Invalid UTF-8 is replaced.
void append_compact(std::string& out, const json& v);
std::string compact(const json& v);
/// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}.
json error_body(int code, std::string_view message, json id = nullptr);
/// A string member written ahead of time: `literal` is already a JSON string literal (quotes and
/// escapes included), kept in the value as a binary node of its own subtype that append_compact
/// writes as it is. Only append_compact and compact may write a value holding one.
json quoted_text(const std::string& literal);
/// A message that answers a request (a client's reply): nothing to answer back.
bool is_reply(const json& message);

}  // namespace molvek_lib::mcp::server
