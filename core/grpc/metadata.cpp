// Request metadata from the request's headers, and received metadata as shown pairs.

#include "core/grpc/grpc.hpp"
#include "core/http/trace.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

namespace molvek::grpc {

namespace {

// Turns a request's header pairs into call metadata, and received metadata back into pairs for
// display. On the way out, names are trimmed, lower-cased and checked, reserved ones are dropped,
// and values under a "-bin" name are decoded from base64 to raw bytes; the first bad entry fails
// the whole conversion. On the way back nothing fails: "-bin" values are decoded and encoded
// again, and unprintable text becomes an empty value. Both directions share decode_either.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_|~`").find(c) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 65535) return false;
  for (char c : name)
    if (!token_char(c)) return false;
  return true;
}

bool reserved(std::string_view name) {
  // Compared exactly, so the caller must pass a lower-case name; request_metadata lowers it first.
  static constexpr std::string_view kReserved[] = {"te", "host", "connection", "user-agent", "content-length", "content-type"};
  for (auto r : kReserved)
    if (name == r) return true;
  return name.starts_with(":") || name.starts_with("grpc-");
}

bool ends_with_bin(std::string_view name) { return name.ends_with("-bin"); }

// Standard base64 with canonical padding, else without any padding.
std::optional<std::string> decode_either(std::string_view text) {
  if (auto bytes = util::base64_decode(text)) return bytes;
  // Only a text with no "=" at all is padded and tried again. A length of 4n+1 is refused, since
  // its last character carries 6 bits, too few for a byte. "YQ" has length 2, becomes "YQ==" and
  // decodes to "a".
  if (text.find('=') != std::string_view::npos || text.size() % 4 == 1) return std::nullopt;
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  return util::base64_decode(padded);
}

}  // namespace

Result<RequestMetadata> request_metadata(const HeaderPairs& headers, bool trace) {
  HeaderPairs pairs = headers;
  RequestMetadata out;
  if (trace) {
    auto t = http::trace_headers(headers);
    out.traceId = t.traceId;
    // Appended to the copy, so trace headers pass the same name and value checks as the caller's
    // own.
    for (auto& h : t.add) pairs.push_back(std::move(h));
  }
  for (const auto& [raw_name, value] : pairs) {
    std::string name = util::lower_ascii(util::trim_unicode(raw_name));
    if (name.empty() || reserved(name)) continue;
    // Counted after empty and reserved names are skipped, so these do not use up the limit.
    if (out.metadata.size() >= kMaxMetadataEntries)
      return make_error(Errc::invalid_input, "metadata holds more than 32768 entries");
    if (ends_with_bin(name)) {
      auto bytes = decode_either(util::trim_unicode(value));
      if (!bytes) return make_error(Errc::invalid_input, "metadata " + name + ": -bin values are base64");
      if (!valid_name(name)) return make_error(Errc::invalid_input, "invalid metadata key " + name);
      out.metadata.push_back({name, std::move(*bytes), true});
      continue;
    }
    if (!valid_name(name)) return make_error(Errc::invalid_input, "invalid metadata key " + name);
    for (char c : value) {
      auto b = static_cast<unsigned char>(c);
      if ((b < 0x20 && b != '\t') || b == 0x7F)
        return make_error(Errc::invalid_input, "metadata " + name + ": values must be printable ASCII");
    }
    out.metadata.push_back({name, value, false});
  }
  return out;
}

HeaderPairs metadata_pairs(const HeaderPairs& received) {
  HeaderPairs out;
  // Names in the order of their first appearance, each with all its values.
  std::vector<std::string> order;
  for (const auto& [name, value] : received) {
    (void)value;
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  }
  // Groups the values by name: received a=1, b=2, a=3 comes out as a=1, a=3, b=2.
  for (const auto& name : order) {
    if (name == "content-type") continue;
    for (const auto& [n, value] : received) {
      if (n != name) continue;
      if (ends_with_bin(name)) {
        // The wire may carry padded or unpadded base64, and several values joined by ",".
        std::string bytes;
        std::string_view rest = value;
        while (true) {
          auto comma = rest.find(',');
          auto part = util::trim_ascii(rest.substr(0, comma));
          // Each part is decoded by itself because padding may end a part in mid-value: "YQ==,Yg"
          // gives "a" and "b", shown as the base64 of "ab".
          if (auto b = decode_either(part)) bytes += *b;
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        out.emplace_back(name, util::base64_encode(bytes));
        continue;
      }
      bool printable = true;
      for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) printable = false;
      }
      out.emplace_back(name, printable ? value : std::string());
    }
  }
  return out;
}

}  // namespace molvek::grpc
