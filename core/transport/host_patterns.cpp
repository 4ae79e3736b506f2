#include "core/transport/host_patterns.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "core/transport/text.hpp"

namespace molvek::transport {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

UrlHandle parse(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return nullptr;
  std::string text(url);
  // Non-web schemes (socks5, ws, ftp...) are URLs too; only the host and port matter here.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
  return u;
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
  UrlHost out{text::ascii_lower(*host), 0};
  if (auto port = url_part(u.get(), CURLUPART_PORT)) {
    unsigned long long p = 0;
    if (!text::parse_u64(*port, p) || p > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(p);
  } else if (auto d = default_port(text::ascii_lower(*scheme))) {
    out.port = *d;
  } else {
    return std::nullopt;
  }
  return out;
}

bool host_matches(std::string_view pattern, std::string_view host, std::uint16_t port) {
  std::string p = text::ascii_lower(text::trim(pattern));
  std::string_view rest = p;
  if (text::starts_with(rest, "https://")) rest.remove_prefix(8);
  else if (text::starts_with(rest, "http://")) rest.remove_prefix(7);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return false;
  if (rest == "*") return true;

  std::string_view host_part = rest;
  auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view before = rest.substr(0, colon);
    bool bare_ipv6 = before.find(':') != std::string_view::npos && !text::ends_with(before, "]");
    unsigned long long n = 0;
    if (!bare_ipv6 && text::parse_u64(rest.substr(colon + 1), n) && n <= 65535) {
      if (n != port) return false;
      host_part = before;
    }
  }
  std::string_view h = strip_brackets(host);
  std::string_view pp = strip_brackets(host_part);
  if (text::starts_with(pp, "*.")) {
    std::string_view suffix = pp.substr(1);  // ".example.com"
    return h.size() > suffix.size() && text::ends_with(h, suffix);
  }
  if (text::starts_with(pp, ".")) return h.size() > pp.size() && text::ends_with(h, pp);
  return h == pp;
}

bool cidr_contains(std::string_view entry, std::string_view host) {
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  std::string net(entry.substr(0, slash));
  unsigned long long bits = 0;
  if (!text::parse_u64(entry.substr(slash + 1), bits)) return false;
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
  if (rem == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rem));
  return (a[full] & mask) == (b[full] & mask);
}

std::optional<UrlParts> url_parts(std::string_view url) {
  auto u = parse(url);
  if (!u) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts out{text::ascii_lower(*scheme), text::ascii_lower(*host), std::string(1, '/')};
  if (auto path = url_part(u.get(), CURLUPART_PATH); path && !path->empty()) out.path = std::move(*path);
  return out;
}

bool is_ip_literal(std::string_view host) {
  std::string h(strip_brackets(host));
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace molvek::transport
