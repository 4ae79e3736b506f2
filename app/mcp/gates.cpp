// The gates every request passes: origin, host and token; and the gates' answers.
#include <openssl/crypto.h>

#include <algorithm>

#include "app/mcp/server.hpp"
#include "app/mcp/wire.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::server {

bool printable(std::string_view text) {
  for (unsigned char c : text) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  }
  return true;
}

bool origin_allowed(const std::optional<std::string>& origin) {
  // "null" is what a sandboxed page or a file sends, and an origin no browser writes (control
  // or other bytes outside printable ASCII) is no loopback page either. A page's origin is
  // exactly "http(s)://host[:port]" (RFC 6454): anything more (a user part, a path) or less (no
  // scheme) names no page of this machine.
  if (!origin) return true;
  if (!printable(*origin) || origin->find('\t') != std::string::npos || *origin == "null") return false;
  // Schemes and host names are case-insensitive (RFC 3986): "http://LOCALHOST" is this machine.
  const auto starts_with = [](std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && molvek::util::iequals_ascii(text.substr(0, prefix.size()), prefix);
  };
  std::string_view rest = *origin;
  if (starts_with(rest, "http://")) rest.remove_prefix(7);
  else if (starts_with(rest, "https://")) rest.remove_prefix(8);
  else return false;
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (!starts_with(rest, host)) continue;
    std::string_view port = rest.substr(host.size());
    if (port.empty()) return true;
    if (port[0] != ':' || port.size() < 2 || port.size() > 6) return false;
    return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

bool token_matches(const std::optional<std::string>& authorization, std::string_view configured) {
  if (!authorization || !printable(*authorization)) return false;
  std::string_view presented;
  std::string_view value = *authorization;
  // The scheme name is case-insensitive (RFC 9110); clients write it as they please.
  if (value.size() >= 7 && molvek::util::iequals_ascii(value.substr(0, 6), "bearer") && value[6] == ' ') {
    presented = molvek::util::trim_ascii(value.substr(7));
  }
  if (configured.empty() || presented.size() != configured.size()) return false;
  return CRYPTO_memcmp(presented.data(), configured.data(), configured.size()) == 0;
}

bool host_allowed(const std::optional<std::string>& host, std::uint16_t port) {
  if (!host) return false;
  const std::string suffix = ":" + std::to_string(port);
  // Host names are case-insensitive: "LOCALHOST:7791" names this server as well.
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (molvek::util::iequals_ascii(*host, std::string(name) + suffix)) return true;
  }
  return false;
}

HttpAnswer rpc_error(unsigned status, std::string_view message) {
  return HttpAnswer{status, compact(error_body(-32001, message)), "application/json", std::nullopt};
}

HttpAnswer json_response(unsigned status, const json& value) {
  return HttpAnswer{status, compact(value), "application/json", std::nullopt};
}

HttpAnswer json_response(unsigned status, const RpcAnswer& answer) {
  if (!answer.text) return json_response(status, answer.value);
  SplicedText t = compact_spliced(answer.value, answer.text);
  HttpAnswer out{status, std::move(t.text), "application/json", std::nullopt};
  out.spliced = std::move(t.spliced);
  out.splicedAt = t.at;
  return out;
}

}  // namespace molvek_lib::mcp::server
