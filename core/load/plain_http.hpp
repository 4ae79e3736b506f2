#pragma once
// The load engine's own HTTP/1.1 client for the common case: http:// or https:// to an address
// or a host name, no proxy, no body or a text or form body. A virtual user sends a request
// thousands of times; on this path it writes the same request bytes again (built once per
// request shape), on its own keep-alive connection, and reads the answer itself on its loop's
// thread: no libcurl handle, no hand-off. Everything else goes the libcurl way.
//
//   PlainClient::takes(request)        which way a request goes (its URL judged once)
//   PlainClient::send(request) ─ hop: connection (kept if the server sent nothing on it since
//     │   its last answer, or made: the origin's addresses looked up once, over https the TLS
//     │   handshake, resuming the origin's last session) ─ request bytes ─ head ─ body
//     │   (Content-Length, chunked or close; gzip, deflate, br decoded) ─ cookies into the jar
//     └─ redirect: the next hop here, or the rest handed to the libcurl path (PlainHandOver)
//
// It sends what the libcurl path sends (the same header plan, user agent, trace headers and
// body bytes, the same TLS set-up per host: verification or none, roots, client certificate,
// ALPN "http/1.1") and fails in the same words for the same failures (libcurl's texts for an
// unknown host, a refused connection, a certificate problem, a time-out, an empty or cut
// answer, a malformed head or chunk), so a run's figures do not depend on the path. The server
// is hostile: the head, each header line, the header count, each chunk line and the body are
// bounded, and the time limit covers it all.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/cookies/cookie_jar.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/http/send.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/result.hpp"

namespace molvek::load {

class PlainTls;

/// Bounds on what a server may send on the plain path (libcurl's own where it has one).
inline constexpr std::size_t kPlainMaxHeadBytes = 300 * 1024;  // a whole head
inline constexpr std::size_t kPlainMaxHeaderLine = 100 * 1024; // one head line
inline constexpr std::size_t kPlainMaxHeaders = 10000;         // header lines in one head
inline constexpr std::size_t kPlainMaxChunkLine = 4096;        // a chunk's size line

/// The final response of a plain send.
struct PlainResponse {
  std::uint16_t status = 0;
  std::vector<http::HeaderPair> headers;  // lower-case names, as the libcurl path records them
  std::string body;                       // the first keepBodyBytes of the decoded body
  std::uint64_t received = 0;             // decoded body bytes, kept or not
  std::string finalUrl;
};

/// A redirect to where the plain path does not go: the rest of the send, for the libcurl path,
/// with what is left of the time limit.
struct PlainHandOver {
  http::Request request;
  std::uint64_t timeoutMs = 1;
};

using PlainOutcome = std::variant<PlainResponse, Error, PlainHandOver>;

/// One response head as read from the wire.
struct ResponseHead {
  std::uint16_t status = 0;
  int minorVersion = 1;  // HTTP/1.x
  std::vector<http::HeaderPair> headers;
  std::size_t size = 0;  // bytes of the head, its blank line included
};

/// Reads one response head from the start of `data`: none while it is incomplete. Errors in
/// libcurl's words: HTTP/0.9, a malformed status line, a head or line past its bound.
/// `all` false: only the headers the client itself reads are kept (framing, coding,
/// connection, cookies, location), for callers that look at no header.
Result<std::optional<ResponseHead>> parse_response_head(std::string_view data, bool all = true);

/// One virtual user's plain HTTP/1.1 client: its keep-alive connections (one per origin), the
/// request bytes of its last request shape, the URLs it judged. Used on one loop thread only.
class PlainClient {
 public:
  /// `tls`: the run's TLS contexts, shared by its users (none: the client's own).
  explicit PlainClient(boost::asio::any_io_executor ex, std::shared_ptr<PlainTls> tls = nullptr);
  ~PlainClient();
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  /// Whether `request` goes the plain way under `options`: http or https, no user name in the
  /// URL, no proxy for it, no multipart body.
  bool takes(const http::Request& request, const transport::SendOptions& options);

  /// Sends `request` (one `takes` accepted) under the options' time limit, redirects and trace
  /// headers, cookies through `jar` (none: no cookies), keeping `keepBodyBytes` of a body of at
  /// most `maxBodyBytes`; `allHeaders` false: the response carries only the headers the client
  /// reads itself. The awaiting coroutine's cancellation ends it at once: "Request cancelled.".
  boost::asio::awaitable<PlainOutcome> send(http::Request request, const transport::SendOptions& options,
                                            cookies::CookieJar* jar, std::uint64_t keepBodyBytes,
                                            std::uint64_t maxBodyBytes = http::kMaxResponseBytes, bool allHeaders = true);

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace molvek::load
