// The client against real peers on the loopback: openssl s_server for TLS (custom roots,
// expired and wrong-host certificates, required client certificates), tinyproxy as HTTP
// proxy and microsocks as SOCKS5 proxy. A bare libcurl request prepared by Client::prepare
// shows that each setting reaches the wire.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "core/transport/client.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/transport/http_origin.hpp"

namespace molvek::transport {
namespace {

namespace fs = std::filesystem;
using testpeers::Issued;
using testpeers::Pki;
using testpeers::Process;

struct Outcome {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

Outcome get(const Client& client, const std::string& url) {
  Outcome out;
  CURL* easy = curl_easy_init();
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (auto st = client.prepare(easy, url); !st) {
    curl_easy_cleanup(easy);
    out.code = CURLE_FAILED_INIT;
    out.error = st.error().message;
    return out;
  }
  out.code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
  out.error = errbuf;
  curl_easy_cleanup(easy);
  return out;
}

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  explicit EnvGuard(const std::vector<std::pair<std::string, const char*>>& vars) {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    for (auto& [k, v] : vars) setenv(k.c_str(), v, 1);
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TlsPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new molvek::test::TempDir;
    pki_ = new Pki(dir_->path);
    good_ = new Issued(pki_->issue({.cn = "localhost", .dns = {"localhost"}, .ips = {"127.0.0.1", "::1"}, .stem = "good"}));
    expired_ = new Issued(pki_->issue({.cn = "old", .ips = {"127.0.0.1"}, .valid_from_days = -30, .valid_until_days = -1, .stem = "expired"}));
    wrong_host_ = new Issued(pki_->issue({.cn = "other", .dns = {"other.example"}, .stem = "wrong-host"}));
    client_ = new Issued(pki_->issue({.cn = "client-1", .stem = "client"}));
  }
  static void TearDownTestSuite() {
    delete good_;
    delete expired_;
    delete wrong_host_;
    delete client_;
    delete pki_;
    delete dir_;
  }

  // s_server answering every request with its status page, which names the client certificate.
  static std::unique_ptr<Process> server(const Issued& cert, bool require_client_cert = false, const char* host = "127.0.0.1") {
    std::vector<std::string> argv{"openssl", "s_server", "-accept", std::string(host) + ":0", "-cert", cert.cert.string(),
                                  "-key", cert.key.string(), "-www", "-naccept", "100"};
    if (require_client_cert) {
      argv.insert(argv.end(), {"-Verify", "1", "-CAfile", pki_->ca().cert.string()});
    }
    auto p = std::make_unique<Process>(argv, "ACCEPT");
    return p;
  }
  static std::string url(const Process& p, const char* host = "127.0.0.1") {
    return "https://" + std::string(host) + ":" + std::to_string(p.accept_port()) + "/";
  }
  static SendOptions trusting_ca() {
    SendOptions o;
    o.tls.useSystemCa = false;
    o.tls.ca.push_back({"ca", "test CA", pki_->ca().cert.string(), true});
    return o;
  }
  static ClientCert client_for(std::string host) {
    return {.id = "c", .host = std::move(host), .certPath = client_->cert.string(), .keyPath = client_->key.string(), .enabled = true};
  }

