#pragma once
// The one rule by which a host pattern the user wrote (insecure hosts, client-certificate
// hosts, proxy bypass entries, NO_PROXY) applies to the URL of a request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace molvek::transport {

struct UrlHost {
  std::string host;  // lower case; IPv6 in square brackets
  std::uint16_t port = 0;
  bool operator==(const UrlHost&) const = default;
};

/// Host and effective port of an absolute URL; none when it does not parse, has no host, or
/// has no explicit port and a scheme without a known default (http, https, ws, wss, ftp). Pure.
std::optional<UrlHost> url_host(std::string_view url);

/// A host pattern ("*", "example.com", "*.example.com", ".example.com", "host:8443",
/// "[::1]:8080", "::1", optionally with "http(s)://" in front and "/" behind) read once, for
/// settings whose patterns are matched against many URLs.
class HostPattern {
 public:
  explicit HostPattern(std::string_view pattern);
  /// Whether the pattern applies to the lower-case `host` and `port`. Pure.
  bool matches(std::string_view host, std::uint16_t port) const;

 private:
  enum class Kind : std::uint8_t { none, any, exact, suffix };
  Kind kind_ = Kind::none;
  bool hasPort_ = false;
  std::uint16_t port_ = 0;
  std::string host_;  // lower case, without brackets; for a suffix, from its leading "." on
};

/// Whether `pattern` (as HostPattern reads it) applies to the lower-case `host` and `port`. Pure.
bool host_matches(std::string_view pattern, std::string_view host, std::uint16_t port);

/// Whether `entry` is an IP range in CIDR form ("10.0.0.0/8", "fd00::/8") that holds `host`
/// (with or without square brackets). Pure.
bool cidr_contains(std::string_view entry, std::string_view host);

/// The pieces of an absolute URL that the cookie rules and proxy rules look at. Pure.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 in square brackets
  std::string path;    // "/" when the URL has none; no query or fragment
};
std::optional<UrlParts> url_parts(std::string_view url);

/// True for dotted IPv4 text and IPv6 text (bracketed or not).
bool is_ip_literal(std::string_view host);

}  // namespace molvek::transport
