#include "core/http/network_test.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/http/send.hpp"
#include "core/http/session.hpp"
#include "core/util/curl.hpp"
#include "core/util/text.hpp"

namespace molvek::http {

namespace {

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

// One GET that stops at the response head.
class Probe final : public TransferSink {
 public:
  explicit Probe(const Strand& strand) : wake(strand), easy(curl_easy_init()) { errbuf[0] = 0; }
  ~Probe() override {
    if (added && session) session->remove(easy);
    curl_easy_cleanup(easy);
  }
  bool on_header_line(std::string_view line) override {
    if (head) return true;
    if (line.substr(0, 5) == "HTTP/") {
      auto sp = line.find(' ');
      status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      return true;
    }
    if ((line == "\r\n" || line == "\n") && status >= 200) {
      head = true;
      read_head();
      wake.cancel();
    }
    return true;
  }
  // The body is not wanted: refusing it ends the transfer once the head is in.
  std::size_t on_body(const char*, std::size_t) override { return 0; }
  void on_done(CURLcode c) override {
    added = false;
    done = true;
    code = c;
    wake.cancel();
  }

  void read_head() {
    long v = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &v);
    switch (v) {
      case CURL_HTTP_VERSION_1_0: version = "HTTP/1.0"; break;
      case CURL_HTTP_VERSION_1_1: version = "HTTP/1.1"; break;
      case CURL_HTTP_VERSION_2_0: version = "HTTP/2.0"; break;
      case CURL_HTTP_VERSION_3: version = "HTTP/3.0"; break;
      default: version = "HTTP/0.9"; break;
    }
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
      return;
    }
    X509* leaf = SSL_get0_peer_certificate(static_cast<SSL*>(info->internals));
    if (!leaf) return;
    unsigned char* der = nullptr;
    int n = i2d_X509(leaf, &der);
    if (n <= 0) return;
    leafDer.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
  }

  asio::steady_timer wake;
  CURL* easy;
  std::shared_ptr<Session> session;
  bool added = false;
  char errbuf[CURL_ERROR_SIZE];
  long status = 0;
  bool head = false, done = false;
  CURLcode code = CURLE_OK;
  std::string version, leafDer;
};

// Words of the hint table for libcurl failures whose own text does not carry them.
std::string kind_words(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION: {
      long result = 0;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
      if (result == X509_V_ERR_CERT_HAS_EXPIRED) return "expired";
      if (result == X509_V_OK) return "notvalidforname";  // libcurl's own host name check failed
      return "unknownissuer";
    }
    case CURLE_COULDNT_RESOLVE_HOST: return "dns error";
    case CURLE_COULDNT_RESOLVE_PROXY: return "proxy dns error";
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_COULDNT_CONNECT: {
      // libcurl words a refusal as "Couldn't connect to server"; the system's word is kept aside.
      long err = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &err);
      return err ? std::strerror(static_cast<int>(err)) : std::string();
    }
    default: return {};
  }
}

asio::awaitable<NetworkTestResult> run(std::shared_ptr<Session> session, std::string url,
                                       transport::SendOptions options) {
  NetworkTestResult r;
  const std::string trimmed(util::trim_ascii(url));
  r.url = trimmed.find("://") == std::string::npos ? "https://" + trimmed : trimmed;

  auto client = transport::build_client(options, r.url);
  if (!client) {
    r.error = client.error().message;
    co_return r;
  }
  Probe probe(session->strand());
  probe.session = session;
  CURL* easy = probe.easy;
  std::uint64_t limit = std::clamp<std::uint64_t>(options.timeoutMs, 1, 15000);
  util::CurlOptions o(easy);
  set_transfer_basics(o, r.url.c_str(), probe.errbuf)
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(limit))
      .set(CURLOPT_USERAGENT, kUserAgent);
  if (auto st = o.status(); !st) {
    r.error = st.error().message;
    co_return r;
  }
  if (auto prepared = client->prepare(easy, r.url); !prepared) {
    r.error = prepared.error().message;
    co_return r;
  }
  r.network = client->network_info();

  auto started = Clock::now();
  if (auto st = session->add(easy, &probe); !st) {
    r.error = st.error().message;
    co_return r;
  }
  probe.added = true;
  while (!probe.head && !probe.done) {
    boost::system::error_code ec;
    probe.wake.expires_at(Clock::time_point::max());
    co_await probe.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  r.timeMs = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  if (probe.head) {
    r.ok = true;
    r.status = static_cast<std::uint16_t>(probe.status);
    r.httpVersion = probe.version;
    if (!probe.leafDer.empty()) {
      if (auto summary = transport::describe_certs(probe.leafDer)) r.serverCert = std::move(*summary);
    }
  } else {
    std::string message = error_text(probe.code, probe.errbuf);
    r.hint = failure_hint(message, options.proxy.mode, kind_words(probe.code, easy));
    r.error = std::move(message);
  }
  co_return r;
}

}  // namespace

std::optional<std::string> failure_hint(std::string_view message, transport::ProxyMode mode, std::string_view kind) {
  std::string m = util::lower_ascii(message);
  if (!kind.empty()) m += " " + util::lower_ascii(kind);
  if (contains_any(m, {"unknownissuer", "unknown issuer", "self-signed", "self signed"})) {
    return "The server's certificate is not signed by a trusted CA. Add your company or dev CA under Custom CA "
           "certificates, or add this host to \u201cSkip verification for\u201d.";
  }
  if (contains_any(m, {"notvalidforname", "not valid for name"})) {
    return "The certificate was issued for a different host name. Check the URL, or add this host to \u201cSkip "
           "verification for\u201d for a dev server.";
  }
  if (contains_any(m, {"expired"})) return "The server's certificate has expired.";
  if (contains_any(m, {"certificaterequired", "certificate required", "handshakefailure", "handshake failure",
                       "bad certificate", "badcertificate"})) {
    return "The server asked for a client certificate. Add one under Client certificates for this host, or check "
           "that the right one is chosen.";
  }
  if (contains_any(m, {"407", "proxy authentication"})) return "The proxy needs a user name and password.";
  if (contains_any(m, {"proxy"}) ||
      (mode == transport::ProxyMode::manual && contains_any(m, {"connection refused", "dns error"}))) {
    return "Could not reach the proxy. Check its address and port, or add this host to the bypass list.";
  }
  if (contains_any(m, {"dns error", "failed to lookup"})) {
    return "The host name could not be found. If you are on a company network, you may need its proxy.";
  }
  if (contains_any(m, {"timed out", "timeout"})) return "No answer in time. A firewall or a missing proxy is a common cause.";
  if (contains_any(m, {"connection refused"})) return "Nothing is listening on that port.";
  return std::nullopt;
}

Json to_json(const NetworkTestResult& r) {
  return Json{{"ok", r.ok},
              {"url", r.url},
              {"status", r.status ? Json(*r.status) : Json(nullptr)},
              {"timeMs", r.timeMs},
              {"httpVersion", r.httpVersion},
              {"network", write_json(r.network)},
              {"serverCert", r.serverCert ? transport::to_json(*r.serverCert) : Json(nullptr)},
              {"error", r.error ? Json(*r.error) : Json(nullptr)},
              {"hint", r.hint ? Json(*r.hint) : Json(nullptr)}};
}

asio::awaitable<NetworkTestResult> network_test(asio::any_io_executor ex, std::string url,
                                                transport::SendOptions options) {
  auto session = Session::create(ex);
  co_return co_await asio::co_spawn(session->strand(), run(session, std::move(url), std::move(options)),
                                    asio::use_awaitable);
}

}  // namespace molvek::http
