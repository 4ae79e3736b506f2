#pragma once
// Network capture of one send: what the TLS handshake of each hop negotiated and which
// certificates the server presented (taken from inside OpenSSL, so a chain that failed
// verification is still recorded), and the phase times of a hop from libcurl's own counters.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "core/http/response.hpp"

struct ssl_ctx_st;
struct ssl_st;

namespace molvek::http {

using Clock = std::chrono::steady_clock;

/// Per-send record of the current hop's TLS facts; written by OpenSSL callbacks (on the
/// session's strand, inside libcurl) and read when the hop closes. Guarded by its own mutex.
struct Probe {
  Probe() : origin(Clock::now()) {}
  const Clock::time_point origin;

  std::mutex mutex;
  bool handshake = false;
  std::optional<Clock::time_point> clientHello;  // the hop's first handshake began
  std::optional<std::string> version, cipher, keyExchange;
  std::vector<std::string> chain;  // DER, end-entity first

  /// Forgets the previous hop's facts.
  void begin_hop();
  /// Records version, TLS 1.3 suite and group of a finished handshake.
  void record_session(ssl_st* ssl);
  /// When the hop's first TLS handshake sent its ClientHello; none without a handshake.
  std::optional<Clock::time_point> client_hello();
};

/// Makes every TLS connection of `ctx` report to `probe` (the probe must outlive the context's
/// connections; the send holds both).
void install_tls_capture(ssl_ctx_st* ctx, Probe* probe);

/// TLS details of the hop: none when it made no handshake. `verified`: what the client
/// decided for this hop's host (transport::HopChoice).
std::optional<TlsDetails> tls_details(Probe& probe, const std::string& server_name, bool verified);

/// The instants that bound a hop's phases; unset ones did not happen. `sent`: the request
/// went out on the connection.
struct HopMarks {
  std::optional<Clock::time_point> start, dnsStart, dnsEnd, connectStart, tlsStart, connectEnd, sent;
};

/// Marks of a hop from libcurl's counters, which count from the transfer's own start
/// (`transfer_start`). A hop over a kept-alive connection has no connection marks, only `sent`.
/// `client_hello` (Probe::client_hello) places the handshake's start after any proxy tunnel; a
/// handshake that began and did not finish leaves the hop open in its TLS phase.
HopMarks marks_from_curl(CURL* easy, Clock::time_point hop_start, Clock::time_point transfer_start,
                         bool new_connection, bool host_is_ip, std::optional<Clock::time_point> client_hello);

/// Phase times: a cursor walks forward through the marks so phases never overlap, and they add
/// up to the total. `head` is when the response head arrived, `end` when the hop ended (now when
/// both are unset); a hop that ended early spent the rest in the phase it was in.
Timing timing(const HopMarks& marks, Clock::time_point origin, std::optional<Clock::time_point> head,
              std::optional<Clock::time_point> end);

}  // namespace molvek::http
