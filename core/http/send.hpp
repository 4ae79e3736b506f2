#pragma once
// The HTTP send pipeline: one client per send, the method and header checks, trace headers,
// one deadline over the whole send, a hop loop that follows redirects itself (libcurl's
// FOLLOWLOCATION would give one header list for all hops), every hop recorded.
//
//   send_http ──▶ execute_http ──▶ hop 0 ─(3xx: drain, record)─▶ hop 1 ... ─▶ final head
//                                                                  │
//                       Execution (head + unread body) ◀───────────┘
//                         read_some()* ──▶ finish(body) -> HttpResponse | fail(error) -> SendError
//
// The streamed send takes the Execution after the head and reads the body piece by piece.
// Every failure is an Error (code, the person's text, libcurl's errno, a finer kind below), so
// a caller branches on its fields, never on its text.

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/cookies/cookie_jar.hpp"
#include "core/http/capture.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/http/session.hpp"
#include "core/http/url.hpp"
#include "core/secrets/gate.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/version.hpp"

namespace molvek::http {

inline constexpr const char* kUserAgent = util::kUserAgent;
inline constexpr int kMaxRedirects = 10;
inline constexpr std::size_t kSentBodyLimit = 65536;
/// The default bound on a response body after decoding: 100 MiB.
inline constexpr std::uint64_t kMaxResponseBytes = std::uint64_t{100} << 20;

/// The text of the hop record's body of a HEAD request, which goes without its body and length.
inline constexpr std::string_view kHeadBodyLeftOut = "not sent: a HEAD request carries no body";

/// A send's result: the value, or the failure with the hops recorded so far.
template <class T>
using Outcome = std::variant<T, SendError>;

/// Finer kinds of a send's Error (Error::kind) beside its code, compared whole.
inline constexpr std::string_view kResponseTooLarge = "http.response_too_large";  // network: a body past its bound
inline constexpr std::string_view kHeaderTooLarge = "http.header_too_large";      // network: a head line past its bound
inline constexpr std::string_view kCertExpired = "http.cert_expired";             // tls
inline constexpr std::string_view kCertWrongName = "http.cert_wrong_name";         // tls: not valid for the host name
inline constexpr std::string_view kCertUnknownIssuer = "http.cert_unknown_issuer"; // tls: no trusted root signed it
inline constexpr std::string_view kHostNotFound = "http.host_not_found";           // network: the name lookup failed
inline constexpr std::string_view kProxyNotFound = "http.proxy_not_found";         // network: the proxy's lookup failed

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

  /// The next decoded piece of the body, none at its end. Error: the transfer's (transfer_error),
  /// or request_cancelled() after cancel(). The transfer pauses while pieces are not taken.
  boost::asio::awaitable<Result<std::optional<std::string>>> read_some();
  /// Stops the transfer; any thread. A pending or later read_some fails with request_cancelled().
  void cancel();

  /// Closes the last hop and builds the response record from the body bytes (finish_response).
  HttpResponse finish(std::string body);
  /// The final hop's record so far: its request side and response head.
  const Exchange& exchange() const;
  /// The DER of the first certificate the final hop's server presented; none when the hop made
  /// no handshake (plain HTTP, a kept-alive connection).
  std::optional<std::string> server_certificate() const;

  /// Closes the last hop with `error`'s message as its error.
  SendError fail(Error error);

 private:
  std::shared_ptr<ExecutionState> s_;
};

/// The URL a caller's last send went to, parsed: sends that go to the same URL again and again
/// (a load test's user) parse it once. Owned by the caller, used by one send at a time.
struct UrlMemo {
  std::string reference;   // as the request gave it
  std::optional<Url> url;  // its parse
};

