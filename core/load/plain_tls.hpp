#pragma once
// TLS for the load engine's own HTTP/1.1 client: OpenSSL driven on the user's loop, over the
// connection's own non-blocking socket.
//
//   PlainTls::context(options, url)   one SSL_CTX per host:port for the whole run, set up as
//                                     transport::tls_setup sets it up for that host (roots or
//                                     none, client certificate) with ALPN "http/1.1"; shared
//                                     by every user, so the root store is built once
//   tls_connection(ctx, fd, host)     an SSL on the socket: server name, host to verify,
//                                     the user's last session for that origin offered again
//   handshake_failure(ssl, ...)       a failed handshake in libcurl's words
//
// Writes go through send(MSG_NOSIGNAL): a server that closes never raises SIGPIPE.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/http/url.hpp"
#include "core/transport/client.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/result.hpp"

struct ssl_session_st;  // OpenSSL's SSL_SESSION

namespace molvek::load {

/// One origin's TLS context: what every connection to it is made from. Immutable once made.
struct TlsContext {
  TlsContext(ssl_ctx_st* ctx, transport::TlsSetup setup);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  ssl_ctx_st* ctx;
  transport::TlsSetup setup;
};

/// The TLS contexts of one run (one set of send options), per host:port. Any thread.
class PlainTls {
 public:
  /// The context for `url`'s host and port, made on first use (it may read CA and client
  /// certificate files). Errors: those of transport::tls_setup, "TLS: {}".
  Result<std::shared_ptr<const TlsContext>> context(const transport::SendOptions& options, const http::Url& url);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const TlsContext>> made_;
};

/// An SSL for a connection on `fd` to `host` (server name unless an address; the name or
/// address the certificate must carry when verifying), offering `session` (may be null) for
/// resumption. Error: "TLS: {}".
Result<ssl_st*> tls_connection(const TlsContext& ctx, int fd, const std::string& host, ssl_session_st* session);

/// The answer's ciphertext, read by the loop on its report (one read per readiness) and handed
/// to the SSL through its socket's BIO. Without it OpenSSL reads the socket itself, as in the
/// handshake, a write or the kept connection's peek.
struct TlsIn {
  char* data = nullptr;
  std::size_t size = 0;
};
/// Room for the loop's next read of `ssl`'s socket: none while bytes handed over are left.
TlsIn tls_read_room(ssl_st* ssl);
/// The loop's read put `n` bytes in the room (0 and `error`: it found the end, or failed with
/// that errno): the SSL takes them, and the end or error after them, as if it had read them.
void tls_loop_read(ssl_st* ssl, std::size_t n, int error);
/// While on, the SSL reads only what the loop handed over, and asks for more as a socket that
/// would block: no read of the socket's own that finds nothing before the loop's next report.
void tls_loop_reads_only(ssl_st* ssl, bool only);
/// Bytes the loop handed over that the SSL has not taken yet.
bool tls_has_handed_over(ssl_st* ssl);

/// OpenSSL's error `code` as libcurl writes it: "OpenSSL/3.0.2: error:0A000410:SSL routines::...".
std::string openssl_error_text(unsigned long code);

/// Why the handshake of `ssl` failed (SSL_get_error gave `code`), in libcurl's words: a
/// certificate problem ("SSL certificate problem: {}", "SSL: no alternative certificate subject
/// name matches target host name '{}'"), a refused client certificate, or an SSL connect error.
Error handshake_failure(ssl_st* ssl, int code, int sys_errno, const http::Url& url);

}  // namespace molvek::load
