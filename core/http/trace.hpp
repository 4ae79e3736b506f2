#pragma once
// W3C trace context and a request id for every hop of a send (also used by gRPC, WebSocket
// connections and the load tester on their own headers).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

/// The length of a drawn "traceparent" value: "00-", 32 digits, "-", 16 digits, "-01". Its trace
/// id, the value of a drawn "x-request-id", is the 32 digits at kTraceIdAt.
inline constexpr std::size_t kTraceparentSize = 55;
inline constexpr std::size_t kTraceIdAt = 3;
inline constexpr std::size_t kTraceIdSize = 32;

/// Writes a freshly drawn "traceparent" value into out[0, kTraceparentSize). Any thread; OS
/// random source (pooled); allocates nothing, for senders that keep a head with room for it.
void draw_traceparent(char* out);

/// Whether trace_headers would draw both headers: the headers name neither "traceparent" nor
/// "x-request-id".
bool draws_both_trace_headers(const std::vector<std::pair<std::string, std::string>>& headers);

/// ASCII case-insensitive equality of whole names, without trimming.
bool same_name(std::string_view a, std::string_view b);

}  // namespace molvek::http