/// Settings of one call besides the options.
struct SendParams {
  /// Gives each hop's budget to libcurl as the transfer's total timeout (whole-body sends);
  /// the streamed send turns it off and guards the body itself.
  bool clientTimeout = true;
  /// A session to run in; none: a fresh one, so no connection of an earlier send is reused.
  /// Only the load tester and benchmarks share one between sends.
  std::shared_ptr<Session> session;
  /// The caller's own connections within a shared session (whose session then runs the send):
  /// only they are reused, so parties that share one session never share a connection.
  std::shared_ptr<ConnectionPool> connections;
  /// A client the caller built (transport::build_client) for sends that run one after another,
  /// such as a virtual user of the load tester; it must outlive them. None: built for this send.
  transport::Client* client = nullptr;
  /// Where the first hop's URL is looked up and kept; none: parsed for this send.
  UrlMemo* urlMemo = nullptr;
  /// Bound on the decoded body of a whole-body send: past it the transfer ends with
  /// response_too_large(maxBodyBytes), and so does a head that announces more.
  std::uint64_t maxBodyBytes = kMaxResponseBytes;
  /// Of the decoded body of a whole-body send, the bytes kept: the rest is counted (sizeBytes,
  /// maxBodyBytes) and dropped, for callers that read only its start, such as a load test's checks.
  std::uint64_t keepBodyBytes = std::numeric_limits<std::uint64_t>::max();
  /// False: the response of a whole-body send carries no timeline and its hops' records are
  /// not built (timing, TLS facts), for callers that read only status, headers and body, such
  /// as a load test's users. A failure still carries its exchanges.
  bool keepTimeline = true;
  /// The User-Agent sent when the request has none of its own; a literal that outlives the send.
  /// (A plain pointer: g++ 12 mishandles a default argument with a non-trivial destructor of a
  /// coroutine, and callers pass SendParams{} as one.)
  const char* userAgent = kUserAgent;
  /// False: no User-Agent, Accept or Accept-Encoding of ours and none of libcurl's, so only the
  /// request's own headers (and Host, Content-Length) go out. The AI call sends exactly its own.
  bool clientHeaders = true;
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

/// "the response is larger than 100 MiB": the failure of a body past its bound (network,
/// kResponseTooLarge).
Error response_too_large(std::uint64_t limit);

/// "the response has a header line longer than the 100 KiB a header may hold": the failure of a
/// head that breaks the HTTP engine's bound on one header line (network, kHeaderTooLarge).
Error header_too_large();

/// "Request cancelled.": the failure of a send its caller stopped (cancelled).
Error request_cancelled();

/// The Content-Length of a head whose body was not decoded (a decoded body's length is unknown
/// until it has been read); none when absent or not a number.
std::optional<std::uint64_t> announced_length(const std::vector<HeaderPair>& headers);

/// The Error of a transfer on `easy` that libcurl ended with `code`: its message is libcurl's
/// own words, then the detail of `errbuf` (": " between); the code is mapped here and nowhere
/// else; osError is libcurl's errno; the kind names a failed certificate check or lookup.
/// Same thread as the handle's other calls.
Error transfer_error(CURLcode code, CURL* easy, const char* errbuf);

/// Standard reason phrase of a status code, empty when it has none.
std::string_view reason_phrase(unsigned status);

/// Whether `method` is an HTTP token (RFC 9110): non-empty, letters, digits and !#$%&'*+-.^_`|~.
bool is_token(std::string_view text);

/// The request's own Content-Length entries as one that says LENGTH, where the first stood;
/// every one gone without a length (HEAD, which sends no body). A length that disagrees with the
/// body would leave a server waiting, or reading the rest as the next request.
void fit_content_length(std::vector<HeaderPair>& headers, std::optional<std::size_t> length);

/// Whether a Transfer-Encoding of the request's own frames its body (chunked, which then goes
/// without a Content-Length). Error: codings that do not end in "chunked", or chunked on a
/// request that sends no body (HEAD included), whose server would wait for chunks.
Result<bool> chunked_by_request(const std::vector<HeaderPair>& headers, bool has_body);

/// The method is a token. Error: "invalid method: …".
Status check_method(std::string_view method);

/// The request's own header names are tokens and no value holds a control byte (CR, LF, NUL,
/// any other below 0x20 but tab, DEL): libcurl would send some and leave others out. Error: the
/// first broken one ("invalid header name: …", "invalid header value for …").
Status check_request_headers(const std::vector<HeaderPair>& headers);

/// What plan_headers adds beside the request's own headers.
struct HeaderPlanParams {
  const char* userAgent = kUserAgent;
  bool clientHeaders = true;                    // SendParams::clientHeaders
  std::optional<std::string> cookie;           // the jar's Cookie for the hop's URL, none: no Cookie of ours
  std::optional<std::size_t> bodySize;          // the payload's size when the hop has a body
  bool multipart = false;                       // the content type is the form's own
};

/// The headers of one hop as they go out and as the hop's record shows them: Host, then the
/// request's own (names in lower case, in the order of their first occurrence, each name's
/// values together; a repeated Cookie as one line, its values joined by "; "), then User-Agent, Accept, Accept-Encoding, Cookie and Content-Length where
/// the request has none of its own. `sent[0]` is our Host; the request's own replaces it on the
/// wire when `ownHost`.
struct HeaderPlan {
  std::vector<SentHeader> sent;
  bool ownHost = false;
  bool hasRange = false, hasAccept = false, hasAcceptEncoding = false, hasContentType = false;
};
HeaderPlan plan_headers(const std::vector<HeaderPair>& headers, const Url& url, const HeaderPlanParams& params);

/// Adds one response header line (no line end) as the send records it: the name in lower
/// case, the value trimmed and made valid UTF-8; a folded line goes onto the header before it;
/// a line without a colon is ignored.
void add_header_line(std::vector<HeaderPair>& headers, std::string_view line);

/// Whether a status is one of the redirects a send follows (301, 302, 303, 307, 308).
bool is_redirect(unsigned status);

/// The URL a response's Location names, resolved against `base`; none when there is none or
/// it is not printable ASCII or does not parse.
std::optional<Url> location_target(const std::vector<HeaderPair>& headers, const Url& base);

/// The redirect rule: 303 (but for HEAD), and 301/302 after a POST, go on as GET; the body and
/// its headers go when the method changed (and always on 303).
void follow_redirect_method(std::string& method, resolve::ResolvedBody& body, std::vector<HeaderPair>& headers,
                            unsigned status);

/// What a redirect to another origin leaves behind of the headers: the API key the request's
/// auth set (`api_key_header`, under whatever name) and every header under a credential name,
/// as the gate (`secrets::gate_hop`) drops them.
void drop_origin_credentials(std::vector<HeaderPair>& headers, const std::string& api_key_header);

/// The fields of a body as the gate reads them: a text whole, each form field, each multipart
/// part that is not a file.
std::vector<secrets::BodyField> wire_body_fields(const resolve::ResolvedBody& body);

/// THE redirect rule of every sender (the send pipeline, the load engine's own client), for a
/// followed `status` from `from` to `to`. The method and the body change by the fetch rule
/// (`follow_redirect_method`); what goes to another origin is the gate's decision
/// (`secrets::gate_hop` with the request's secrets, the origin that redirected as their home):
/// a header under a credential name stays behind, and a hop that would carry a secret anywhere
/// else (the URL, any header, the body the fetch rule sends on) is refused with the message a
/// person reads, nothing changed. `method`, `body` and `headers` are the hop's own (they may be
/// the request's). Reads the hop only on a change of origin. Any thread; no I/O.
Status follow_redirect(unsigned status, const Url& from, const Url& to, std::string& method, resolve::ResolvedBody& body,
                       std::vector<HeaderPair>& headers, const Request& request);

/// Whether the request carries a secret anywhere (`secrets::hop_carries` with its saved
/// secrets): what is read from its answer is a secret too.
bool carries_secret(const Request& request);

/// The gate for a request's first hop to `url`: a secret the request's set holds for another
/// origin (a value read from that origin's answer) goes nowhere else. Costs a branch when every
/// secret is the request's own.
Status gate_send(const Url& url, const std::vector<HeaderPair>& headers, const resolve::ResolvedBody& body,
                 const Request& request);

}  // namespace molvek::http
