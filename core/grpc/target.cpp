// Server addresses: what the user typed as a GrpcTarget, and its two text forms.

#include "core/grpc/grpc.hpp"
#include "core/util/text.hpp"

namespace molvek::grpc {

namespace {

// Turns a typed address into host, port and TLS choice, and back into text. parse_target strips
// the scheme, cuts at the path, splits the port off at the last colon and peels the brackets;
// authority puts brackets back around a host that contains a colon. The two timeout functions
// clamp milliseconds into a bounded range.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Five digits at most keep the sum below far from overflow; "000080" is refused for its length,
  // while "+80" passes as 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::string bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

Result<GrpcTarget> parse_target(std::string_view text) {
  const std::string input(util::trim_unicode(text));
  if (input.empty()) return make_error(Errc::invalid_input, "enter the server address, e.g. localhost:50051");
  std::string_view rest = input;
  std::optional<bool> scheme_tls;
  if (starts_with_ci(rest, "grpcs://") || starts_with_ci(rest, "https://")) {
    scheme_tls = true;
    rest.remove_prefix(starts_with_ci(rest, "grpcs://") ? 8 : 8);
  } else if (starts_with_ci(rest, "grpc://")) {
    scheme_tls = false;
    rest.remove_prefix(7);
  } else if (starts_with_ci(rest, "http://")) {
    scheme_tls = false;
    rest.remove_prefix(7);
  } else if (rest.find("://") != std::string_view::npos) {
    return make_error(Errc::invalid_input, "unsupported scheme in " + input + "; use grpc:// or grpcs://");
  }
  std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));

  std::string_view host_text = auth;
  std::optional<std::uint16_t> port;
  auto colon = auth.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view head = auth.substr(0, colon);
    bool head_closed = !head.empty() && head.back() == ']';
    bool head_open = !head.empty() && head.front() == '[';
    // "[::1]:50051" splits into "[::1]" and 50051. In a bare "[::1]" the last colon lies inside
    // the brackets and "1]" is no port; the opening bracket then prevents the error and the whole
    // text stays the host.
    if (!head_closed || head_open) {
      if (auto p = port_number(auth.substr(colon + 1))) {
        host_text = head;
        port = p;
      } else if (!head_open) {
        return make_error(Errc::invalid_input, "invalid port in " + input);
      }
    }
  }
  while (!host_text.empty() && host_text.front() == '[') host_text.remove_prefix(1);
  while (!host_text.empty() && host_text.back() == ']') host_text.remove_suffix(1);
  if (host_text.empty()) return make_error(Errc::invalid_input, "no host in " + input);

  GrpcTarget t;
  t.host = std::string(host_text);
  if (port) {
    t.port = *port;
    t.tls = scheme_tls ? *scheme_tls : *port == 443;
  } else {
    t.tls = scheme_tls.value_or(false);
    t.port = t.tls ? 443 : 80;
  }
  return t;
}

std::string target_text(const GrpcTarget& target) {
  return (target.tls ? "grpcs://" : "grpc://") + authority(target);
}

std::string authority(const GrpcTarget& target) { return bracketed(target.host) + ":" + std::to_string(target.port); }

std::chrono::milliseconds connect_timeout(std::uint64_t timeout_ms) {
  // Zero is not "no limit" here: it becomes one second, and the ceiling is thirty.
  if (timeout_ms < 1000) timeout_ms = 1000;
  if (timeout_ms > 30000) timeout_ms = 30000;
  return std::chrono::milliseconds(timeout_ms);
}

std::chrono::milliseconds call_timeout(std::uint64_t timeout_ms) {
  // Zero becomes 1 ms. The cap of 2^40 ms, about 34 years, still fits a signed 64-bit nanosecond
  // count.
  return std::chrono::milliseconds(timeout_ms == 0 ? 1 : static_cast<std::int64_t>(std::min<std::uint64_t>(timeout_ms, 1ull << 40)));
}

}  // namespace molvek::grpc
