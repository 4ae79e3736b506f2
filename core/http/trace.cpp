/*
 * Supplies the tracing headers of an outgoing request. A scan of its headers decides whether the
 * id comes from an existing traceparent or is drawn anew, and an added x-request-id repeats that
 * id. The drawing step fills a caller's buffer and also serves the scan, so both give the same
 * layout.
 */
#include "core/util/text.hpp"
#include "core/http/trace.hpp"

#include "core/resolve/uuid.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace molvek::http {

bool same_name(std::string_view a, std::string_view b) { return util::iequals_ascii(a, b); }

void draw_traceparent(char* out) {
  std::array<resolve::Uuid, 2> drawn;  // the trace id and the span id, from one draw
  resolve::id_uuids(drawn);
  std::memcpy(out, "00-", 3);
  resolve::write_uuid_hex(out + kTraceIdAt, drawn[0]);
  out[kTraceIdAt + kTraceIdSize] = '-';
  // Eight bytes of the second UUID give 16 digits at offsets 36 to 51; "-01" then fills 52 to 54,
  // with no terminating zero.
  resolve::write_uuid_hex(out + kTraceIdAt + kTraceIdSize + 1, drawn[1], 8);
  std::memcpy(out + kTraceparentSize - 3, "-01", 3);
}

bool draws_both_trace_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
  return std::none_of(headers.begin(), headers.end(), [](const auto& h) {
    return same_name(h.first, "traceparent") || same_name(h.first, "x-request-id");
  });
}

TraceHeaders trace_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
  TraceHeaders out;
  const std::pair<std::string, std::string>* parent = nullptr;
  bool has_request_id = false;
  for (const auto& h : headers) {
    if (!parent && same_name(h.first, "traceparent")) parent = &h;
    if (same_name(h.first, "x-request-id")) has_request_id = true;
  }
  if (parent) {
    const std::string& v = parent->second;
    auto first = v.find('-');
    if (first == std::string::npos) return out;  // no id to carry: nothing is added
    auto second = v.find('-', first + 1);
    // "00-abc-def-01" gives "abc"; without a second dash, as in "00-abc", the rest is the id.
    out.traceId = v.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  } else {
    std::string parent(kTraceparentSize, '0');  // the digits go straight into the header's value
    draw_traceparent(parent.data());
    out.traceId.emplace(parent, kTraceIdAt, kTraceIdSize);
    out.add.reserve(2);
    out.add.emplace_back("traceparent", std::move(parent));
  }
  // The dereference holds because both branches that reach this line have set traceId.
  if (!has_request_id) out.add.emplace_back("x-request-id", *out.traceId);
  return out;
}

}  // namespace molvek::http
