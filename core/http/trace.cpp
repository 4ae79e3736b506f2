#include "core/util/text.hpp"
#include "core/http/trace.hpp"

#include "core/resolve/uuid.hpp"

#include <array>

namespace molvek::http {

bool same_name(std::string_view a, std::string_view b) { return util::iequals_ascii(a, b); }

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
    out.traceId = v.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  } else {
    std::array<resolve::Uuid, 2> drawn;  // the trace id and the span id, from one draw
    resolve::id_uuids(drawn);
    // The digits go straight into the header's value; the id is taken from it.
    std::string parent;
    parent.reserve(55);  // "00-", 32 digits, "-", 16 digits, "-01"
    parent.append("00-");
    resolve::append_uuid_hex(parent, drawn[0]);
    parent.push_back('-');
    resolve::append_uuid_hex(parent, drawn[1], 8);
    parent.append("-01");
    out.traceId.emplace(parent, 3, 32);
    out.add.reserve(2);
    out.add.emplace_back("traceparent", std::move(parent));
  }
  if (!has_request_id) out.add.emplace_back("x-request-id", *out.traceId);
  return out;
}

}  // namespace molvek::http
