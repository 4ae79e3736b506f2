/*
 * Three table-driven tests pin how a URL is reduced to a host and port, how a pattern is matched
 * against that pair, and how an address is tested against a CIDR range. The pattern test feeds the
 * result of url_host into host_matches, so its rows also depend on the parsing and default ports
 * checked in the first test. The range test passes host text directly.
 */
#include <gtest/gtest.h>

#include "core/transport/host_patterns.hpp"

namespace molvek::transport {
namespace {

TEST(UrlHost, HostAndEffectivePort) {
  struct Case {
    const char* url;
    std::optional<UrlHost> expected;
  };
  // Without an explicit port the scheme supplies one, such as 443 for wss. socks5 has no default
  // here, so it yields nullopt until the URL names 1080 itself. Hosts come back in lower case, and
  // IPv6 literals keep their brackets.
  const Case cases[] = {
      {"http://Example.COM/x", UrlHost{"example.com", 80}},
      {"https://h:8443", UrlHost{"h", 8443}},
      {"wss://h", UrlHost{"h", 443}},
      {"ws://h/chat", UrlHost{"h", 80}},
      {"ftp://files.example", UrlHost{"files.example", 21}},
      {"socks5://h", std::nullopt},
      {"socks5://h:1080", UrlHost{"h", 1080}},
      {"http://[::1]:8080/", UrlHost{"[::1]", 8080}},
      {"https://127.0.0.1/", UrlHost{"127.0.0.1", 443}},
      {"not a url", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_host(c.url), c.expected);
  }
}

TEST(HostMatches, PatternTable) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"*.example.com", "https://api.example.com/", true},
      {"*.example.com", "https://a.b.example.com/", true},
      {"*.example.com", "https://example.com/", false},
      {"*.example.com", "https://badexample.com/", false},
      {".example.com", "https://api.example.com/", true},
      {".example.com", "https://a.b.example.com/", true},
      {".example.com", "https://example.com/", false},
      {".example.com", "https://badexample.com/", false},
      {"example.com", "http://example.com:1234/", true},
      {"example.com", "https://example.com/", true},
      {"Example.com:8443", "https://example.com:8443/", true},
      {"Example.com:8443", "https://example.com/", false},
      {"HTTPS://example.com/", "http://example.com/", true},
      {"localhost:443", "https://localhost/", true},
      {"localhost:443", "http://localhost/", false},
      {"[::1]:8080", "http://[::1]:8080/", true},
      {"[::1]:8080", "http://[::1]:8081/", false},
      {"::1", "http://[::1]/", true},
      {"::1", "http://[::1]:9999/", true},
      {"*", "https://anything.at.all:1/", true},
      {"", "https://example.com/", false},
      {"   ", "https://example.com/", false},
      {"*:8080", "http://example.com:8080/", false},
      {"example.com:abc", "https://example.com/", false},
      {"example.com:", "https://example.com/", false},
      {"example.com/api", "https://example.com/api", false},
      {"example.com/", "https://example.com/", true},
      {"  example.com\t", "https://example.com/", true},
      {"example.com:+443", "https://example.com/", true},
      {"example.com:65536", "https://example.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.url);
    auto target = url_host(c.url);
    // Stops the test here, because the next line dereferences target.
    ASSERT_TRUE(target);
    EXPECT_EQ(host_matches(c.pattern, target->host, target->port), c.matches);
  }
}

TEST(CidrContains, RangesOfBothFamilies) {
  struct Case {
    const char* entry;
    const char* host;
    bool inside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.1.2.3", true},   {"10.0.0.0/8", "11.0.0.1", false}, {"10.0.0.0/+8", "10.9.9.9", true},
      {"10.0.0.0/33", "10.0.0.1", false}, {"192.168.1.0/23", "192.168.0.7", true}, {"192.168.1.0/24", "192.168.0.7", false},
      {"fd00::/8", "[fd00::1]", true},    {"fd00::/8", "fe80::1", false},    {"fd00::/8", "10.0.0.1", false},
      {"10.0.0.0/8", "example.com", false}, {"example.com", "example.com", false}, {"0.0.0.0/0", "1.2.3.4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + c.host);
    EXPECT_EQ(cidr_contains(c.entry, c.host), c.inside);
  }
}

}  // namespace
}  // namespace molvek::transport