  static molvek::test::TempDir* dir_;
  static Pki* pki_;
  static Issued* good_;
  static Issued* expired_;
  static Issued* wrong_host_;
  static Issued* client_;
};
molvek::test::TempDir* TlsPeers::dir_;
Pki* TlsPeers::pki_;
Issued* TlsPeers::good_;
Issued* TlsPeers::expired_;
Issued* TlsPeers::wrong_host_;
Issued* TlsPeers::client_;

TEST_F(TlsPeers, VerificationAgainstRootsAndItsExceptions) {
  auto good = server(*good_);
  auto expired = server(*expired_);
  auto wrong = server(*wrong_host_);
  struct Case {
    const char* name;
    std::function<SendOptions()> options;
    const Process* peer;
    bool ok;
    const char* error_part;  // in libcurl's text when it fails
    bool verified;
    std::uint64_t customCa;
  };
  const Case cases[] = {
      {"custom CA trusted", [] { return trusting_ca(); }, good.get(), true, "", true, 1},
      {"unknown issuer", [] { SendOptions o; o.tls.useSystemCa = false; return o; }, good.get(), false, "unable to get local issuer", true, 0},
      {"system store does not know the test CA", [] { return SendOptions{}; }, good.get(), false, "unable to get local issuer", true, 0},
      {"expired", [] { return trusting_ca(); }, expired.get(), false, "expired", true, 1},
      {"wrong host", [] { return trusting_ca(); }, wrong.get(), false, "127.0.0.1", true, 1},
      {"host in insecureHosts", [] { SendOptions o; o.tls.insecureHosts = {"127.0.0.1"}; return o; }, wrong.get(), true, "", false, 0},
      {"verifyTls off, CA file missing and unread",
       [] { SendOptions o = trusting_ca(); o.verifyTls = false; o.tls.ca[0].path = "/nonexistent/ca.pem"; return o; },
       expired.get(), true, "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string u = url(*c.peer);
    auto client = build_client(c.options(), u);
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(client->network_info().verifyTls, c.verified);
    EXPECT_EQ(client->network_info().customCa, c.customCa);
    Outcome out = get(*client, u);
    if (c.ok) {
      EXPECT_EQ(out.code, CURLE_OK) << out.error;
      EXPECT_NE(out.body.find("TLSv1.3"), std::string::npos) << out.body;  // the fixed versions: 1.3 first
    } else {
      EXPECT_EQ(out.code, c.peer == wrong.get() ? CURLE_PEER_FAILED_VERIFICATION : CURLE_PEER_FAILED_VERIFICATION) << out.error;
      EXPECT_NE(out.error.find(c.error_part), std::string::npos) << out.error;
    }
  }
}

TEST_F(TlsPeers, SystemStoreFromSslCertFileAndItsChanges) {
  auto good = server(*good_);
  std::string u = url(*good);
  fs::path bundle = *dir_ / "system-bundle.pem";
  fs::copy_file(client_->cert, bundle, fs::copy_options::overwrite_existing);  // trusts nothing the server shows
  const char* old = std::getenv("SSL_CERT_FILE");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  EXPECT_EQ(get(*build_client(SendOptions{}, u), u).code, CURLE_PEER_FAILED_VERIFICATION);
  {
    std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
    out << "# test bundle\n" << std::ifstream(pki_->ca().cert).rdbuf();
  }
  Outcome trusted = get(*build_client(SendOptions{}, u), u);  // the changed bundle is read again
  SendOptions without_system;
  without_system.tls.useSystemCa = false;
  Outcome ignored = get(*build_client(without_system, u), u);
  if (saved) setenv("SSL_CERT_FILE", saved->c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(trusted.code, CURLE_OK) << trusted.error;
  EXPECT_EQ(ignored.code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(TlsPeers, BadTrustSettingsFailBeforeAnyConnection) {
  SendOptions o = trusting_ca();
  o.tls.ca[0].path = "/nonexistent/ca.pem";
  EXPECT_EQ(build_client(o, "https://127.0.0.1:1/").error().message, "CA certificate /nonexistent/ca.pem: No such file or directory");
  o.tls.ca[0].enabled = false;
  EXPECT_TRUE(build_client(o, "https://127.0.0.1:1/"));
  o.tls.ca.push_back({"b", "", good_->cert.string(), true});
  o.tls.ca.push_back({"c", "", pki_->ca().cert.string(), true});
  EXPECT_EQ(build_client(o, "https://127.0.0.1:1/")->network_info().customCa, 2u);
  o.tls.insecureHosts = {"*.dev.local"};
  o.tls.ca[0].enabled = true;
  auto insecure = build_client(o, "https://api.dev.local/");
  ASSERT_TRUE(insecure) << insecure.error().message;  // CA files not read for an insecure host
  EXPECT_FALSE(insecure->network_info().verifyTls);
  EXPECT_EQ(insecure->network_info().customCa, 0u);
}

TEST_F(TlsPeers, ClientCertificateOfferedOnlyToItsHost) {
  auto peer = server(*good_, /*require_client_cert=*/true);
  std::string u = url(*peer);
  fs::path pfx = pki_->write_pfx(*client_, "pw", "client");
  struct Case {
    const char* name;
    std::vector<ClientCert> certs;
    bool ok;
    std::optional<std::string> label;
    bool verify = true;
  };
  ClientCert from_pfx{.id = "p", .host = "127.0.0.1", .pfxPath = pfx.string(), .passphrase = "pw", .enabled = true};
  const Case cases[] = {
      {"PEM files for this host", {client_for("127.0.0.1")}, true, "client-1 (127.0.0.1)"},
      {"PKCS#12 for this host and port", {from_pfx}, true, "client-1 (127.0.0.1)"},
      {"also offered when verification is off", {client_for("127.0.0.1")}, true, "client-1 (127.0.0.1)", false},
      {"certificate for another host", {client_for("api.example.com")}, false, std::nullopt},
      {"no certificate", {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendOptions o = trusting_ca();
    o.verifyTls = c.verify;
    o.tls.client = c.certs;
    auto client = build_client(o, u);
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(client->network_info().clientCert, c.label);
    Outcome out = get(*client, u);
    if (c.ok) {
      EXPECT_EQ(out.code, CURLE_OK) << out.error;
      EXPECT_NE(out.body.find("client-1"), std::string::npos) << out.body;  // the peer saw our certificate
    } else {
      EXPECT_NE(out.code, CURLE_OK);
    }
  }
}

TEST_F(TlsPeers, EachHopIsDecidedForItsOwnHost) {
  // Host A is listed as insecure and has a client certificate; host B has neither.
  auto a = server(*wrong_host_, /*require_client_cert=*/true);
  auto b = server(*wrong_host_, /*require_client_cert=*/true);
  std::string host_a = "127.0.0.1:" + std::to_string(a->accept_port());
  SendOptions o = trusting_ca();
  o.tls.insecureHosts = {host_a};
  o.tls.client = {client_for(host_a)};
  auto client = build_client(o, url(*a));
  ASSERT_TRUE(client);
  Outcome first = get(*client, url(*a));
  EXPECT_EQ(first.code, CURLE_OK) << first.error;
  EXPECT_NE(first.body.find("client-1"), std::string::npos);
  // The redirect target on B is verified (and fails: its certificate names another host) ...
  Outcome second = get(*client, url(*b));
  EXPECT_EQ(second.code, CURLE_PEER_FAILED_VERIFICATION) << second.error;
  // ... and with verification off for B too, B still gets no client certificate from A's entry.
  o.tls.insecureHosts.push_back("127.0.0.1:" + std::to_string(b->accept_port()));
  auto relaxed = build_client(o, url(*a));
  ASSERT_TRUE(relaxed);
  Outcome third = get(*relaxed, url(*b));
  EXPECT_NE(third.code, CURLE_OK);
  EXPECT_EQ(get(*relaxed, url(*a)).code, CURLE_OK);
}

TEST_F(TlsPeers, Ipv6Loopback) {
  auto peer = server(*good_, false, "[::1]");
  std::string u = "https://[::1]:" + std::to_string(peer->accept_port()) + "/";
  auto client = build_client(trusting_ca(), u);
  ASSERT_TRUE(client);
  Outcome out = get(*client, u);
  EXPECT_EQ(out.code, CURLE_OK) << out.error;
}

// A raw OpenSSL handshake, as the gRPC client and the load tester make them.
long handshake(const TlsSetup& setup, int port, const std::string& host, std::vector<std::string> alpn = {"http/1.1"}) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  long result = -1;
  if (setup.configure(ctx, alpn)) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (setup.configure_connection(ssl, host)) result = SSL_connect(ssl) == 1 ? X509_V_OK : SSL_get_verify_result(ssl);
      SSL_free(ssl);
    }
    close(fd);
  }
  SSL_CTX_free(ctx);
  return result;
}

TEST_F(TlsPeers, NeutralSetupConfiguresAnyContext) {
  auto good = server(*good_);
  auto wrong = server(*wrong_host_);
  auto verified = tls_setup(trusting_ca(), "https://localhost/");
  ASSERT_TRUE(verified);
  EXPECT_EQ(handshake(*verified, good->accept_port(), "localhost", {"h2"}), X509_V_OK);
  EXPECT_EQ(handshake(*verified, good->accept_port(), "127.0.0.1"), X509_V_OK);
  EXPECT_EQ(handshake(*verified, wrong->accept_port(), "localhost"), X509_V_ERR_HOSTNAME_MISMATCH);
  SendOptions relaxed;
  relaxed.verifyTls = false;
  auto unverified = tls_setup(relaxed, "https://localhost/");
  ASSERT_TRUE(unverified);
  EXPECT_FALSE(unverified->verifyTls());
  EXPECT_EQ(handshake(*unverified, wrong->accept_port(), "localhost"), X509_V_OK);
}

// ---- proxies ----

TEST(ProxyConfig, SystemModeReadsTheEnvironmentUpperCaseFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, const char*>> env;
    const char* url;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"nothing set", {}, "http://h/", std::nullopt},
      {"upper before lower", {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}}, "http://h/", "http://upper:1"},
      {"lower alone", {{"http_proxy", "http://lower:1"}}, "http://h/", "http://lower:1"},
      {"https uses HTTPS_PROXY", {{"HTTP_PROXY", "http://plain:1"}, {"HTTPS_PROXY", "http://secure:1"}}, "https://h/", "http://secure:1"},
      {"ALL_PROXY fallback", {{"ALL_PROXY", "socks5h://all:1080"}}, "https://h/", "socks5h://all:1080"},
      {"blank value", {{"HTTP_PROXY", "  "}}, "http://h/", std::nullopt},
      {"NO_PROXY star", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "http://h/", std::nullopt},
      {"NO_PROXY suffix", {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "a.test, .example.com"}}, "http://api.example.com/", std::nullopt},
      {"NO_PROXY other host", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "http://other.test/", "http://p:1"},
      {"credentials hidden", {{"HTTP_PROXY", "http://user:secret@p:3128/"}}, "http://h/", "http://p:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env(c.env);
    auto choice = proxy_config(SendOptions{}, c.url);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->shown, c.shown);
    EXPECT_EQ(choice->url.has_value(), c.shown.has_value());
  }
}

TEST(ProxyConfig, ManualModeUrlCredentialsAndBypass) {
  auto manual = [](const char* url, const char* bypass = "", const char* user = "", const char* password = "") {
    SendOptions o;
    o.proxy = {ProxyMode::manual, url, user, password, bypass};
    return o;
  };
  EXPECT_EQ(proxy_config(manual(" \t"), "http://h/").error().message, "Proxy: no proxy URL set (Settings → Proxy)");
  EXPECT_EQ(proxy_config(manual("ftp://p:21"), "http://h/").error().message, "Proxy ftp://p:21: unsupported proxy scheme `ftp`");
  auto completed = proxy_config(manual("proxy.local:3128"), "http://h/");
  EXPECT_EQ(completed->url, "http://proxy.local:3128");
  EXPECT_EQ(completed->shown, "http://proxy.local:3128");
  EXPECT_EQ(proxy_config(manual("p:1", "", "u", ""), "http://h/")->username, "u");
  EXPECT_EQ(proxy_config(manual("p:1", "", "", "pw"), "http://h/")->username, std::nullopt);

  struct Case {
    const char* bypass;
    const char* url;
    bool direct;
    const char* noProxy;  // when not direct
  };
  const Case cases[] = {
      {"localhost, 127.0.0.1", "http://localhost:8080/", true, ""},
      {"localhost, 127.0.0.1", "http://example.com/", false, "localhost,127.0.0.1"},
      {"*.internal", "http://api.internal/", true, ""},
      {"*.internal", "http://example.com/", false, ".internal"},
      {"10.0.0.0/8", "http://10.1.2.3/", true, ""},
      {"10.0.0.0/8", "http://11.0.0.1/", false, "10.0.0.0/8"},
      {"fd00::/8", "http://[fd00::1]/", true, ""},
      {"a.test\n\n b.test ,", "http://b.test/", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bypass) + " " + c.url);
    auto choice = proxy_config(manual("http://p:3128", c.bypass), c.url);
    ASSERT_TRUE(choice);
    EXPECT_EQ(!choice->url.has_value(), c.direct);
    EXPECT_EQ(!choice->shown.has_value(), c.direct);
    if (!c.direct) {
      EXPECT_EQ(choice->noProxy, c.noProxy);
    }
  }
}

