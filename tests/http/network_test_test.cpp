// The connection test against the Node peers, and its advice table.

#include <cerrno>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/http/network_test.hpp"
#include "core/http/send.hpp"
#include "tests/http/peer.hpp"
#include "tests/support/loopback.hpp"

namespace molvek::http {
namespace {

namespace asio = boost::asio;
using test::Peer;

// The starting point of the cases: no proxy and no system certificates, only the test CA, so the
// proxy and trust settings of the machine running the tests cannot change a result. Callers alter
// their own copy.
transport::SendOptions trusting() {
  transport::SendOptions o;
  o.proxy.mode = transport::ProxyMode::none;
  o.tls.useSystemCa = false;
  o.tls.ca.push_back({"ca", "test CA", Peer::get().ca_file, true});
  return o;
}

// A peer on 127.0.0.1 that reads what a connection first sends (a ClientHello) and closes it
// cleanly: a TLS handshake cut off by the server.
class ClosingPeer {
 public:
  // listen_loopback fills port_ with the port it was given, and only then does the thread start
  // accepting on the listener.
  ClosingPeer() : listener_(molvek::test::listen_loopback(16, port_)), acceptor_([this] {
    // Serves one connection after another until accept fails, which the destructor brings about by
    // shutting the listener down.
    for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
      // The first bytes are read before closing because closing a socket with unread data would
      // reset the connection, and the client would see another error than a clean end.
      char buf[16384];
      (void)::recv(fd, buf, sizeof buf, 0);
      ::close(fd);
    }
  }) {}
  ~ClosingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The thread must have left accept before the descriptor is closed; otherwise the number could
    // be reused while the loop still calls accept on it. The shutdown before this line is what
    // wakes it.
    acceptor_.join();
    ::close(listener_);
  }
  // The thread captures this, so the object must stay where it was built.
  ClosingPeer(const ClosingPeer&) = delete;
  ClosingPeer& operator=(const ClosingPeer&) = delete;
  int port() const { return port_; }

 private:
  // The order of these members matters, since they are initialised as declared. port_ comes before
  // listener_, or its 0 would overwrite the port just stored, and the thread comes last because it
  // uses the listener at once.
  int port_ = 0;
  int listener_;
  std::thread acceptor_;
};

