/*
 * Turns URLs into comparable host, port, scheme and path values, and tests hosts against
 * user-written patterns and CIDR blocks. URL reading goes through libcurl's URL parser, and hosts
 * and schemes come out in lower case. A HostPattern is parsed once and can then be matched
 * repeatedly against a host and port such as url_host yields. The functions share no mutable
 * state, and unreadable input ends in an empty optional or a false match.
 */
#include "core/transport/host_patterns.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <memory>

#include "core/util/curl.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"

namespace molvek::transport {
namespace {

using util::url_part;

// Yields null when the URL can't be parsed, so callers test the handle before reading parts from
// it.
util::CurlUrl parse(std::string_view url) {
  // Non-web schemes (socks5, ws, ftp...) are URLs too; only the host and port matter here.
  auto u = util::parse_curl_url(std::string(url), CURLU_NON_SUPPORT_SCHEME);
  return u ? std::move(*u) : nullptr;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string_view strip_brackets(std::string_view s) {
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<UrlHost> url_host(std::string_view url) {
  auto u = parse(url);
  if (!u) return std::nullopt;
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (!host || host->empty() || !scheme) return std::nullopt;
  UrlHost out{util::lower_ascii(*host), 0};
  if (auto port = url_part(u.get(), CURLUPART_PORT)) {
    auto p = util::parse_int<std::uint16_t>(*port, util::Plus::allowed);
    if (!p) return std::nullopt;
    out.port = *p;
  } else if (auto d = default_port(util::lower_ascii(*scheme))) {
    out.port = *d;
  } else {
    return std::nullopt;
  }
  return out;
}

HostPattern::HostPattern(std::string_view pattern) {
  std::string p = util::lower_ascii(util::trim_unicode(pattern));
  std::string_view rest = p;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  else if (rest.starts_with("http://")) rest.remove_prefix(7);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return;
  if (rest == "*") {
    kind_ = Kind::any;
    return;
  }
  std::string_view host_part = rest;
  auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view before = rest.substr(0, colon);
    // Tells a port from the last group of an unbracketed IPv6 address: "[::1]:8443" gives port
    // 8443, while "::1" stays whole as a host. If the text after the colon is no 16-bit number, it
    // also stays in the host.
    bool bare_ipv6 = before.find(':') != std::string_view::npos && !before.ends_with("]");
    auto n = util::parse_int<std::uint16_t>(rest.substr(colon + 1), util::Plus::allowed);
    if (!bare_ipv6 && n) {
      hasPort_ = true;
      port_ = *n;
      host_part = before;
    }
  }
  std::string_view pp = strip_brackets(host_part);
  if (pp.starts_with("*.")) {
    kind_ = Kind::suffix;
    host_.assign(pp.substr(1));  // ".example.com"
  } else {
    kind_ = pp.starts_with(".") ? Kind::suffix : Kind::exact;
    host_.assign(pp);
  }
}

// The host is compared as given, so callers must pass it in lower case. Brackets are dropped on
// both sides, letting "[::1]" equal "::1".
bool HostPattern::matches(std::string_view host, std::uint16_t port) const {
  switch (kind_) {
    case Kind::none: return false;
    case Kind::any: return true;
    case Kind::exact:
    case Kind::suffix: break;
  }
  if (hasPort_ && port_ != port) return false;
  std::string_view h = strip_brackets(host);
  // The kept leading dot makes ".example.com" match "api.example.com" but neither "example.com"
  // nor "badexample.com".
  if (kind_ == Kind::suffix) return h.size() > host_.size() && h.ends_with(host_);
  return h == host_;
}

bool host_matches(std::string_view pattern, std::string_view host, std::uint16_t port) {
  return HostPattern(pattern).matches(host, port);
}

// Both addresses must be of the same family. A prefix of 0 compares no bits and so matches every
// address of that family.
bool cidr_contains(std::string_view entry, std::string_view host) {
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  std::string net(entry.substr(0, slash));
  const auto prefix = util::parse_int<unsigned>(entry.substr(slash + 1), util::Plus::allowed);
  if (!prefix) return false;
  const unsigned bits = *prefix;
  std::string h(strip_brackets(host));
  std::array<unsigned char, 16> a{}, b{};
  if (inet_pton(AF_INET, net.c_str(), a.data()) == 1) {
    if (bits > 32 || inet_pton(AF_INET, h.c_str(), b.data()) != 1) return false;
  } else if (inet_pton(AF_INET6, net.c_str(), a.data()) == 1) {
    if (bits > 128 || inet_pton(AF_INET6, h.c_str(), b.data()) != 1) return false;
  } else {
    return false;
  }
  std::size_t full = bits / 8, rem = bits % 8;
  if (std::memcmp(a.data(), b.data(), full) != 0) return false;
  // Must come before the masked comparison: for a /128 prefix, full is 16, one past the end of the
  // arrays.
  if (rem == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rem));
  return (a[full] & mask) == (b[full] & mask);
}

// Needs no port, so it accepts URLs whose scheme has no known default; a missing path becomes "/".
std::optional<UrlParts> url_parts(std::string_view url) {
  auto u = parse(url);
  if (!u) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts out{util::lower_ascii(*scheme), util::lower_ascii(*host), std::string(1, '/')};
  if (auto path = url_part(u.get(), CURLUPART_PATH); path && !path->empty()) out.path = std::move(*path);
  return out;
}

// The copy gives inet_pton its terminated string, and 16 bytes hold either address family.
bool is_ip_literal(std::string_view host) {
  std::string h(strip_brackets(host));
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace molvek::transport
