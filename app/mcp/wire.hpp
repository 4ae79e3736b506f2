#pragma once
// The JSON-RPC texts the endpoint writes: compact JSON straight into a reply, and error bodies.

#include <memory>
#include <string>
#include <string_view>

#include "app/mcp/mcp.hpp"

namespace molvek_lib::mcp::server {

/// A compact text and, when `spliced` is set, a JSON string literal shared with a workspace
/// version's cache that goes in at byte `at` of `text`: a megabyte listing is sent from where it
/// is kept, only the envelope and the id written per call.
struct SplicedText {
  std::string text;
  std::shared_ptr<const std::string> spliced;
  std::size_t at = 0;
};

/// Appends the compact text of `v` to `out`, the room reserved once. Invalid UTF-8 is replaced.
/// A spliced_text() marker in `v` is written as `spliced` (nothing without it).
void append_compact(std::string& out, const json& v, const std::string* spliced = nullptr);
/// The compact text of `v` with the place of its spliced_text() marker noted instead of the
/// literal written there: the transport sends the shared literal from where it is kept.
SplicedText compact_spliced(const json& v, std::shared_ptr<const std::string> spliced);
/// The text with the literal written in its place.
std::string whole_text(const SplicedText& t);
std::string compact(const json& v);
/// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}.
json error_body(int code, std::string_view message, json id = nullptr);
/// A string member written ahead of time, as a marker: the literal (quotes and escapes included)
/// travels beside the value, shared with the workspace version's cache, never copied into it.
/// Only append_compact and compact_spliced may write a value holding one.
json spliced_text();
/// A message that answers a request (a client's reply): nothing to answer back.
bool is_reply(const json& message);

}  // namespace molvek_lib::mcp::server
