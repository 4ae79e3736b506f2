#pragma once
// W3C trace context and a request id for every hop of a send (also used by gRPC, WebSocket
// connections and the load tester on their own headers).

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace molvek::http {

struct TraceHeaders {
  std::optional<std::string> traceId;
  std::vector<std::pair<std::string, std::string>> add;  // "traceparent", then "x-request-id"
};

/// Reads the headers (names compared ASCII case-insensitively) and gives the trace id and the
/// headers to append: a user "traceparent" supplies the id (its second "-" field), otherwise a
/// fresh one is drawn; "x-request-id" is added when missing. Any thread; OS random source.
TraceHeaders trace_headers(const std::vector<std::pair<std::string, std::string>>& headers);

/// ASCII case-insensitive equality of whole names, without trimming.
bool same_name(std::string_view a, std::string_view b);

}  // namespace molvek::http
