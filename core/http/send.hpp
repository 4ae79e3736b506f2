#pragma once
// The HTTP send pipeline: one client per send, the method and header checks, trace headers,
// one deadline over the whole send, a hop loop that follows redirects itself (libcurl's
// FOLLOWLOCATION would give one header list for all hops), every hop recorded.
//
//   send_http ──▶ execute_http ──▶ hop 0 ─(3xx: drain, record)─▶ hop 1 ... ─▶ final head
//                                                                  │
//                       Execution (head + unread body) ◀───────────┘
//                         read_some()* ──▶ finish(body) -> HttpResponse | fail(text) -> SendError
//
// The streamed send takes the Execution after the head and reads the body piece by piece.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/cookies/cookie_jar.hpp"
#include "core/http/capture.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/http/session.hpp"
#include "core/transport/send_options.hpp"

namespace molvek::http {

inline constexpr const char* kUserAgent = "Molvek/1.0.9";
inline constexpr int kMaxRedirects = 10;
inline constexpr std::size_t kSentBodyLimit = 65536;
/// The default bound on a response body after decoding: 100 MiB.
inline constexpr std::uint64_t kMaxResponseBytes = std::uint64_t{100} << 20;

/// A send's result: the value, or the failure with the hops recorded so far.
template <class T>
using Outcome = std::variant<T, SendError>;

struct ExecutionState;

/// The final response head of a send with its body still unread. Owned by one task; cancel()
/// may come from any thread. Dropping it ends the transfer and records nothing more.
class Execution {
 public:
  explicit Execution(std::shared_ptr<ExecutionState> state);
  ~Execution();
  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;

  std::uint16_t status() const;
  const std::string& statusText() const;
  const std::vector<HeaderPair>& headers() const;  // as recorded: lower-case names
  const std::optional<std::string>& traceId() const;
  std::uint64_t sentAtMs() const;
  Clock::time_point start() const;  // the instant the deadline and timings count from

  /// The next decoded piece of the body, none at its end. Error: the client's failure text, or
  /// "Request cancelled." after cancel(). The transfer pauses while pieces are not taken.
  boost::asio::awaitable<Result<std::optional<std::string>>> read_some();
  /// Stops the transfer; any thread. A pending or later read_some fails with "Request cancelled.".
  void cancel();

  /// Closes the last hop and builds the response record from the body bytes (finish_response).
  HttpResponse finish(std::string body);
  /// Closes the last hop with `message` as its error (set_last_error).
  SendError fail(std::string message);

 private:
  std::shared_ptr<ExecutionState> s_;
};

/// Settings of one call besides the options.
struct SendParams {
  /// Gives each hop's budget to libcurl as the transfer's total timeout (whole-body sends);
  /// the streamed send turns it off and guards the body itself.
  bool clientTimeout = true;
  /// A session to run in; none: a fresh one, so no connection of an earlier send is reused.
  /// Only the load tester and benchmarks share one between sends.
  std::shared_ptr<Session> session;
  /// A client the caller built (transport::build_client) for sends that run one after another,
  /// such as a virtual user of the load tester; it must outlive them. None: built for this send.
  transport::Client* client = nullptr;
  /// Bound on the decoded body of a whole-body send: past it the transfer ends with
  /// response_too_large(maxBodyBytes), and so does a head that announces more.
  std::uint64_t maxBodyBytes = kMaxResponseBytes;
  /// The User-Agent sent when the request has none of its own; a literal that outlives the send.
  /// (A plain pointer: g++ 12 mishandles a default argument with a non-trivial destructor of a
  /// coroutine, and callers pass SendParams{} as one.)
  const char* userAgent = kUserAgent;
};

/// Sends up to the head of the final response. Any thread; runs on a strand of `ex`.
/// Failures before the first hop (client set-up, method or header check) carry no exchanges.
boost::asio::awaitable<Outcome<std::unique_ptr<Execution>>> execute_http(
    boost::asio::any_io_executor ex, Request request, transport::SendOptions options,
    std::shared_ptr<cookies::CookieJar> jar, SendParams params = {});

/// The whole-body send: execute_http, the body read into memory, finish or fail.
boost::asio::awaitable<Outcome<HttpResponse>> send_http(boost::asio::any_io_executor ex, Request request,
                                                        transport::SendOptions options,
                                                        std::shared_ptr<cookies::CookieJar> jar,
                                                        SendParams params = {});

/// "the response is larger than 100 MiB": the failure of a body past its bound.
std::string response_too_large(std::uint64_t limit);

/// The Content-Length of a head whose body was not decoded (a decoded body's length is unknown
/// until it has been read); none when absent or not a number.
std::optional<std::uint64_t> announced_length(const std::vector<HeaderPair>& headers);

/// The text of a libcurl failure: its own words, then the detail libcurl gave (": " between).
std::string error_text(CURLcode code, const char* detail);

/// Standard reason phrase of a status code, empty when it has none.
std::string_view reason_phrase(unsigned status);

/// Whether `method` is an HTTP token (RFC 9110): non-empty, letters, digits and !#$%&'*+-.^_`|~.
bool is_token(std::string_view text);

}  // namespace molvek::http
