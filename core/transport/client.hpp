#pragma once
// The network side of one send: proxy and TLS decided per hop for that hop's own host, on
// top of a libcurl easy handle, plus the same TLS set-up in a neutral form for any OpenSSL
// SSL_CTX (gRPC channels, the load tester, WebSocket connections).
//
//   build_client(options, url)            once per send; fails before any hop is sent
//     -> Client::prepare(easy, hop_url)   before every hop: proxy, verification, roots,
//                                          client certificate for hop_url's host only
//   tls_setup(options, url)               the TLS side alone
//     -> TlsSetup::configure(ssl_ctx)     any OpenSSL context, with its own ALPN list

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "core/transport/host_patterns.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/result.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX
struct ssl_st;      // OpenSSL's SSL

namespace molvek::transport {

/// What the response record reports as the connection settings of a send.
struct NetworkInfo {
  ProxyMode proxyMode = ProxyMode::system;
  std::optional<std::string> proxy;       // proxy URL shown (no credentials), none: direct
  std::optional<std::string> clientCert;  // "client-1 (api.example.com)", or the host pattern
  bool verifyTls = false;                 // server certificate checked against trust roots
  std::uint64_t customCa = 0;             // enabled CA files trusted (0 when not verifying)
  bool operator==(const NetworkInfo&) const = default;
  static const json::RecordDef<NetworkInfo>& json_record() {
    static const auto def = json::RecordDef<NetworkInfo>("NetworkInfo")
                                .field("proxyMode", &NetworkInfo::proxyMode)
                                .field("proxy", &NetworkInfo::proxy)
                                .field("clientCert", &NetworkInfo::clientCert)
                                .field("verifyTls", &NetworkInfo::verifyTls)
                                .field("customCa", &NetworkInfo::customCa);
    return def;
  }
};

namespace detail {
struct TlsMaterial;
struct HopTls;
struct HostRules;
}  // namespace detail

/// The TLS side of a client for one URL's host: the fixed protocol versions, suites, groups
/// and signature schemes; either verification against built-in + system + custom roots or
/// no verification; the client certificate chosen for that host. Cheap to copy (shared,
/// immutable), any thread.
class TlsSetup {
 public:
  bool verifyTls() const;
  const std::optional<std::string>& clientCert() const;
  std::uint64_t customCa() const;

  /// Puts this set-up into `ctx`: fixed parameters, the root store (when verifying), the
  /// verify mode when `set_verify_mode` (libcurl sets its own), the client identity, and
  /// `alpn` as the protocol list (e.g. {"h2"}; empty leaves ALPN alone). Any thread.
  /// Errors: "TLS: {}" when OpenSSL refuses a parameter.
  Status configure(ssl_ctx_st* ctx, const std::vector<std::string>& alpn = {"http/1.1"},
                   bool set_verify_mode = true) const;

  /// Per connection made on such a context: server name indication (not for IP literals)
  /// and, when verifying, the host name or IP address the certificate must name.
  Status configure_connection(ssl_st* ssl, std::string_view host) const;

  explicit TlsSetup(std::shared_ptr<const detail::TlsMaterial> material);

 private:
  std::shared_ptr<const detail::TlsMaterial> m_;
};

/// Assembles the TLS side for `url`'s host from the options, reading CA and client
/// certificate files (blocking). Errors: the texts of certificates.hpp, "CA certificate {}: {}",
/// "client certificate for {}: {}", "TLS: {}".
Result<TlsSetup> tls_setup(const SendOptions& options, std::string_view url);

/// The proxy decision for one URL.
struct ProxyChoice {
  std::optional<std::string> url;  // proxy to go through; none: go direct, ignoring the environment
  std::optional<std::string> username;  // basic credentials, when a user name is set
  std::string password;
  std::string noProxy;              // hosts the HTTP client itself lets bypass the proxy
  std::optional<std::string> shown;  // NetworkInfo::proxy
};

/// Proxy for `url` by the options' mode (system: HTTPS_PROXY/HTTP_PROXY, then ALL_PROXY, then
/// NO_PROXY, each upper case before lower case; manual: url, credentials, bypass list).
/// Errors: "Proxy: no proxy URL set (Settings → Proxy)", "Proxy {}: {}". Reads the environment.
Result<ProxyChoice> proxy_config(const SendOptions& options, std::string_view url);

/// The value of an environment variable under its upper-case name, else its lower-case name.
std::optional<std::string> env_var(std::string_view upper_name);

/// A proxy URL as shown to the user: without user name and password, no trailing "/".
std::string proxy_label(std::string_view proxy_url);

/// What Client::prepare decided for one hop's own host.
struct HopChoice {
  bool verifyTls = false;  // the server certificate is checked against the trust roots
};

/// The client of one send. Built once, then asked to prepare each hop; each hop's proxy,
/// verification and client certificate are decided for that hop's own host, so a redirect
/// from an insecure host to another host is verified and a certificate chosen for one host
/// is never offered to another. Movable; one send's task uses it at a time (prepare locks).
class Client {
 public:
  /// NetworkInfo for the URL the client was built for.
  const NetworkInfo& network_info() const { return info_; }

  /// Configures `easy` for one hop to `url`: proxy (or none, environment ignored),
  /// TLS versions and suites, verification on/off, root store and client certificate through
  /// CURLOPT_SSL_CTX_FUNCTION. Leaves URL, method, headers, timeouts, redirects and HTTP
  /// version to the caller. The Client must outlive every transfer it prepared.
  /// Answers what it decided, which the hop's record reports. Errors: those of tls_setup and
  /// proxy_config for this hop's host.
  Result<HopChoice> prepare(CURL* easy, const std::string& url) const;

  /// Runs `hook` on every new TLS context after the client's own set-up (e.g. to record
  /// what the handshake negotiated). The hook must not change verification settings.
  void set_ssl_ctx_hook(std::function<void(ssl_ctx_st*)> hook);

  /// A client with the same options and TLS set-ups (shared, immutable) but its own hook and
  /// lock, for sends that run beside this client's (the load tester's users). Any thread.
  Client copy() const;

  Client(SendOptions options, std::shared_ptr<const detail::HostRules> rules, NetworkInfo info, std::string first_key,
         std::shared_ptr<detail::HopTls> first);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

 private:
  Result<std::shared_ptr<detail::HopTls>> hop_tls(const std::optional<UrlHost>& target) const;

  SendOptions options_;
  std::shared_ptr<const detail::HostRules> rules_;  // the options' host patterns, read once
  NetworkInfo info_;
  std::shared_ptr<std::function<void(ssl_ctx_st*)>> hook_;
  mutable std::unique_ptr<std::mutex> mutex_;
  // Per host:port set-ups, kept until the client ends because libcurl calls back into them.
  mutable std::vector<std::pair<std::string, std::shared_ptr<detail::HopTls>>> hops_;
  // The last URL prepared and what was decided for it: a client that sends the same URL again
  // and again (a load test's user) parses it and reads the environment once. Under mutex_.
  struct LastHop {
    std::string url;
    std::shared_ptr<detail::HopTls> tls;
    ProxyChoice proxy;
  };
  mutable std::shared_ptr<const LastHop> last_;
};

/// Builds the client of a send to `url` (its first hop): the TLS set-up and the proxy for
/// that URL are made now, so bad options fail before anything is sent. Blocking file reads.
Result<Client> build_client(const SendOptions& options, const std::string& url);

}  // namespace molvek::transport