// Runs the coroutine on a pool with one thread and blocks until it is done. get rethrows an
// exception from the coroutine in the calling test; join then waits for the pool's thread to
// finish.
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
  // Copied after the CA list was cleared, so a success with these options can come only from the
  // exemption for 127.0.0.1.
  auto insecure = untrusted;
  insecure.tls.insecureHosts = {"127.0.0.1"};
  auto zero = trusting();
  // A limit of 0 does not switch the timeout off: the case that uses it expects a timeout after 1
  // ms.
  zero.timeoutMs = 0;
  auto proxied = trusting();
  proxied.proxy.mode = transport::ProxyMode::manual;
  // No listener is expected on port 1, so the connection to the proxy is refused although the
  // target itself is up.
  proxied.proxy.url = "127.0.0.1:1";
  auto missing_ca = trusting();
  missing_ca.tls.ca[0].path = "/no/such/ca.pem";
  auto bad_certs = trusting();
  bad_certs.tls.ca = {{"ca", "bad certificates' CA", test::BadCertPeers::get().ca_file, true}};
  auto slow = trusting();
  slow.timeoutMs = 200;
  // Declared before the table, which puts its port into a URL, and alive until all cases have run.
  ClosingPeer closing;
  struct Case {
    const char* name;
    std::string url;
    transport::SendOptions options;
    bool ok;
    // Holds a value exactly when an HTTP answer came, whatever its status: 404 and 301 count as
    // reachable too.
    std::optional<std::uint16_t> status;
    const char* version;     // of an answer
    const char* hint_start;  // nullptr: no hint
    // The default matches every error text, as each string starts with the empty one. The ftp case
    // uses it because only the failure matters there, not its words.
    const char* error_start = "";
  } cases[] = {
      {"404 is reachable", Peer::get().url("tls13", "/status/404"), trusting(), true, 404, "HTTP/1.1", nullptr},
      {"redirect is not followed", Peer::get().url("tls12", "/redirect/301"), trusting(), true, 301, "HTTP/1.1", nullptr},
      {"bare host gets https", "  127.0.0.1:" + std::to_string(Peer::get().port("tls13")) + "/echo ", trusting(), true,
       200, "HTTP/1.1", nullptr},
      {"an HTTP/2 server is spoken to in HTTP/1.1", Peer::get().url("h2both", "/echo"), trusting(), true, 200, "HTTP/1.1",
       nullptr},
      {"an HTTP/1.0 server", test::BadCertPeers::get().url("expired"), insecure, true, 200, "HTTP/1.0", nullptr},
      {"unknown issuer", Peer::get().url("tls13", "/echo"), untrusted, false, std::nullopt, "",
       "The server's certificate is not signed", "SSL peer certificate or SSH remote key was not OK"},
      {"expired", test::BadCertPeers::get().url("expired"), bad_certs, false, std::nullopt, "",
       "The server's certificate has expired.", "SSL peer certificate or SSH remote key was not OK"},
      {"wrong host name", test::BadCertPeers::get().url("wrong-host"), bad_certs, false, std::nullopt, "",
       "The certificate was issued for a different host name", "SSL peer certificate or SSH remote key was not OK"},
      {"insecure host", Peer::get().url("tls13", "/echo"), insecure, true, 200, "HTTP/1.1", nullptr},
      // libcurl's text says "Couldn't connect"; the system's word for the errno gives the class.
      {"refused", "http://127.0.0.1:1/", trusting(), false, std::nullopt, "", "Nothing is listening",
       "Couldn't connect to server"},
      {"refused proxy", Peer::get().url("plain", "/echo"), proxied, false, std::nullopt, "", "Could not reach the proxy",
       "Couldn't connect to server"},
      {"1 ms limit", Peer::get().url("plain", "/slow-head?ms=300"), zero, false, std::nullopt, "", "No answer in time",
       "timed out after 1 ms"},
      {"200 ms limit", Peer::get().url("plain", "/slow-head?ms=3000"), slow, false, std::nullopt, "", "No answer in time",
       "timed out after 200 ms"},
      {"other scheme fails in the client", "ftp://127.0.0.1:1/", trusting(), false, std::nullopt, "", nullptr},
      {"a handshake the server cut off", "https://127.0.0.1:" + std::to_string(closing.port()) + "/", trusting(), false,
       std::nullopt, "", "The connection closed during the TLS handshake.", "SSL connect error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.url, c.options);
    EXPECT_EQ(r.ok, c.ok) << r.error.value_or("");
    EXPECT_EQ(r.status, c.status);
    if (c.hint_start) {
      ASSERT_TRUE(r.hint) << r.error.value_or("");
      // Searching backwards from position 0 can match only at the start, so this compares the
      // beginning of the hint and leaves the rest of its wording free.
      EXPECT_EQ(r.hint->rfind(c.hint_start, 0), 0u) << *r.hint;
    } else {
      // The streamed part is evaluated only when the expectation fails, that is when a hint
      // exists, so the dereference never meets an empty optional.
      EXPECT_FALSE(r.hint) << *r.hint;
    }
    EXPECT_EQ(r.error.has_value(), !c.ok);
    if (r.error) {
      EXPECT_EQ(r.error->rfind(c.error_start, 0), 0u) << *r.error;
    }
    EXPECT_EQ(r.httpVersion, c.version);
  }
  // A bare host with a port gets https in front, and the result reports the completed address
  // without adding a slash.
  auto r = run("127.0.0.1:" + std::to_string(Peer::get().port("tls13")), trusting());
  EXPECT_EQ(r.url, "https://127.0.0.1:" + std::to_string(Peer::get().port("tls13")));
  ASSERT_TRUE(r.serverCert);
  EXPECT_EQ(r.serverCert->name, "localhost");
  EXPECT_TRUE(r.network.verifyTls);
  EXPECT_EQ(r.network.customCa, 1u);
  auto j = to_json(r);
  // The number of members fixes the shape of the JSON; a new field in the result has to be counted
  // here.
  EXPECT_EQ(j.size(), 9u);
  EXPECT_EQ(j["network"]["proxyMode"], "none");

  // A CA file that cannot be read ends the test before any connection. The time is therefore 0,
  // the network details keep their defaults, and there is no hint because the error already names
  // the file and the system's reason.
  auto bad = run(Peer::get().url("tls13", "/echo"), missing_ca);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "CA certificate /no/such/ca.pem: No such file or directory");
  EXPECT_FALSE(bad.hint);
  EXPECT_EQ(bad.timeMs, 0u);
  EXPECT_EQ(bad.network, NetworkInfo{});
}