// A refused proxy URL is echoed in the error, never with its password.
TEST(ProxyConfig, RefusedUrlIsShownWithItsPasswordMasked) {
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {
      {"ftp://user:s3cret@p:21", "Proxy ftp://user:****@p:21: unsupported proxy scheme `ftp`"},
      {"http://user:s3cret@", "Proxy http://user:****@: No host part in the URL"},
      {"socks9://user:s3cret@s3cret@p:1/a:b@c", "Proxy socks9://user:****@p:1/a:b@c: Bad hostname"},
      {"http://proxy.local:3128", ""},  // accepted: nothing echoed
      {"gopher://user@p:70", "Proxy gopher://user@p:70: unsupported proxy scheme `gopher`"},
      {"gopher://p:70/a:b@c", "Proxy gopher://p:70/a:b@c: unsupported proxy scheme `gopher`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SendOptions o;
    o.proxy = {ProxyMode::manual, c.url, "", "", ""};
    auto choice = proxy_config(o, "http://h/");
    if (!*c.message) {
      EXPECT_TRUE(choice);
      continue;
    }
    ASSERT_FALSE(choice);
    EXPECT_EQ(choice.error().message, c.message);
    EXPECT_EQ(choice.error().message.find("s3cret"), std::string::npos);
  }
}

TEST(ProxyLabel, HidesCredentialsAndTrailingSlash) {
  EXPECT_EQ(proxy_label("http://user:pw@proxy.local:3128/"), "http://proxy.local:3128");
  EXPECT_EQ(proxy_label("socks5h://p:1080"), "socks5h://p:1080");
  EXPECT_EQ(proxy_label("not a url"), "not a url");
}

class ProxyPeers : public ::testing::Test {
 protected:

  std::unique_ptr<Process> tinyproxy(const char* basic_auth = nullptr) {
    port_ = molvek::test::reserved_port();
    fs::path conf = dir_ / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\nLogLevel Info\n"
                        << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\nMaxClients 10\n"
                        << (basic_auth ? std::string("BasicAuth ") + basic_auth + "\n" : std::string());
    auto p = std::make_unique<Process>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()});
    wait_listening(port_);
    return p;
  }
  std::unique_ptr<Process> microsocks(bool auth) {
    port_ = molvek::test::reserved_port();
    std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
    if (auth) argv.insert(argv.end(), {"-u", "sock", "-P", "pw"});
    auto p = std::make_unique<Process>(argv);
    wait_listening(port_);
    return p;
  }
  std::string log() const {
    std::ifstream in(dir_ / "tinyproxy.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  static void wait_listening(int port) {
    for (int i = 0; i < 200; ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      close(s);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static SendOptions manual(const std::string& url, const char* user = "", const char* password = "", const char* bypass = "") {
    SendOptions o;
    o.proxy = {ProxyMode::manual, url, user, password, bypass};
    return o;
  }

  molvek::test::TempDir dir_;
  int port_ = 0;
};

TEST_F(ProxyPeers, HttpProxyCarriesTheRequest) {
  testpeers::HttpOrigin origin;
  auto proxy = tinyproxy();
  std::string target = "http://127.0.0.1:" + std::to_string(origin.port()) + "/via-proxy";
  auto client = build_client(manual("127.0.0.1:" + std::to_string(port_)), target);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->network_info().proxy, "http://127.0.0.1:" + std::to_string(port_));
  Outcome out = get(*client, target);
  EXPECT_EQ(out.code, CURLE_OK) << out.error;
  EXPECT_EQ(out.body, "ok");
  ASSERT_EQ(origin.heads().size(), 1u);
  EXPECT_NE(origin.heads()[0].find("GET /via-proxy"), std::string::npos);
  EXPECT_NE(origin.heads()[0].find("Via: "), std::string::npos) << origin.heads()[0];  // tinyproxy marks what it forwarded
}

TEST_F(ProxyPeers, HttpsThroughATunnelIsVerifiedEndToEnd) {
  molvek::test::TempDir dir;
  Pki pki(dir.path);
  Issued cert = pki.issue({.cn = "localhost", .ips = {"127.0.0.1"}, .stem = "tunnel"});
  Process origin({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.cert.string(), "-key", cert.key.string(), "-www"}, "ACCEPT");
  auto proxy = tinyproxy();
  std::string target = "https://127.0.0.1:" + std::to_string(origin.accept_port()) + "/";
  SendOptions o = manual("http://127.0.0.1:" + std::to_string(port_));
  o.tls.ca.push_back({"ca", "", pki.ca().cert.string(), true});
  auto client = build_client(o, target);
  ASSERT_TRUE(client);
  Outcome out = get(*client, target);
  EXPECT_EQ(out.code, CURLE_OK) << out.error;
  EXPECT_TRUE(proxy->wait_for("CONNECT") || log().find("CONNECT") != std::string::npos) << log();
  o.tls.ca.clear();
  auto untrusted = build_client(o, target);
  EXPECT_EQ(get(*untrusted, target).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(ProxyPeers, ProxyCredentialsAreSentAsBasic) {
  testpeers::HttpOrigin origin;
  auto proxy = tinyproxy("molvek s3cret");
  std::string target = "http://127.0.0.1:" + std::to_string(origin.port()) + "/";
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(port_);
  auto with = build_client(manual(proxy_url, "molvek", "s3cret"), target);
  Outcome ok = get(*with, target);
  EXPECT_EQ(ok.status, 200) << ok.error;
  auto without = build_client(manual(proxy_url), target);
  Outcome refused = get(*without, target);
  EXPECT_EQ(refused.status, 407);
  EXPECT_EQ(origin.heads().size(), 1u);
}

TEST_F(ProxyPeers, BypassedAndNoneGoDirect) {
  testpeers::HttpOrigin origin;
  auto proxy = tinyproxy();
  std::string target = "http://127.0.0.1:" + std::to_string(origin.port()) + "/direct";
  EnvGuard env({{std::string("HTTP_PROXY"), "http://127.0.0.1:1"}});  // a dead proxy that mode none must ignore
  SendOptions none;
  none.proxy.mode = ProxyMode::none;
  for (const SendOptions& o : {manual("http://127.0.0.1:" + std::to_string(port_), "", "", "localhost, 127.0.0.1"), none}) {
    auto client = build_client(o, target);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->network_info().proxy, std::nullopt);
    Outcome out = get(*client, target);
    EXPECT_EQ(out.code, CURLE_OK) << out.error;
  }
  EXPECT_EQ(origin.heads().size(), 2u);
  for (const auto& head : origin.heads()) EXPECT_EQ(head.find("Via: "), std::string::npos);
}

TEST_F(ProxyPeers, SystemModeUsesTheEnvironmentProxy) {
  testpeers::HttpOrigin origin;
  auto proxy = tinyproxy();
  std::string target = "http://127.0.0.1:" + std::to_string(origin.port()) + "/env";
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(port_);
  EnvGuard env({{std::string("HTTP_PROXY"), proxy_url.c_str()}, {std::string("http_proxy"), "http://127.0.0.1:1"}});
  auto client = build_client(SendOptions{}, target);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->network_info().proxy, proxy_url);
  Outcome out = get(*client, target);
  EXPECT_EQ(out.code, CURLE_OK) << out.error;
  ASSERT_EQ(origin.heads().size(), 1u);
  EXPECT_NE(origin.heads()[0].find("Via: "), std::string::npos);
  // The client read the environment's bypass list when it was built; a hop after the list
  // changed goes by the list as it is now (an entry with a port, which libcurl's own list
  // would not let bypass).
  const std::string bypass = "localhost, 127.0.0.1:" + std::to_string(origin.port());
  setenv("NO_PROXY", bypass.c_str(), 1);
  Outcome direct = get(*client, target + "?after");
  EXPECT_EQ(direct.code, CURLE_OK) << direct.error;
  ASSERT_EQ(origin.heads().size(), 2u);
  EXPECT_EQ(origin.heads()[1].find("Via: "), std::string::npos) << origin.heads()[1];
}

TEST_F(ProxyPeers, Socks5WithNamesResolvedByTheProxy) {
  testpeers::HttpOrigin origin;
  for (bool auth : {false, true}) {
    SCOPED_TRACE(auth ? "with user name" : "without user name");
    auto socks = microsocks(auth);
    std::string target = "http://localhost:" + std::to_string(origin.port()) + "/socks";
    auto client = build_client(manual("socks5h://127.0.0.1:" + std::to_string(port_), auth ? "sock" : "", auth ? "pw" : ""), target);
    ASSERT_TRUE(client);
    Outcome out = get(*client, target);
    EXPECT_EQ(out.code, CURLE_OK) << out.error;
    EXPECT_EQ(out.body, "ok");
  }
  ASSERT_EQ(origin.heads().size(), 2u);
  EXPECT_NE(origin.heads()[1].find("Host: localhost:"), std::string::npos);
  auto socks = microsocks(true);
  std::string target = "http://localhost:" + std::to_string(origin.port()) + "/";
  auto refused = build_client(manual("socks5h://127.0.0.1:" + std::to_string(port_), "sock", "wrong"), target);
  EXPECT_NE(get(*refused, target).code, CURLE_OK);
}

}  // namespace
}  // namespace molvek::transport
