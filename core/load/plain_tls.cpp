#include "core/load/plain_tls.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "core/http/send.hpp"
#include "core/transport/openssl_util.hpp"

namespace molvek::load {

namespace {

// ---- the socket under an SSL -----------------------------------------------------------------

// The socket's descriptor and whether a read found its end (OpenSSL asks, to tell a closed
// connection from a failed read); the ciphertext the loop read and handed over, with the end
// or error it found after it.
struct SocketBio {
  // A record of 16 KiB and its framing, and more: with read-ahead OpenSSL takes what there is.
  static constexpr std::size_t kInBytes = 17 * 1024;
  int fd = -1;
  bool eof = false;
  std::unique_ptr<char[]> in;  // made on the loop's first read
  std::size_t begin = 0, end = 0;
  bool endAfter = false;  // the loop's read found the end after the bytes handed over
  int errorAfter = 0;     // or failed with this errno
  bool loopOnly = false;
};

SocketBio* socket_of(BIO* b) { return static_cast<SocketBio*>(BIO_get_data(b)); }

bool again(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int bio_write(BIO* b, const char* data, std::size_t n, std::size_t* written) {
  BIO_clear_retry_flags(b);
  *written = 0;
  const auto r = ::send(socket_of(b)->fd, data, n, MSG_NOSIGNAL);
  if (r < 0) {
    if (again(errno)) BIO_set_retry_write(b);
    return 0;
  }
  *written = static_cast<std::size_t>(r);
  return 1;
}

int bio_read(BIO* b, char* data, std::size_t n, std::size_t* got) {
  BIO_clear_retry_flags(b);
  *got = 0;
  SocketBio& s = *socket_of(b);
  if (s.begin < s.end) {
    const std::size_t take = std::min(n, s.end - s.begin);
    std::memcpy(data, s.in.get() + s.begin, take);
    s.begin += take;
    if (s.begin == s.end) s.begin = s.end = 0;
    *got = take;
    return 1;
  }
  if (s.endAfter) {
    s.endAfter = false;
    s.eof = true;
    return 0;
  }
  if (s.errorAfter) {
    errno = std::exchange(s.errorAfter, 0);
    return 0;
  }
  if (s.loopOnly) {
    BIO_set_retry_read(b);
    return 0;
  }
  const auto r = ::recv(s.fd, data, n, 0);
  if (r < 0) {
    if (again(errno)) BIO_set_retry_read(b);
    return 0;
  }
  if (r == 0) {
    socket_of(b)->eof = true;
    return 0;
  }
  *got = static_cast<std::size_t>(r);
  return 1;
}

long bio_ctrl(BIO* b, int cmd, long, void*) {
  if (cmd == BIO_CTRL_FLUSH) return 1;
  if (cmd == BIO_CTRL_EOF) return socket_of(b)->eof ? 1 : 0;
  return 0;
}

int bio_destroy(BIO* b) {
  delete socket_of(b);
  BIO_set_data(b, nullptr);
  return 1;
}

// The method table, made once for the process (OpenSSL's own socket BIO writes with write(),
// which raises SIGPIPE on a connection the server closed).
BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "molvek load socket");
    if (!m) return m;
    BIO_meth_set_write_ex(m, bio_write);
    BIO_meth_set_read_ex(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_destroy(m, bio_destroy);
    return m;
  }();
  return method;
}

Error tls_failure(CURLcode code, const std::string& detail) { return http::transfer_error(code, nullptr, detail.c_str()); }

}  // namespace

std::string openssl_error_text(unsigned long code) {
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string("OpenSSL/") + OpenSSL_version(OPENSSL_VERSION_STRING) + ": " + buf;
}

TlsContext::TlsContext(ssl_ctx_st* c, transport::TlsSetup s) : ctx(c), setup(std::move(s)) {}
TlsContext::~TlsContext() { SSL_CTX_free(ctx); }