// The advice comes from the failure's words and from its fields (kind, code, errno), whose
// words libcurl's own text lacks.
TEST(NetworkTest, HintClassesInOrder) {
  using transport::ProxyMode;
  // Sets neither kind nor errno, so only the wording can lead to a hint.
  auto text = [](const char* message) { return make_error(Errc::network, message); };
  // Pairs a kind with libcurl's general wording. Three certificate cases share one text and expect
  // three different hints, so the kind must decide.
  auto with_kind = [](Errc code, std::string_view kind, const char* message) {
    Error e = make_error(code, message);
    e.kind = kind;
    return e;
  };
  auto with_errno = [](int os_error, const char* message) {
    Error e = make_error(Errc::network, message);
    e.osError = os_error;
    return e;
  };
  // The text does not contain the word "refused". The same words with ECONNREFUSED, ETIMEDOUT or
  // EHOSTUNREACH lead to the advice for a refusal, to that for a timeout, or to none.
  const char* refused = "Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 after 0 ms";
  struct Case {
    const char* name;
    Error failure;
    // The mode changes the advice for the same failure: "Connection refused" means that nothing is
    // listening when no proxy is used, but points to the proxy when one is set by hand. A host
    // that was not found behaves alike.
    ProxyMode mode;
    const char* hint_start;
  } cases[] = {
      {"issuer in the text", text("invalid peer certificate: UnknownIssuer"), ProxyMode::none, "The server's certificate is not signed"},
      {"name in the text", text("certificate NotValidForName"), ProxyMode::none, "The certificate was issued"},
      {"expired in the text", text("certificate expired"), ProxyMode::none, "The server's certificate has expired."},
      {"unknown issuer kind", with_kind(Errc::tls, kCertUnknownIssuer, "SSL peer certificate or SSH remote key was not OK"),
       ProxyMode::none, "The server's certificate is not signed"},
      {"wrong name kind", with_kind(Errc::tls, kCertWrongName, "SSL peer certificate or SSH remote key was not OK"),
       ProxyMode::none, "The certificate was issued"},
      {"expired kind", with_kind(Errc::tls, kCertExpired, "SSL peer certificate or SSH remote key was not OK"),
       ProxyMode::none, "The server's certificate has expired."},
      {"client certificate", text("received fatal alert: CertificateRequired"), ProxyMode::none, "The server asked for a client certificate"},
      {"handshake failure", text("sslv3 alert handshake failure"), ProxyMode::none, "The server asked for a client certificate"},
      {"407", text("CONNECT tunnel failed, response 407"), ProxyMode::manual, "The proxy needs"},
      {"proxy in the text", text("proxy connect timed out"), ProxyMode::system, "Could not reach the proxy"},
      {"proxy not found kind", with_kind(Errc::network, kProxyNotFound, "Couldn't resolve proxy name"), ProxyMode::system,
       "Could not reach the proxy"},
      {"refused in the text, manual proxy", text("Connection refused"), ProxyMode::manual, "Could not reach the proxy"},
      {"refused errno, manual proxy", with_errno(ECONNREFUSED, refused), ProxyMode::manual, "Could not reach the proxy"},
      {"lookup in the text", text("dns error: failed to lookup address"), ProxyMode::none, "The host name could not be found"},
      {"host not found kind", with_kind(Errc::network, kHostNotFound, "Couldn't resolve host name"), ProxyMode::none,
       "The host name could not be found"},
      {"host not found kind, manual proxy", with_kind(Errc::network, kHostNotFound, "Couldn't resolve host name"),
       ProxyMode::manual, "Could not reach the proxy"},
      {"timed out in the text", text("operation timed out"), ProxyMode::none, "No answer in time"},
      {"timeout code", make_error(Errc::timeout, "Timeout was reached"), ProxyMode::none, "No answer in time"},
      {"refused in the text", text("Connection refused"), ProxyMode::none, "Nothing is listening"},
      {"refused errno", with_errno(ECONNREFUSED, refused), ProxyMode::none, "Nothing is listening"},
      {"connect timed out errno", with_errno(ETIMEDOUT, refused), ProxyMode::none, "No answer in time"},
      {"handshake cut off", text("SSL connect error: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:9"),
       ProxyMode::none, "The connection closed during the TLS handshake."},
      // A port or another number that holds the digits is no 407.
      {"handshake cut off on a port with 407 in it",
       text("SSL connect error: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:40712"), ProxyMode::none,
       "The connection closed during the TLS handshake."},
      {"handshake cut off, OpenSSL 3 words", text("SSL connect error: error:0A000126:SSL routines::unexpected eof while reading"),
       ProxyMode::none, "The connection closed during the TLS handshake."},
      {"another errno", with_errno(EHOSTUNREACH, refused), ProxyMode::none, nullptr},
      {"refused text without its errno", text(refused), ProxyMode::none, nullptr},
      {"something else", text("something else"), ProxyMode::none, nullptr},
  };
  // Several rows fit more than one class and so fix the order: "proxy connect timed out" must give
  // the proxy hint, not the one for a timeout. The number 407 counts only when it stands alone, so
  // port 40712 still leads to the handshake hint.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = failure_hint(c.failure, c.mode);
    if (!c.hint_start) {
      EXPECT_FALSE(h);
      // Goes on to the next case, since there is no hint to dereference below.
      continue;
    }
    ASSERT_TRUE(h);
    EXPECT_EQ(h->rfind(c.hint_start, 0), 0u) << *h;
  }
}

}  // namespace
}  // namespace molvek::http
