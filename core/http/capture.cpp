#include "core/http/capture.hpp"

#include <openssl/ssl.h>
#include <openssl/objects.h>

#include <algorithm>

namespace molvek::http {

namespace {

double ms(Clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0.0 : static_cast<double>(ns) / 1e6;
}

std::size_t be(const unsigned char* p, std::size_t n) {
  std::size_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The certificate list of a Certificate handshake message (after its 4-byte header).
std::vector<std::string> parse_certificates(const unsigned char* p, std::size_t len, bool tls13) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (tls13) {
    if (i >= len) return out;
    i += 1 + p[i];  // certificate_request_context
  }
  if (i + 3 > len) return out;
  std::size_t end = std::min(len, i + 3 + be(p + i, 3));
  i += 3;
  while (i + 3 <= end) {
    std::size_t n = be(p + i, 3);
    i += 3;
    if (i + n > end) break;
    out.emplace_back(reinterpret_cast<const char*>(p + i), n);
    i += n;
    if (tls13) {
      if (i + 2 > end) break;
      i += 2 + be(p + i, 2);  // per-certificate extensions
    }
  }
  return out;
}

std::string group_name(int nid) {
  switch (nid) {
    case NID_X25519: return "X25519";
    case NID_X9_62_prime256v1: return "secp256r1";
    case NID_secp384r1: return "secp384r1";
    default: {
      const char* sn = OBJ_nid2sn(nid & ~TLSEXT_nid_unknown);
      return sn ? sn : std::to_string(nid);
    }
  }
}

void take_tls_message(int write_p, int content_type, const void* buf, std::size_t len, SSL* ssl, void* arg) {
  if (content_type != SSL3_RT_HANDSHAKE || len < 4) return;
  const auto* p = static_cast<const unsigned char*>(buf);
  auto* probe = static_cast<Probe*>(arg);
  if (write_p) {
    if (p[0] != SSL3_MT_CLIENT_HELLO) return;
    std::lock_guard lock(probe->mutex);
    if (!probe->clientHello) probe->clientHello = Clock::now();
    return;
  }
  if (p[0] == SSL3_MT_SERVER_HELLO) {
    std::lock_guard lock(probe->mutex);
    probe->handshake = true;
    return;
  }
  if (p[0] != SSL3_MT_CERTIFICATE) return;
  bool tls13 = SSL_version(ssl) == TLS1_3_VERSION;
  auto chain = parse_certificates(p + 4, std::min(len - 4, be(p + 1, 3)), tls13);
  std::lock_guard lock(probe->mutex);
  probe->handshake = true;
  probe->chain = std::move(chain);
  probe->version = SSL_get_version(ssl);
}

// Called by OpenSSL inside libcurl: nothing may unwind through either; a record that cannot
// be kept (out of memory) is left out of the capture.
void on_tls_message(int write_p, int, int content_type, const void* buf, std::size_t len, SSL* ssl, void* arg) noexcept {
  try {
    take_tls_message(write_p, content_type, buf, len, ssl, arg);
  } catch (...) {
  }
}

}  // namespace

void Probe::begin_hop() {
  std::lock_guard lock(mutex);
  handshake = false;
  clientHello.reset();
  version.reset();
  cipher.reset();
  keyExchange.reset();
  chain.clear();
}

void Probe::record_session(SSL* ssl) {
  if (!ssl) return;
  std::lock_guard lock(mutex);
  handshake = true;
  int v = SSL_version(ssl);
  version = SSL_get_version(ssl);
  if (v == TLS1_3_VERSION) {
    // TLS 1.3 suites by their registry names with the "TLS13_" spelling the record uses.
    if (const SSL_CIPHER* c = SSL_get_current_cipher(ssl)) {
      std::string name = SSL_CIPHER_standard_name(c) ? SSL_CIPHER_standard_name(c) : SSL_CIPHER_get_name(c);
      if (name.rfind("TLS_", 0) == 0) name = "TLS13_" + name.substr(4);
      cipher = name;
    }
  }
  int nid = static_cast<int>(SSL_get_negotiated_group(ssl));
  if (nid > 0) keyExchange = group_name(nid);
  // A resumed session carries no Certificate message: show the chain the session was made with.
  if (chain.empty() && SSL_session_reused(ssl) == 1) {
    if (STACK_OF(X509)* sk = SSL_get_peer_cert_chain(ssl)) {
      for (int i = 0; i < sk_X509_num(sk); ++i) {
        unsigned char* der = nullptr;
        int n = i2d_X509(sk_X509_value(sk, i), &der);
        if (n > 0) chain.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
      }
    }
  }
}

std::optional<Clock::time_point> Probe::client_hello() {
  std::lock_guard lock(mutex);
  return clientHello;
}

void install_tls_capture(SSL_CTX* ctx, Probe* probe) {
  SSL_CTX_set_msg_callback(ctx, &on_tls_message);
  SSL_CTX_set_msg_callback_arg(ctx, probe);
}

std::optional<TlsDetails> tls_details(Probe& probe, const std::string& server_name, bool verified) {
  std::lock_guard lock(probe.mutex);
  if (!probe.handshake) return std::nullopt;
  TlsDetails t;
  t.version = probe.version;
  t.cipher = probe.cipher;
  t.keyExchange = probe.keyExchange;
  t.serverName = server_name;
  t.verified = verified;
  for (const auto& der : probe.chain) {
    if (auto info = transport::cert_info(der)) t.certificates.push_back(std::move(*info));
  }
  return t;
}

HopMarks marks_from_curl(CURL* easy, Clock::time_point hop_start, Clock::time_point transfer_start,
                         bool new_connection, bool host_is_ip, std::optional<Clock::time_point> client_hello) {
  HopMarks m;
  m.start = hop_start;
  curl_off_t dns = 0, connect = 0, app = 0, pretransfer = 0;
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  auto at = [&](curl_off_t us) { return transfer_start + std::chrono::microseconds(us); };
  // A ClientHello of this hop proves a connection of its own, even one whose handshake failed
  // before libcurl counted it.
  if (!new_connection && !client_hello) {
    // No connection was made: the hop waited from the moment its request went out.
    m.sent = at(pretransfer);
    return m;
  }
  curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &dns);
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app);
  if (!host_is_ip && dns > 0) {
    m.dnsStart = transfer_start;
    m.dnsEnd = at(dns);
  }
  m.connectStart = transfer_start;
  if (app > 0) {
    // Through a proxy the tunnel is part of connecting: the handshake begins with the ClientHello.
    m.tlsStart = client_hello ? std::clamp(*client_hello, at(std::max(connect, dns)), at(app)) : at(std::max(connect, dns));
    m.connectEnd = at(app);
  } else if (client_hello) {
    // A handshake that began and never finished (refused, cut off, timed out): from the
    // ClientHello on, the time is the handshake's, left open so the rest of the hop is too.
    m.tlsStart = std::max(*client_hello, at(std::max(connect, dns)));
  } else if (connect > 0) {
    m.connectEnd = at(connect);
  }
  if (pretransfer > 0 && pretransfer >= std::max(connect, app)) m.sent = at(pretransfer);
  return m;
}

