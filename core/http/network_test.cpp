#include "core/http/network_test.hpp"

#include <algorithm>
#include <cerrno>

#include <boost/asio/post.hpp>

#include "core/http/send.hpp"
#include "core/http/session.hpp"
#include "core/util/text.hpp"

namespace molvek::http {

namespace {

// Whether TEXT holds STATUS as a number of its own: not a piece of a longer number, nor a port
// after ":" (a send to 127.0.0.1:40712 did not meet a 407).
bool holds_status(const std::string& text, std::string_view status) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = text.find(status); at != std::string::npos; at = text.find(status, at + 1)) {
    const std::size_t end = at + status.size();
    if (at > 0 && (digit(text[at - 1]) || text[at - 1] == ':')) continue;
    if (end < text.size() && digit(text[end])) continue;
    return true;
  }
  return false;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

// The version as the connection test names it: "HTTP/2.0" where the hop record says "HTTP/2".
std::string version_text(const std::optional<std::string>& recorded) {
  if (!recorded || *recorded == "HTTP") return "HTTP/0.9";
  if (*recorded == "HTTP/2" || *recorded == "HTTP/3") return *recorded + ".0";
  return *recorded;
}

// The session and the client end on the session's strand, after the transfer they carried
// (the execution ends its hop there too, posted before this).
struct EndOnStrand {
  std::shared_ptr<Session> session;
  std::shared_ptr<transport::Client> client;
  ~EndOnStrand() {
    const Strand strand = session->strand();
    asio::post(strand, [session = std::move(session), client = std::move(client)]() mutable {
      session.reset();
      client.reset();
    });
  }
};

}  // namespace

std::optional<std::string> failure_hint(const Error& failure, transport::ProxyMode mode) {
  // Each class is named by the failure's own fields where the send knows them, else by the
  // words a library's text uses for it; the first class that matches wins.
  const std::string m = util::lower_ascii(failure.message);
  const bool lookup = failure.kind == kHostNotFound || contains_any(m, {"dns error", "failed to lookup"});
  // libcurl words a refusal "Couldn't connect to server": the system's errno says it.
  const bool refused = failure.osError == ECONNREFUSED || contains_any(m, {"connection refused"});
  if (failure.kind == kCertUnknownIssuer || contains_any(m, {"unknownissuer", "unknown issuer", "self-signed", "self signed"})) {
    return "The server's certificate is not signed by a trusted CA. Add your company or dev CA under Custom CA "
           "certificates, or add this host to \u201cSkip verification for\u201d.";
  }
  if (failure.kind == kCertWrongName || contains_any(m, {"notvalidforname", "not valid for name"})) {
    return "The certificate was issued for a different host name. Check the URL, or add this host to \u201cSkip "
           "verification for\u201d for a dev server.";
  }
  if (failure.kind == kCertExpired || contains_any(m, {"expired"})) return "The server's certificate has expired.";
  if (contains_any(m, {"certificaterequired", "certificate required", "handshakefailure", "handshake failure",
                       "bad certificate", "badcertificate"})) {
    return "The server asked for a client certificate. Add one under Client certificates for this host, or check "
           "that the right one is chosen.";
  }
  if (holds_status(m, "407") || contains_any(m, {"proxy authentication"})) return "The proxy needs a user name and password.";
  if (failure.kind == kProxyNotFound || contains_any(m, {"proxy"}) ||
      (mode == transport::ProxyMode::manual && (refused || lookup))) {
    return "Could not reach the proxy. Check its address and port, or add this host to the bypass list.";
  }
  if (lookup) return "The host name could not be found. If you are on a company network, you may need its proxy.";
  if (failure.code == Errc::timeout || failure.osError == ETIMEDOUT || contains_any(m, {"timed out", "timeout"})) {
    return "No answer in time. A firewall or a missing proxy is a common cause.";
  }
  if (refused) return "Nothing is listening on that port.";
  // OpenSSL's words for a peer that closed the connection in the middle of the handshake.
  if (contains_any(m, {"ssl_error_syscall", "unexpected eof while reading"})) {
    return "The connection closed during the TLS handshake. The server may not speak TLS on this port (try http://), "
           "or it turned this client away.";
  }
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
  NetworkTestResult r;
  const std::string trimmed(util::trim_ascii(url));
  r.url = trimmed.find("://") == std::string::npos ? "https://" + trimmed : trimmed;
  options.timeoutMs = std::clamp<std::uint64_t>(options.timeoutMs, 1, 15000);
  options.followRedirects = false;
  options.cookies = false;
  options.trace = false;

  // Built here rather than by the send, so a failure after it still shows the settings used.
  auto built = transport::build_client(options, r.url);
  if (!built) {
    r.error = built.error().message;
    co_return r;
  }
  r.network = built->network_info();
  EndOnStrand owned{Session::create(ex), std::make_shared<transport::Client>(std::move(*built))};
  SendParams params;
  params.session = owned.session;
  params.client = owned.client.get();
  params.clientTimeout = false;  // the send's own deadline ends the wait, worded as every send's

  Request request;  // named: g++ 12 destroys some temporaries of a co_await expression twice
  request.method = "GET";
  request.url = r.url;
  const auto started = Clock::now();
  auto head = co_await execute_http(ex, std::move(request), options, nullptr, params);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  r.timeMs = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  if (auto* failed = std::get_if<SendError>(&head)) {
    r.hint = failure_hint(failed->error, options.proxy.mode);
    r.error = std::move(failed->error.message);
    co_return r;
  }
  // The body is not wanted: the execution ends the transfer as it goes, once the head is read.
  const auto execution = std::move(std::get<0>(head));
  r.ok = true;
  r.status = execution->status();
  r.httpVersion = version_text(execution->exchange().httpVersion);
  if (auto leaf = execution->server_certificate()) {
    if (auto summary = transport::describe_certs(*leaf)) r.serverCert = std::move(*summary);
  }
  co_return r;
}

}  // namespace molvek::http