Result<std::shared_ptr<const TlsContext>> PlainTls::context(const transport::SendOptions& options, const http::Url& url) {
  const std::string key = url.scheme + "://" + url.host + ":" + std::to_string(url.effectivePort);
  {
    std::lock_guard lock(mutex_);
    if (auto it = made_.find(key); it != made_.end()) return it->second;
  }
  // Made without the lock: it may read certificate files.
  auto setup = transport::tls_setup(options, url.text);
  if (!setup) return setup.error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return make_error(Errc::tls, "TLS: " + transport::ossl::last_error());
  auto made = std::make_shared<const TlsContext>(ctx, *setup);
  if (auto st = setup->configure(ctx, {"http/1.1"}, true); !st) return st.error();
  std::lock_guard lock(mutex_);
  return made_.try_emplace(key, std::move(made)).first->second;
}

Result<ssl_st*> tls_connection(const TlsContext& ctx, int fd, const std::string& host, ssl_session_st* session) {
  BIO_METHOD* method = socket_method();
  SSL* ssl = method ? SSL_new(ctx.ctx) : nullptr;
  BIO* bio = ssl ? BIO_new(method) : nullptr;
  if (!bio) {
    SSL_free(ssl);
    return make_error(Errc::tls, "TLS: " + transport::ossl::last_error("out of memory"));
  }
  BIO_set_data(bio, new SocketBio{fd});
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  // Partial writes: a request larger than the socket takes goes on where it stopped. A close
  // without close_notify ends a body framed by the close, as libcurl takes it.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A record in one read of the socket, not its header and then its rest.
  SSL_set_read_ahead(ssl, 1);
  if (auto st = ctx.setup.configure_connection(ssl, host); !st) {
    SSL_free(ssl);
    return st.error();
  }
  if (session) SSL_set_session(ssl, session);
  SSL_set_connect_state(ssl);
  return ssl;
}

namespace {
SocketBio& bio_of(ssl_st* ssl) { return *socket_of(SSL_get_rbio(ssl)); }
}  // namespace

TlsIn tls_read_room(ssl_st* ssl) {
  SocketBio& s = bio_of(ssl);
  if (s.begin < s.end || s.endAfter || s.errorAfter) return {};
  if (!s.in) s.in = std::make_unique<char[]>(SocketBio::kInBytes);
  return {s.in.get(), SocketBio::kInBytes};
}

void tls_loop_read(ssl_st* ssl, std::size_t n, int error) {
  SocketBio& s = bio_of(ssl);
  s.begin = 0;
  s.end = std::min(n, SocketBio::kInBytes);
  if (n == 0 && error == 0) s.endAfter = true;
  s.errorAfter = n == 0 ? error : 0;
}

void tls_loop_reads_only(ssl_st* ssl, bool only) { bio_of(ssl).loopOnly = only; }

bool tls_has_handed_over(ssl_st* ssl) {
  const SocketBio& s = bio_of(ssl);
  return s.begin < s.end || s.endAfter || s.errorAfter;
}

Error handshake_failure(ssl_st* ssl, int code, int sys_errno, const http::Url& url) {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) {
    // Nothing from OpenSSL: the connection itself failed (a reset, an end).
    std::string why = sys_errno ? std::strerror(sys_errno) : code == SSL_ERROR_SYSCALL ? "SSL_ERROR_SYSCALL" : "SSL_ERROR_SSL";
    Error e = tls_failure(CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: " + why + " in connection to " + url.bare_host() + ":" +
                                                       std::to_string(url.effectivePort) + " ");
    if (sys_errno) e.osError = sys_errno;
    return e;
  }
  const int lib = ERR_GET_LIB(first), reason = ERR_GET_REASON(first);
  if (lib == ERR_LIB_SSL && (reason == SSL_R_CERTIFICATE_VERIFY_FAILED || reason == SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED)) {
    const long result = SSL_get_verify_result(ssl);
    // libcurl checks the name itself after the handshake, in words of its own.
    if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      return tls_failure(CURLE_PEER_FAILED_VERIFICATION,
                         "SSL: no alternative certificate subject name matches target host name '" + url.bare_host() + "'");
    }
    if (result != X509_V_OK)
      return tls_failure(CURLE_PEER_FAILED_VERIFICATION, std::string("SSL certificate problem: ") + X509_verify_cert_error_string(result));
    return tls_failure(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate verification failed");
  }
  if (lib == ERR_LIB_SSL && reason == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED)
    return tls_failure(CURLE_SSL_CLIENTCERT, openssl_error_text(first));
  return tls_failure(CURLE_SSL_CONNECT_ERROR, openssl_error_text(first));
}

}  // namespace molvek::load