Timing timing(const HopMarks& m, Clock::time_point origin, std::optional<Clock::time_point> head,
              std::optional<Clock::time_point> end) {
  Timing t;
  if (!m.start) return t;
  const auto S = *m.start;
  const auto hop_end = std::max(S, end ? *end : head ? *head : Clock::now());
  // The cursor walks forward and never past the hop's end, so the phases never overlap and
  // always add up to the total.
  Clock::time_point cursor = S;
  auto advance = [&](double& phase, Clock::time_point to) {
    auto next = std::clamp(to, cursor, hop_end);
    phase += ms(next - cursor);
    cursor = next;
  };
  // Preparation ends at the first thing the network did: a lookup, a connection attempt, or on
  // a kept-alive connection the request going out; the response head only when nothing else is known.
  if (auto first = m.dnsStart ? m.dnsStart : m.connectStart ? m.connectStart : m.sent ? m.sent : head) advance(t.prepare, *first);
  if (m.dnsStart && m.dnsEnd) advance(t.dns, *m.dnsEnd);
  if (auto u = m.tlsStart ? m.tlsStart : m.connectEnd) advance(t.connect, *u);
  if (m.tlsStart && m.connectEnd) advance(t.tls, *m.connectEnd);
  if (head) advance(t.wait, *head);
  if (end) advance(t.download, *end);
  // A hop that ended early (a failure, a cancel) spent the rest in the phase it was in.
  double& open = end || head                      ? t.download
                 : m.dnsStart && !m.dnsEnd        ? t.dns
                 : m.connectStart && !m.connectEnd ? (m.tlsStart ? t.tls : t.connect)
                 : m.connectEnd || m.sent         ? t.wait
                                                  : t.prepare;
  advance(open, hop_end);
  t.start = ms(S - origin);
  t.total = ms(hop_end - S);
  return t;
}

}  // namespace molvek::http
