// The connection test against the Node peers, and its advice table.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/http/network_test.hpp"
#include "tests/http/peer.hpp"

namespace molvek::http {
namespace {

namespace asio = boost::asio;
using test::Peer;

transport::SendOptions trusting() {
  transport::SendOptions o;
  o.proxy.mode = transport::ProxyMode::none;
  o.tls.useSystemCa = false;
  o.tls.ca.push_back({"ca", "test CA", Peer::get().ca_file, true});
  return o;
}

NetworkTestResult run(std::string url, transport::SendOptions o) {
  asio::thread_pool pool(1);
  auto f = asio::co_spawn(pool, network_test(pool.get_executor(), std::move(url), std::move(o)), asio::use_future);
  auto r = f.get();
  pool.join();
  return r;
}

TEST(NetworkTest, AgainstPeers) {
  auto untrusted = trusting();
  untrusted.tls.ca.clear();
  auto insecure = untrusted;
  insecure.tls.insecureHosts = {"127.0.0.1"};
  auto zero = trusting();
  zero.timeoutMs = 0;
  auto proxied = trusting();
  proxied.proxy.mode = transport::ProxyMode::manual;
  proxied.proxy.url = "127.0.0.1:1";
  auto missing_ca = trusting();
  missing_ca.tls.ca[0].path = "/no/such/ca.pem";
  struct Case {
    const char* name;
    std::string url;
    transport::SendOptions options;
    bool ok;
    std::optional<std::uint16_t> status;
    const char* hint_start;  // nullptr: no hint
  } cases[] = {
      {"404 is reachable", Peer::get().url("tls13", "/status/404"), trusting(), true, 404, nullptr},
      {"redirect is not followed", Peer::get().url("tls12", "/redirect/301"), trusting(), true, 301, nullptr},
      {"bare host gets https", "  127.0.0.1:" + std::to_string(Peer::get().port("tls13")) + "/echo ", trusting(), true, 200, nullptr},
      {"untrusted authority", Peer::get().url("tls13", "/echo"), untrusted, false, std::nullopt, "The server's certificate is not signed"},
      {"insecure host", Peer::get().url("tls13", "/echo"), insecure, true, 200, nullptr},
      {"refused", "http://127.0.0.1:1/", trusting(), false, std::nullopt, "Nothing is listening"},
      {"refused proxy", Peer::get().url("plain", "/echo"), proxied, false, std::nullopt, "Could not reach the proxy"},
      {"1 ms limit", Peer::get().url("plain", "/slow-head?ms=300"), zero, false, std::nullopt, "No answer in time"},
      {"other scheme fails in the client", "ftp://127.0.0.1:1/", trusting(), false, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.url, c.options);
    EXPECT_EQ(r.ok, c.ok) << r.error.value_or("");
    EXPECT_EQ(r.status, c.status);
    if (c.hint_start) {
      ASSERT_TRUE(r.hint) << r.error.value_or("");
      EXPECT_EQ(r.hint->rfind(c.hint_start, 0), 0u) << *r.hint;
    } else {
      EXPECT_FALSE(r.hint) << *r.hint;
    }
    EXPECT_EQ(r.error.has_value(), !c.ok);
    EXPECT_EQ(r.httpVersion.empty(), !c.ok);
  }
  auto r = run("127.0.0.1:" + std::to_string(Peer::get().port("tls13")), trusting());
  EXPECT_EQ(r.url, "https://127.0.0.1:" + std::to_string(Peer::get().port("tls13")));
  ASSERT_TRUE(r.serverCert);
  EXPECT_EQ(r.serverCert->name, "localhost");
  EXPECT_TRUE(r.network.verifyTls);
  EXPECT_EQ(r.network.customCa, 1u);
  auto j = to_json(r);
  EXPECT_EQ(j.size(), 9u);
  EXPECT_EQ(j["network"]["proxyMode"], "none");

  auto bad = run(Peer::get().url("tls13", "/echo"), missing_ca);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "CA certificate /no/such/ca.pem: No such file or directory");
  EXPECT_FALSE(bad.hint);
  EXPECT_EQ(bad.timeMs, 0u);
  EXPECT_EQ(bad.network, NetworkInfo{});
}

TEST(NetworkTest, HintClassesInOrder) {
  using transport::ProxyMode;
  struct Case {
    const char* message;
    ProxyMode mode;
    const char* hint_start;
  } cases[] = {
      {"invalid peer certificate: UnknownIssuer", ProxyMode::none, "The server's certificate is not signed"},
      {"certificate NotValidForName", ProxyMode::none, "The certificate was issued"},
      {"certificate expired", ProxyMode::none, "The server's certificate has expired."},
      {"received fatal alert: CertificateRequired", ProxyMode::none, "The server asked for a client certificate"},
      {"sslv3 alert handshake failure", ProxyMode::none, "The server asked for a client certificate"},
      {"CONNECT tunnel failed, response 407", ProxyMode::manual, "The proxy needs"},
      {"proxy connect timed out", ProxyMode::system, "Could not reach the proxy"},
      {"Connection refused", ProxyMode::manual, "Could not reach the proxy"},
      {"dns error: failed to lookup address", ProxyMode::none, "The host name could not be found"},
      {"operation timed out", ProxyMode::none, "No answer in time"},
      {"Connection refused", ProxyMode::none, "Nothing is listening"},
      {"something else", ProxyMode::none, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto h = failure_hint(c.message, c.mode);
    if (!c.hint_start) {
      EXPECT_FALSE(h);
      continue;
    }
    ASSERT_TRUE(h);
    EXPECT_EQ(h->rfind(c.hint_start, 0), 0u) << *h;
  }
}

}  // namespace
}  // namespace molvek::http
