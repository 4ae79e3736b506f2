#include "core/load/plain_http.hpp"

#include <brotli/decode.h>
#include <curl/curl.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <unordered_map>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/http/encoding.hpp"
#include "core/http/speculative_read.hpp"
#include "core/http/trace.hpp"
#include "core/http/url.hpp"
#include "core/load/plain_tls.hpp"
#include "core/load/socket_reports.hpp"
#include "core/transport/client.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"
#include "core/util/version.hpp"

namespace molvek::load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Headers = std::vector<http::HeaderPair>;
using boost::system::error_code;

namespace {

// A failure in libcurl's words for the same fault: its text for `code`, ": ", the detail.
Error curl_failure(CURLcode code, const std::string& detail) { return http::transfer_error(code, nullptr, detail.c_str()); }

Error recv_failure(const std::string& detail) { return curl_failure(CURLE_RECV_ERROR, detail); }

bool has_token(std::string_view list, std::string_view token) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    auto comma = list.find(',', pos);
    auto item = util::trim_ascii(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (util::iequals_ascii(item, token)) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

const std::string* header(const Headers& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (n == name) return &v;
  return nullptr;
}

// The status line: "HTTP/1.x NNN reason". Error in libcurl's words.
Status parse_status_line(std::string_view line, ResponseHead& head) {
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ' || (line[7] != '0' && line[7] != '1'))
    return curl_failure(CURLE_UNSUPPORTED_PROTOCOL, "Unsupported HTTP version in response");
  head.minorVersion = line[7] - '0';
  auto code = line.substr(9, 3);
  bool digits = std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || (line.size() > 12 && line[12] != ' '))
    return curl_failure(CURLE_UNSUPPORTED_PROTOCOL, "Unsupported response code in HTTP response");
  head.status = static_cast<std::uint16_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
  return {};
}

}  // namespace

// The headers the client reads itself. Told apart by the name's length first: most lines of an
// answer have a length none of them has (a loop over the six names compared each line six
// times, ~800 instructions an answer of nginx's eight lines).
bool read_by_client(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const auto name = line.substr(0, colon);
  switch (name.size()) {
    case 8: return util::iequals_ascii(name, "location");
    case 10: return util::iequals_ascii(name, "connection") || util::iequals_ascii(name, "set-cookie");
    case 14: return util::iequals_ascii(name, "content-length");
    case 16: return util::iequals_ascii(name, "content-encoding");
    case 17: return util::iequals_ascii(name, "transfer-encoding");
    default: return false;
  }
}

Result<std::optional<ResponseHead>> parse_response_head(std::string_view data, bool all) {
  // Anything that does not start like a status line is HTTP/0.9, which libcurl refuses.
  constexpr std::string_view prefix = "HTTP/";
  if (data.substr(0, prefix.size()) != prefix.substr(0, std::min(prefix.size(), data.size())))
    return curl_failure(CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed");
  ResponseHead head;
  // Room for a usual answer's headers at once, not grown one by one (an allocation each time).
  head.headers.reserve(all ? 16 : 4);
  std::size_t pos = 0, lines = 0;
  bool first = true, keeping = false;
  for (;;) {
    auto nl = data.find('\n', pos);
    const std::size_t line_end = nl == std::string_view::npos ? data.size() : nl;
    if (line_end - pos > kPlainMaxHeaderLine) return http::header_too_large();
    if (line_end > kPlainMaxHeadBytes) {
      return recv_failure("Too large response headers: " + std::to_string(line_end) + " > " +
                          std::to_string(kPlainMaxHeadBytes));
    }
    if (nl == std::string_view::npos) return std::optional<ResponseHead>();
    std::string_view line = data.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (first) {
      if (auto st = parse_status_line(line, head); !st) return std::move(st).error();
      first = false;
      continue;
    }
    if (line.empty()) {
      head.size = pos;
      return std::optional<ResponseHead>(std::move(head));
    }
    if (++lines > kPlainMaxHeaders) {
      return recv_failure("Too many response headers, " + std::to_string(kPlainMaxHeaders) + " is max");
    }
    // A folded line belongs to the header before it, kept or not.
    const bool folded = line.front() == ' ' || line.front() == '\t';
    if (!folded) keeping = all || read_by_client(line);
    if (keeping) http::add_header_line(head.headers, line);
  }
}

namespace {

// ---- the body's content coding --------------------------------------------------------------

// Decodes gzip, deflate (zlib or raw) or br, piece by piece, as libcurl does for the same
// Accept-Encoding; `emit` takes each decoded piece and may refuse it (false ends the body).
class Decoder {
 public:
  enum class Kind { identity, gzip, deflate, br };
  explicit Decoder(Kind kind) : kind_(kind) {
    if (kind_ == Kind::gzip || kind_ == Kind::deflate) {
      std::memset(&z_, 0, sizeof z_);
      // 15 + 32: zlib or gzip by the stream's own header.
      ok_ = inflateInit2(&z_, kind_ == Kind::gzip ? 15 + 16 : 15 + 32) == Z_OK;
    } else if (kind_ == Kind::br) {
      br_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      ok_ = br_ != nullptr;
    }
  }
  ~Decoder() {
    if (ok_ && (kind_ == Kind::gzip || kind_ == Kind::deflate)) inflateEnd(&z_);
    if (br_) BrotliDecoderDestroyInstance(br_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool identity() const { return kind_ == Kind::identity; }

  /// Feeds `n` coded bytes; decoded pieces go to `emit`. Error: the coding's fault, or what
  /// `emit` returned.
  template <class Emit>
  Status feed(const char* data, std::size_t n, Emit&& emit) {
    if (!ok_) return bad("out of memory");
    std::array<char, 16384> out;
    if (kind_ == Kind::br) {
      auto in = reinterpret_cast<const std::uint8_t*>(data);
      std::size_t in_left = n;
      for (;;) {
        auto* next = reinterpret_cast<std::uint8_t*>(out.data());
        std::size_t out_left = out.size();
        auto res = BrotliDecoderDecompressStream(br_, &in_left, &in, &out_left, &next, nullptr);
        if (res == BROTLI_DECODER_RESULT_ERROR) return bad("brotli: " + std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(br_))));
        if (auto st = emit(out.data(), out.size() - out_left); !st) return st;
        if (res != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return {};
      }
    }
    if (done_) return {};  // bytes after the end of the stream are ignored, as libcurl does
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(n);
    while (z_.avail_in > 0 || z_.avail_out == 0) {
      z_.next_out = reinterpret_cast<Bytef*>(out.data());
      z_.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_DATA_ERROR && kind_ == Kind::deflate && !raw_ && z_.total_out == 0) {
        // A deflate answer without the zlib wrapper: start again raw.
        inflateEnd(&z_);
        std::memset(&z_, 0, sizeof z_);
        raw_ = true;
        ok_ = inflateInit2(&z_, -15) == Z_OK;
        if (!ok_) return bad("out of memory");
        return feed(data, n, emit);
      }
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return bad(z_.msg ? z_.msg : "zlib error");
      if (auto st = emit(out.data(), out.size() - z_.avail_out); !st) return st;
      if (rc == Z_STREAM_END) {
        done_ = true;
        return {};
      }
      if (rc == Z_BUF_ERROR) return {};
    }
    return {};
  }

 private:
  static Error bad(const std::string& why) {
    return curl_failure(CURLE_BAD_CONTENT_ENCODING, "Error while processing content unencoding: " + why);
  }
  Kind kind_;
  z_stream z_{};
  BrotliDecoderState* br_ = nullptr;
  bool ok_ = true, raw_ = false, done_ = false;
};

// The codings of a body, in the order they were applied ("gzip, br": gzip first). Stacked as
// libcurl stacks them, so the same answer decodes on either path: every Content-Encoding line,
// each a comma list; "identity" passes the bytes on; more than five codings are refused.
struct Codings {
  static constexpr std::size_t kMax = 5;
  std::array<Decoder::Kind, kMax> kinds{};
  std::size_t size = 0;
  bool identity() const { return size == 0; }
};

Result<Codings> coding_of(const Headers& headers) {
  Codings out;
  std::size_t stacked = 0;  // identity counts too
  for (const auto& [name, value] : headers) {
    if (name != "content-encoding") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = util::trim_ascii(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (item.empty()) continue;
      if (++stacked > Codings::kMax)
        return curl_failure(CURLE_BAD_CONTENT_ENCODING, "Reject response due to more than " + std::to_string(Codings::kMax) + " content encodings");
      const std::string v = util::lower_ascii(item);
      if (v == "identity" || v == "none") continue;
      if (v == "gzip" || v == "x-gzip") out.kinds[out.size++] = Decoder::Kind::gzip;
      else if (v == "deflate") out.kinds[out.size++] = Decoder::Kind::deflate;
      else if (v == "br") out.kinds[out.size++] = Decoder::Kind::br;
      else
        return curl_failure(CURLE_BAD_CONTENT_ENCODING,
                            "Unrecognized content encoding type. libcurl understands deflate, gzip, br, zstd content encodings.");
    }
  }
  return out;
}

// The decoders of a body's codings, the last applied first; none for an identity body.
class Decoding {
 public:
  explicit Decoding(const Codings& codings) {
    for (std::size_t i = codings.size; i-- > 0;) stages_[size_++].emplace(codings.kinds[i]);
  }
  bool identity() const { return size_ == 0; }
  template <class Emit>
  Status feed(const char* data, std::size_t n, Emit&& emit) {
    return feed_at(0, data, n, emit);
  }

 private:
  template <class Emit>
  Status feed_at(std::size_t i, const char* data, std::size_t n, Emit& emit) {
    if (i == size_) return emit(data, n);
    return stages_[i]->feed(data, n, [&](const char* d, std::size_t m) { return m == 0 ? Status{} : feed_at(i + 1, d, m, emit); });
  }
  std::array<std::optional<Decoder>, Codings::kMax> stages_;
  std::size_t size_ = 0;
};

// ---- one connection ---------------------------------------------------------------------------

struct Socket : tcp::socket {
  using tcp::socket::basic_stream_socket;
  /// The next read waits for the loop's report instead of reading first
  /// (http::skip_speculative_read): right after a request went whole on a kept connection found
  /// idle, with no wait of the loop in between, a read can only fail with EAGAIN. One system
  /// call per request for nothing.
  void skip_speculative_read() { http::skip_speculative_read(*this); }
};

// A kept-alive connection and its unread bytes; over TLS its SSL, and the last session of its
// origin, offered again when it is made anew (resumption across the user's reconnects).
struct Connection {
  explicit Connection(const asio::any_io_executor& ex) : sock(ex) {}
  ~Connection() {
    close();
    if (session) SSL_SESSION_free(session);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Socket sock;
  std::unique_ptr<char[]> buf;
  std::size_t cap = 0, begin = 0, end = 0;  // unread bytes: buf[begin, end)
  bool open = false;
  // TLS: the origin's context (set once the origin is known to be https), the connection's
  // SSL while open, the session to resume, and what the SSL waits for when it would block.
  std::shared_ptr<const TlsContext> tls;
  SSL* ssl = nullptr;
  SSL_SESSION* session = nullptr;
  bool wantsWrite = false;
  int tlsErrno = 0;  // errno when OpenSSL last failed, as libcurl reports it
  // A read that waited for the loop's report has completed on this socket: the report events
  // Asio keeps for it are this socket's own (heard_since_drained).
  bool heard = false;

  std::string_view unread() const { return {buf.get() + begin, end - begin}; }
  /// A read of the socket took all there was (less than it asked), the loop not run since: its
  /// next report of the socket is news. Asio forgets a report only at a read that finds the
  /// end, so its own mark of one since is lowered here; heard_since_drained reads it.
  void drained() { sock.skip_speculative_read(); }
  void consume(std::size_t n) {
    begin += n;
    if (begin == end) begin = end = 0;
  }
  void close() {
    if (ssl) {
      // Its session (with the tickets a TLS 1.3 server sent after the handshake) for the next.
      if (SSL_SESSION* s = SSL_get1_session(ssl)) {
        if (SSL_SESSION_is_resumable(s)) {
          if (session) SSL_SESSION_free(session);
          session = s;
        } else {
          SSL_SESSION_free(s);
        }
      }
      if (open) SSL_shutdown(ssl);  // close_notify, as libcurl sends it; no wait for the answer
      SSL_free(ssl);
      ssl = nullptr;
      ERR_clear_error();
    }
    error_code ignored;
    sock.close(ignored);
    open = false;
    wantsWrite = false;
    heard = false;
    begin = end = 0;
  }
  /// Whether the kept connection can carry another request: the server has sent nothing since
  /// the last answer ended. A byte or an end there (a "408 Request Timeout" and a close after
  /// its keep-alive time, or stray bytes) would be read as the next request's answer. The
  /// loop's reports tell it without a system call; only when one came since the answer (or the
  /// socket's reports are not known yet) a peek looks. Over TLS bytes may be a session ticket or
  /// a key update: OpenSSL takes those, and only data or a close counts.
  bool idle_and_open() {
    if (ssl && (SSL_has_pending(ssl) || tls_has_handed_over(ssl))) return false;
    if (heard) {
      switch (heard_since_drained(sock)) {
        case Heard::nothing: return true;
        case Heard::peerEnded: return false;
        case Heard::something: break;
      }
    }
    char byte;
    const auto n = ::recv(sock.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (!ssl || n <= 0) return false;
    std::size_t got = 0;
    const int rc = SSL_peek_ex(ssl, &byte, 1, &got);
    const bool idle = rc != 1 && SSL_get_error(ssl, rc) == SSL_ERROR_WANT_READ;
    ERR_clear_error();
    return idle;
  }
  /// Reads what is there now into `into`: would_block when nothing is; eof at the end.
  std::size_t read_some(asio::mutable_buffer into, error_code& ec) {
    if (!ssl) {
      std::size_t n = sock.read_some(into, ec);
      if (ec == asio::error::try_again) ec = asio::error::would_block;
      return n;
    }
    std::size_t n = 0;
    errno = 0;
    const int rc = SSL_read_ex(ssl, into.data(), into.size(), &n);
    return tls_done(rc, n, ec);
  }
  /// Writes what OpenSSL takes now of `data` (over TLS): would_block when it takes nothing.
  std::size_t tls_write(std::string_view data, error_code& ec) {
    std::size_t n = 0;
    errno = 0;
    const int rc = SSL_write_ex(ssl, data.data(), data.size(), &n);
    return tls_done(rc, n, ec);
  }
  std::size_t tls_done(int rc, std::size_t n, error_code& ec) {
    if (rc == 1) {
      ec = {};
      wantsWrite = false;
      return n;
    }
    ec = tls_error(rc);
    return 0;
  }
  /// An SSL call's failure as the plain socket's would be: would_block (and which way the SSL
  /// waits), eof, the socket's error, or OpenSSL's.
  error_code tls_error(int rc) {
    const int code = SSL_get_error(ssl, rc);
    const int sys = errno;
    tlsErrno = sys;
    wantsWrite = code == SSL_ERROR_WANT_WRITE;
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return asio::error::would_block;
    if (code == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (code == SSL_ERROR_SYSCALL && e == 0) return sys ? error_code(sys, boost::system::system_category()) : error_code(asio::error::eof);
    return error_code(static_cast<int>(e), asio::error::get_ssl_category());
  }
  /// Waits until the socket is ready for what the last call would block on.
  asio::awaitable<error_code> ready(bool for_write) {
    error_code ec;
    co_await sock.async_wait(for_write ? tcp::socket::wait_write : tcp::socket::wait_read,
                             asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }
  /// Room for more bytes: the unread ones moved to the front, the buffer grown up to `most`.
  bool make_room(std::size_t most) {
    if (end < cap) return true;
    if (begin > 0) {
      std::memmove(buf.get(), buf.get() + begin, end - begin);
      end -= begin;
      begin = 0;
      return true;
    }
    if (cap >= most) return false;
    std::size_t grown = std::min(most, std::max<std::size_t>(cap * 2, 16384));
    auto bigger = std::make_unique<char[]>(grown);
    if (end) std::memcpy(bigger.get(), buf.get(), end);
    buf = std::move(bigger);
    cap = grown;
    return true;
  }
};

}  // namespace

// ---- the client -------------------------------------------------------------------------------

struct PlainClient::State : std::enable_shared_from_this<PlainClient::State> {
  State(asio::any_io_executor e, std::shared_ptr<PlainTls> t) : ex(e), timer(e), resolver(e), tls(std::move(t)) {}
  asio::any_io_executor ex;
  // The time limit. The timer is not set and cancelled for every send: it stays armed, no later
  // than the running send's deadline, and when it fires early (an earlier send's limit) it is
  // armed again for the running one's. One timer wait per time limit, not one per request.
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();  // of the running send; max: none runs
  std::optional<Clock::time_point> armedAt;               // the timer's expiry while it waits
  std::uint64_t arms = 0;                                  // a superseded wait's handler does nothing
  bool timedOut = false;                                   // the running send's time is up
  Connection* active = nullptr;                            // the connection the running send is on
  // Host names are looked up once per origin for the user's life (the address that answered
  // first next time); the lookup runs on Asio's resolver thread, cancelled by the time limit.
  tcp::resolver resolver;
  bool resolving = false;
  std::map<std::string, std::vector<tcp::endpoint>> resolved;  // per origin
  std::shared_ptr<PlainTls> tls;                                // the run's TLS contexts

  void arm(Clock::time_point at) {
    armedAt = at;
    timer.expires_at(at);
    timer.async_wait([weak = weak_from_this(), gen = ++arms](const error_code& ec) {
      auto st = weak.lock();
      if (!st || st->arms != gen) return;
      st->armedAt.reset();
      if (ec) return;
      if (st->deadline > Clock::now()) {
        if (st->deadline != Clock::time_point::max()) st->arm(st->deadline);
        return;
      }
      st->timedOut = true;
      if (st->resolving) st->resolver.cancel();
      if (st->active) {
        error_code ignored;
        st->active->sock.cancel(ignored);
      }
    });
  }

  struct Judged {
    std::string reference;
    bool plain = false;
    http::Url url;
    std::string origin;  // scheme "://" url.authority(): the connection's key
    bool tls = false;    // https
  };
  // The URLs judged, for users that send to a few URLs again and again (bounded: a run whose
  // URLs all differ starts the memo afresh now and then).
  std::unordered_map<std::string, Judged> judged;
  std::map<std::string, bool> directHosts;  // per origin: no proxy for it
  std::map<std::string, std::unique_ptr<Connection>> connections;  // per origin

  // The request head of the last shape sent, and what made it.
  struct Shape {
    std::string method, url;
    Headers headers;
    std::optional<std::string> cookie;
    std::optional<std::size_t> bodySize;
    bool traceRoom = false;  // the head holds drawn trace headers' values, written each send
    bool operator==(const Shape&) const = default;
  };
  std::optional<Shape> shape;
  std::string head;
  std::size_t traceparentAt = 0, requestIdAt = 0;  // where those values stand in the head

  const Judged& judge(const std::string& reference, const transport::SendOptions& options);
};

const PlainClient::State::Judged& PlainClient::State::judge(const std::string& reference,
                                                            const transport::SendOptions& options) {
  if (auto it = judged.find(reference); it != judged.end()) return it->second;
  if (judged.size() >= 256) judged.clear();
  Judged& last = judged[reference];
  last.reference = reference;
  auto url = http::parse_url(reference);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return last;
  // No user name or password in the URL: its text is then the origin and the target.
  const std::string origin = url->scheme + "://" + url->authority();
  if (url->text.compare(0, origin.size(), origin) != 0 || url->text.size() == origin.size() ||
      url->text[origin.size()] != '/')
    return last;
  auto [it, fresh] = directHosts.try_emplace(origin, false);
  if (fresh) {
    auto proxy = transport::proxy_config(options, url->text);
    it->second = proxy && !proxy->url;
  }
  last.plain = it->second;
  last.origin = origin;
  last.tls = url->scheme == "https";
  last.url = std::move(*url);
  return last;
}

PlainClient::PlainClient(asio::any_io_executor ex, std::shared_ptr<PlainTls> tls)
    : s_(std::make_shared<State>(std::move(ex), tls ? std::move(tls) : std::make_shared<PlainTls>())) {}

PlainClient::~PlainClient() {
  ++s_->arms;
  s_->timer.cancel();
  s_->resolver.cancel();
  for (auto& [k, c] : s_->connections) c->close();
}

bool PlainClient::takes(const http::Request& request, const transport::SendOptions& options) {
  if (std::holds_alternative<resolve::BodyMultipart>(request.body)) return false;
  return s_->judge(request.url, options).plain;
}

namespace {

using State = PlainClient::State;

// What one hop reads and how far it got, for the failure texts.
struct Hop {
  State& s;
  Connection& c;
  const http::Url& url;
  Clock::time_point start = Clock::now();
  std::uint64_t bodyBytes = 0;                // coded body bytes read
  std::optional<std::uint64_t> expected;      // the announced length
  bool anyByte = false;                       // something of the answer came

  // Why a wait ended early: the time limit or the caller's cancellation.
  Error interrupted() const {
    if (!s.timedOut) return http::request_cancelled();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::string detail = "Operation timed out after " + std::to_string(ms) + " milliseconds with " +
                         std::to_string(bodyBytes) + (expected ? " out of " + std::to_string(*expected) : "") +
                         " bytes received";
    return curl_failure(CURLE_OPERATION_TIMEDOUT, detail);
  }

  // Reads what has come of the answer into the buffer (up to `most` buffered), without waiting:
  // would_block when nothing has (or `wait_first`: nothing can have come, the request just went);
  // then room() is where an asynchronous read goes. eof at the end.
  error_code read_now(std::size_t most, bool wait_first) {
    if (!c.make_room(most)) return asio::error::message_size;
    if (wait_first) return asio::error::would_block;
    error_code ec;
    std::size_t n = c.read_some(room(), ec);
    if (!ec) took(n, ec);
    return ec;
  }
  asio::mutable_buffer room() const { return asio::buffer(c.buf.get() + c.end, c.cap - c.end); }
  // After a read into room(): the bytes counted; operation_aborted when the time ran out
  // meanwhile (the timer cancels a pending read; one that had completed when it fired is caught
  // here).
  void took(std::size_t n, error_code& ec) {
    if (!ec && s.timedOut) ec = asio::error::operation_aborted;
    if (ec) return;
    if (!c.ssl && n < c.cap - c.end) c.drained();
    c.end += n;
    anyByte = true;
  }

  // Reads more of the answer into the buffer, waiting for it when none has come. eof at the end.
  // A read, not a wait for readiness: Asio re-registers the socket with epoll (epoll_ctl) for
  // every readiness wait, but queues a read after a short one without any system call.
  asio::awaitable<error_code> fill(std::size_t most = kPlainMaxHeadBytes + 1) {
    auto ec = read_now(most, false);
    if (ec != asio::error::would_block) co_return ec;
    co_return co_await read_later();
  }

  // After read_now found nothing: waits for more and reads it. `quiet`: nothing can have come
  // since the socket was last found empty, with no wait of the loop since (the read goes
  // straight to the wait).
  asio::awaitable<error_code> read_later(bool quiet = false) {
    error_code ec;
    if (s.timedOut) co_return asio::error::operation_aborted;
    if (quiet) c.sock.skip_speculative_read();
    if (!c.ssl) {
      const bool waits = waits_for_report(c.sock);
      std::size_t n = co_await c.sock.async_read_some(room(), asio::redirect_error(asio::use_awaitable, ec));
      if (waits && ec != asio::error::operation_aborted) c.heard = true;
      took(n, ec);
      co_return ec;
    }
    // Over TLS the loop reads the ciphertext on its report and hands it to OpenSSL, which
    // reads only that (a record may come in pieces): one read a readiness, as over plain
    // HTTP, and no readiness wait of its own (Asio registers the socket with epoll again for
    // each). A write OpenSSL waits for (a renegotiation's) waits for writability.
    for (;;) {
      if (c.wantsWrite) {
        ec = co_await c.ready(true);
      } else if (const TlsIn in = tls_read_room(c.ssl); in.size > 0) {
        const bool waits = waits_for_report(c.sock);
        const std::size_t got =
            co_await c.sock.async_read_some(asio::buffer(in.data, in.size), asio::redirect_error(asio::use_awaitable, ec));
        if (waits && ec != asio::error::operation_aborted) c.heard = true;
        if (!ec && got < in.size) c.drained();
        if (ec != asio::error::operation_aborted) {
          tls_loop_read(c.ssl, got, ec && ec != asio::error::eof ? ec.value() : 0);
          ec = {};
        }
      }
      if (!ec && s.timedOut) ec = asio::error::operation_aborted;
      if (ec) co_return ec;
      tls_loop_reads_only(c.ssl, true);
      std::size_t n = c.read_some(room(), ec);
      tls_loop_reads_only(c.ssl, false);
      if (ec == asio::error::would_block) continue;
      if (!ec) took(n, ec);
      co_return ec;
    }
  }

  // Writes what the socket takes now of head + payload from `done` on; would_block when it takes
  // no more. (A request mostly goes whole at once: then no coroutine is entered.)
  error_code write_now(const std::string& head, const std::string& payload, std::size_t& done) {
    const std::size_t total = head.size() + payload.size();
    while (done < total) {
      error_code ec;
      if (c.ssl) {
        // One part at a time: OpenSSL takes one buffer.
        std::string_view part = done < head.size() ? std::string_view(head).substr(done)
                                                   : std::string_view(payload).substr(done - head.size());
        done += c.tls_write(part, ec);
      } else if (payload.empty()) {
        // One buffer: send(2), without the message header and vector sendmsg(2) copies in.
        done += c.sock.write_some(asio::buffer(head) + done, ec);
        if (ec == asio::error::try_again) ec = asio::error::would_block;
      } else {
        std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(payload)};
        std::size_t skip = done;
        for (auto& p : parts) {
          std::size_t cut = std::min(skip, p.size());
          p += cut;
          skip -= cut;
        }
        done += c.sock.write_some(parts, ec);
        if (ec == asio::error::try_again) ec = asio::error::would_block;
      }
      if (ec) return ec;
    }
    return {};
  }

  // The rest of a request the socket did not take at once.
  asio::awaitable<error_code> write_rest(const std::string& head, const std::string& payload, std::size_t done) {
    for (;;) {
      if (s.timedOut) co_return asio::error::operation_aborted;
      auto ec = co_await c.ready(!c.ssl || c.wantsWrite);
      if (ec) co_return ec;
      ec = write_now(head, payload, done);
      if (ec != asio::error::would_block) co_return ec;
    }
  }
};

Error connect_failure(const http::Url& url, Clock::time_point start, const error_code& ec) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  Error e = curl_failure(CURLE_COULDNT_CONNECT, "Failed to connect to " + url.bare_host() + " port " +
                                                    std::to_string(url.effectivePort) + " after " + std::to_string(ms) +
                                                    " ms: " + curl_easy_strerror(CURLE_COULDNT_CONNECT));
  e.osError = ec.value();
  return e;
}

// A failed read or write on `c`: the socket's error, or over TLS OpenSSL's, in libcurl's words.
Error io_failure(const Connection& c, bool reading, const error_code& ec) {
  const CURLcode code = reading ? CURLE_RECV_ERROR : CURLE_SEND_ERROR;
  if (ec.category() == asio::error::get_ssl_category()) {
    return curl_failure(code, std::string(reading ? "OpenSSL SSL_read: " : "OpenSSL SSL_write: ") +
                                  openssl_error_text(static_cast<unsigned long>(ec.value())) + ", errno " +
                                  std::to_string(c.tlsErrno));
  }
  Error e = curl_failure(code, std::string(reading ? "Recv failure: " : "Send failure: ") + ec.message());
  e.osError = ec.value();
  return e;
}

Error read_failure(const Connection& c, const error_code& ec) { return io_failure(c, true, ec); }

// Where the body ends.
enum class Framing { none, length, chunked, close };

// Takes the decoded body: at most `limit` bytes in all, the first `keep` of them kept.
struct BodySink {
  std::string& body;
  std::uint64_t& received;
  std::uint64_t limit, keep;
  bool drop = false;  // a followed redirect's body: nothing kept or bounded

  Status operator()(const char* data, std::size_t n) {
    if (drop) return {};
    if (n > limit - received) return http::response_too_large(limit);
    if (received < keep) body.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(n, keep - received)));
    received += n;
    return {};
  }
};

// Coded body bytes into the decoder, decoded ones into the sink.
Status deliver_body(Hop& hop, Decoding& decoder, BodySink& sink, const char* data, std::size_t n) {
  hop.bodyBytes += n;
  if (decoder.identity()) return sink(data, n);
  return decoder.feed(data, n, sink);
}

// Reads the body by its framing into `decoder` then `sink`. `reusable` turns false where the
// connection cannot carry another request.
asio::awaitable<Status> read_body(Hop& hop, Framing framing, Decoding& decoder, BodySink& sink, bool& reusable) {
  Connection& c = hop.c;
  auto deliver = [&](const char* data, std::size_t n) { return deliver_body(hop, decoder, sink, data, n); };
  auto failed_read = [&](const error_code& ec) -> Error {
    if (ec == asio::error::operation_aborted) return hop.interrupted();
    return read_failure(c, ec);
  };
  if (framing == Framing::none) co_return Status{};
  if (framing == Framing::length) {
    std::uint64_t left = *hop.expected;
    for (;;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, c.end - c.begin));
      if (n) {
        if (auto st = deliver(c.buf.get() + c.begin, n); !st) co_return st;
        c.consume(n);
        left -= n;
      }
      if (left == 0) co_return Status{};
      auto ec = co_await hop.fill();
      if (ec == asio::error::eof) {
        co_return curl_failure(CURLE_PARTIAL_FILE, "transfer closed with " + std::to_string(left) + " bytes remaining to read");
      }
      if (ec) co_return failed_read(ec);
    }
  }
  if (framing == Framing::close) {
    reusable = false;
    for (;;) {
      if (c.end > c.begin) {
        if (auto st = deliver(c.buf.get() + c.begin, c.end - c.begin); !st) co_return st;
        c.consume(c.end - c.begin);
      }
      auto ec = co_await hop.fill();
      if (ec == asio::error::eof) co_return Status{};
      if (ec) co_return failed_read(ec);
    }
  }
  // Chunked: size line, data, line end; a last chunk of size 0, trailers, a blank line.
  auto chunk_error = [](std::string_view what) { return recv_failure(std::string(what) + " in chunked-encoding"); };
  auto cut = [&] { return curl_failure(CURLE_PARTIAL_FILE, "transfer closed with outstanding read data remaining"); };
  for (;;) {
    // The size line.
    std::size_t nl;
    while ((nl = c.unread().find('\n')) == std::string_view::npos) {
      if (c.end - c.begin > kPlainMaxChunkLine) co_return chunk_error("Malformed encoding found");
      auto ec = co_await hop.fill();
      if (ec == asio::error::eof) co_return cut();
      if (ec) co_return failed_read(ec);
    }
    std::string_view line = c.unread().substr(0, nl);
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (char ch : line) {
      int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (v < 0) break;
      if (++digits > 16) co_return chunk_error("Too long hexadecimal number");
      size = size * 16 + static_cast<std::uint64_t>(v);
    }
    if (digits == 0) co_return chunk_error("Illegal or missing hexadecimal sequence");
    c.consume(nl + 1);
    if (size == 0) break;
    // The data, then its line end.
    while (size > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, c.end - c.begin));
      if (n) {
        if (auto st = deliver(c.buf.get() + c.begin, n); !st) co_return st;
        c.consume(n);
        size -= n;
      }
      if (size == 0) break;
      auto ec = co_await hop.fill();
      if (ec == asio::error::eof) co_return cut();
      if (ec) co_return failed_read(ec);
    }
    for (;;) {
      auto rest = c.unread();
      if (rest.size() >= 2 && rest.substr(0, 2) == "\r\n") {
        c.consume(2);
        break;
      }
      if (!rest.empty() && rest[0] == '\n') {
        c.consume(1);
        break;
      }
      if (!rest.empty() && (rest[0] != '\r' || rest.size() >= 2)) co_return chunk_error("Malformed encoding found");
      auto ec = co_await hop.fill();
      if (ec == asio::error::eof) co_return cut();
      if (ec) co_return failed_read(ec);
    }
  }
  // Trailers (not kept), up to the blank line.
  std::size_t trailer_bytes = 0;
  for (;;) {
    std::size_t nl;
    while ((nl = c.unread().find('\n')) == std::string_view::npos) {
      if (trailer_bytes + (c.end - c.begin) > kPlainMaxHeadBytes) co_return chunk_error("Malformed encoding found");
      auto ec = co_await hop.fill();
      if (ec == asio::error::eof) co_return cut();
      if (ec) co_return failed_read(ec);
    }
    std::string_view line = c.unread().substr(0, nl);
    trailer_bytes += nl + 1;
    c.consume(nl + 1);
    if (line.empty() || line == "\r") co_return Status{};
    if (trailer_bytes > kPlainMaxHeadBytes) co_return chunk_error("Malformed encoding found");
  }
}

// The head at the start of the buffer, interim 1xx heads skipped; none while it is incomplete.
std::optional<Result<ResponseHead>> take_head(Connection& c, bool all_headers) {
  for (;;) {
    auto parsed = parse_response_head(c.unread(), all_headers);
    if (!parsed) return Result<ResponseHead>(std::move(parsed).error());
    if (!*parsed) return std::nullopt;
    ResponseHead head = std::move(**parsed);
    c.consume(head.size);
    if (head.status >= 100 && head.status < 200) continue;
    return Result<ResponseHead>(std::move(head));
  }
}

// Why no whole head came, in libcurl's words.
Error head_failure(const Hop& hop, const error_code& ec) {
  const Connection& c = hop.c;
  if (ec == asio::error::eof) {
    if (c.end == c.begin && !hop.anyByte) return curl_failure(CURLE_GOT_NOTHING, "Empty reply from server");
    return recv_failure("Connection died before the whole head came");
  }
  if (ec == asio::error::message_size) {
    return recv_failure("Too large response headers: " + std::to_string(c.end - c.begin) + " > " +
                        std::to_string(kPlainMaxHeadBytes));
  }
  if (ec == asio::error::operation_aborted) return hop.interrupted();
  return read_failure(c, ec);
}

// Resolves on Asio's resolver thread. The awaiting coroutine's cancellation (a stop) and the
// time limit (the timer cancels the resolver) end it with operation_aborted.
template <class Token>
auto async_lookup(tcp::resolver& resolver, std::string host, std::string port, Token&& token) {
  return asio::async_initiate<Token, void(error_code, tcp::resolver::results_type)>(
      [&resolver](auto handler, std::string h, std::string p) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([&resolver](asio::cancellation_type) { resolver.cancel(); });
        auto ex = asio::get_associated_executor(handler, resolver.get_executor());
        resolver.async_resolve(h, p, asio::bind_executor(ex, [handler = std::move(handler)](error_code ec, tcp::resolver::results_type r) mutable {
                                 auto slot = asio::get_associated_cancellation_slot(handler);
                                 if (slot.is_connected()) slot.clear();
                                 std::move(handler)(ec, std::move(r));
                               }));
      },
      token, std::move(host), std::move(port));
}

// A wait of the connection's set-up that ended early: the time limit or a stop.
Error setup_interrupted(const State& s, const Hop& hop, const char* what) {
  if (!s.timedOut) return http::request_cancelled();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hop.start).count();
  return curl_failure(CURLE_OPERATION_TIMEDOUT, std::string(what) + " timed out after " + std::to_string(ms) + " milliseconds");
}

// Makes the connection to the judged origin: its addresses (looked up once), a connection to
// the first that takes it, and over https the TLS handshake (resuming the origin's last
// session). None when it is open; else the failure in libcurl's words, the connection closed.
asio::awaitable<std::optional<Error>> open_connection(State& s, Connection& c, const State::Judged& judged, const Hop& hop,
                                                      const transport::SendOptions& options) {
  const http::Url& url = judged.url;
  const auto connect_start = Clock::now();
  error_code ec;
  auto found = s.resolved.find(judged.origin);
  if (found == s.resolved.end()) {
    std::vector<tcp::endpoint> endpoints;
    const std::string host = url.bare_host();
    if (auto address = asio::ip::make_address(host, ec); !ec) {
      endpoints.emplace_back(address, static_cast<unsigned short>(url.effectivePort));
    } else {
      s.resolving = true;
      auto results = co_await async_lookup(s.resolver, host, std::to_string(url.effectivePort),
                                           asio::redirect_error(asio::use_awaitable, ec));
      s.resolving = false;
      if (ec == asio::error::operation_aborted) co_return setup_interrupted(s, hop, "Resolving");
      if (!ec)
        for (const auto& r : results) endpoints.push_back(r.endpoint());
      if (endpoints.empty()) co_return curl_failure(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: " + host);
    }
    found = s.resolved.emplace(judged.origin, std::move(endpoints)).first;
  }
  // Each address in turn (a name may have an IPv6 one the server does not listen on); the one
  // that took it goes first from now on.
  auto& endpoints = found->second;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    c.close();
    // Nothing can have come on a socket just made: its first read waits for the loop's report
    // (one that comes while connecting lets it read at once), so none finds nothing.
    c.sock.open(endpoints[i].protocol(), ec);
    if (!ec) c.sock.skip_speculative_read();
    co_await c.sock.async_connect(endpoints[i], asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) {
      c.close();
      co_return setup_interrupted(s, hop, "Connection");
    }
    if (!ec) {
      if (i > 0) std::rotate(endpoints.begin(), endpoints.begin() + static_cast<std::ptrdiff_t>(i), endpoints.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  if (ec) {
    c.close();
    co_return connect_failure(url, connect_start, ec);
  }
  c.sock.set_option(tcp::no_delay(true), ec);
  c.sock.non_blocking(true, ec);
  // Its reports say when the server ends its side, also when the end comes with an answer.
  report_peer_end(c.sock);
  if (judged.tls) {
    if (!c.tls) {
      auto made = s.tls->context(options, url);
      if (!made) {
        c.close();
        co_return std::move(made).error();
      }
      c.tls = std::move(*made);
    }
    auto ssl = tls_connection(*c.tls, c.sock.native_handle(), url.bare_host(), c.session);
    if (!ssl) {
      c.close();
      co_return std::move(ssl).error();
    }
    c.ssl = *ssl;
    for (;;) {
      errno = 0;
      const int rc = SSL_do_handshake(c.ssl);
      if (rc == 1) break;
      const int code = SSL_get_error(c.ssl, rc);
      const int sys = errno;
      if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        ec = co_await c.ready(code == SSL_ERROR_WANT_WRITE);
        if (!ec && s.timedOut) ec = asio::error::operation_aborted;
        if (ec == asio::error::operation_aborted) {
          c.close();
          co_return setup_interrupted(s, hop, "Connection");
        }
        if (!ec) continue;
      }
      Error e = handshake_failure(c.ssl, code, ec ? ec.value() : sys, url);
      c.close();
      co_return e;
    }
  }
  c.open = true;
  co_return std::nullopt;
}

// The request head for `shape`, built again only when the shape changed. With `trace_room` it
// ends its headers with "traceparent" and "x-request-id" of a drawn value's fixed length, whose
// digits write_trace puts in before each send: a fresh trace id a request without a new head.
const std::string& request_head(State& s, const std::string& method, const http::Url& url, const Headers& headers,
                                std::optional<std::string> cookie, std::optional<std::size_t> body_size,
                                bool trace_room) {
  if (s.shape && s.shape->method == method && s.shape->url == url.text && s.shape->headers == headers &&
      s.shape->cookie == cookie && s.shape->bodySize == body_size && s.shape->traceRoom == trace_room)
    return s.head;
  State::Shape shape{method, url.text, headers, std::move(cookie), body_size, trace_room};
  Headers with_trace;
  if (trace_room) {
    with_trace = shape.headers;
    with_trace.emplace_back("traceparent", std::string(http::kTraceparentSize, '0'));
    with_trace.emplace_back("x-request-id", std::string(http::kTraceIdSize, '0'));
  }
  http::HeaderPlanParams p;
  p.userAgent = util::kLoadTestUserAgent;
  p.cookie = shape.cookie;
  p.bodySize = shape.bodySize;
  http::HeaderPlan plan = http::plan_headers(trace_room ? with_trace : shape.headers, url, p);
  const std::string origin = url.scheme + "://" + url.authority();
  std::string target = url.text.substr(origin.size());
  if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  // libcurl writes the Host line first, as "Host", with the request's own value if it has one.
  const std::string* host = &plan.sent[0].value;
  if (plan.ownHost) {
    for (const auto& h : plan.sent) {
      if (&h != &plan.sent[0] && h.name == "host") {
        host = &h.value;
        break;
      }
    }
  }
  std::string head = shape.method + " " + target + " HTTP/1.1\r\nHost: " + *host + "\r\n";
  for (std::size_t i = 1; i < plan.sent.size(); ++i) {
    if (plan.sent[i].name == "host") continue;
    head += plan.sent[i].name;
    head += plan.sent[i].value.empty() ? ":" : ": ";
    head += plan.sent[i].value;
    head += "\r\n";
  }
  head += "\r\n";
  if (trace_room) {
    // The request names neither header (or it would not ask for room), so each stands once.
    static constexpr std::string_view kParent = "\r\ntraceparent: ", kRequestId = "\r\nx-request-id: ";
    s.traceparentAt = head.find(kParent) + kParent.size();
    s.requestIdAt = head.find(kRequestId) + kRequestId.size();
  }
  s.head = std::move(head);
  s.shape = std::move(shape);
  return s.head;
}

// Writes this send's drawn trace value into the head's room for it.
void write_trace(State& s, const std::array<char, http::kTraceparentSize>& traceparent) {
  std::memcpy(s.head.data() + s.traceparentAt, traceparent.data(), traceparent.size());
  std::memcpy(s.head.data() + s.requestIdAt, traceparent.data() + http::kTraceIdAt, http::kTraceIdSize);
}

}  // namespace

asio::awaitable<PlainOutcome> PlainClient::send(http::Request request, const transport::SendOptions& options,
                                                cookies::CookieJar* jar, std::uint64_t keepBodyBytes,
                                                std::uint64_t maxBodyBytes, bool allHeaders) {
  std::shared_ptr<State> keep_alive = s_;
  State& s = *s_;
  if (auto checked = http::check_method(request.method); !checked) co_return std::move(checked).error();
  if (auto checked = http::check_request_headers(request.headers); !checked) co_return std::move(checked).error();
  // A drawn trace value has a fixed length: the head keeps room for it, and each send writes only
  // its digits (the same for every hop of the send). Headers that carry their own trace id are
  // added as the send path adds them.
  std::array<char, http::kTraceparentSize> traceparent;
  const bool trace_room = options.trace && http::draws_both_trace_headers(request.headers);
  if (trace_room) {
    http::draw_traceparent(traceparent.data());
  } else if (options.trace) {
    auto trace = http::trace_headers(request.headers);
    for (auto& h : trace.add) request.headers.push_back(std::move(h));
  }
  const std::uint64_t shown = options.timeoutMs == 0 ? 1 : options.timeoutMs;
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::milliseconds(std::min<std::uint64_t>(shown, 400'000'000'000ull));

  // The time limit: the timer's handler cancels the running send's socket wait.
  s.timedOut = false;
  s.active = nullptr;
  s.deadline = deadline;
  if (!s.armedAt || *s.armedAt > deadline) s.arm(deadline);
  struct Disarm {
    State& s;
    ~Disarm() {
      s.active = nullptr;
      s.deadline = Clock::time_point::max();
    }
  } disarm{s};

  // As the engine sends them: HEAD without a body, a Content-Length of the request's own saying
  // the body's length.
  std::string payload;
  bool has_body = false;
  const bool head = request.method == "HEAD";
  if (const auto* text = std::get_if<resolve::BodyText>(&request.body); text && !head) {
    payload = text->text;
    has_body = true;
  } else if (const auto* form = std::get_if<resolve::BodyForm>(&request.body); form && !head) {
    payload = http::encode_query(form->fields);
    has_body = true;
  }
  http::fit_content_length(request.headers, head ? std::nullopt : std::optional<std::size_t>(payload.size()));
  const bool use_jar = options.cookies && jar;

  for (int index = 0;; ++index) {
    const State::Judged& judged = s.judge(request.url, options);
    if (!judged.plain) {
      // A redirect to where this client does not go: the rest goes the libcurl way.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (trace_room) {
        request.headers.emplace_back("traceparent", std::string(traceparent.data(), traceparent.size()));
        request.headers.emplace_back("x-request-id", std::string(traceparent.data() + http::kTraceIdAt, http::kTraceIdSize));
      }
      co_return PlainHandOver{std::move(request), static_cast<std::uint64_t>(std::max<std::int64_t>(left, 1))};
    }
    const http::Url& url = judged.url;  // stays until the next hop's judge
    // The gate: a redirect's hop was judged when it was followed; the first one here.
    if (index == 0)
      if (auto gated = http::gate_send(url, request.headers, request.body, request); !gated) co_return std::move(gated).error();
    std::optional<std::string> cookie;
    if (use_jar) cookie = jar->cookie_header(url.text);
    const std::string& head_bytes = request_head(s, request.method, url, request.headers, std::move(cookie),
                                                 has_body ? std::optional<std::size_t>(payload.size()) : std::nullopt,
                                                 trace_room);
    if (trace_room) write_trace(s, traceparent);

    auto& slot = s.connections[judged.origin];
    if (!slot) slot = std::make_unique<Connection>(s.ex);
    Connection& c = *slot;
    s.active = &c;
    Hop hop{s, c, url, index == 0 ? started : Clock::now()};

    // A kept connection on which the server sent anything since its last answer (a close, a
    // time-out answer, stray bytes) is not used: the loop's reports of it say so (a peek looks
    // when they cannot). One the server closes just then, or whose end the loop has not taken
    // yet, fails at once or reads its end first: then once more on a new one, as libcurl does,
    // but only when nothing of an answer came on it.
    Result<ResponseHead> got = make_error(Errc::internal, "not sent");
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (c.open && !c.idle_and_open()) c.close();
      const bool fresh = !c.open;
      if (fresh) {
        c.close();
        if (auto failed = co_await open_connection(s, c, judged, hop, options)) co_return std::move(*failed);
      }
      hop.anyByte = false;
      std::size_t written = 0;
      auto ec = hop.write_now(head_bytes, payload, written);
      // Went whole on a kept connection found idle, the loop not run since.
      bool quiet_since_check = !fresh && !ec;
      if (ec == asio::error::would_block) ec = co_await hop.write_rest(head_bytes, payload, written);
      if (ec == asio::error::operation_aborted) {
        c.close();
        co_return hop.interrupted();
      }
      if (ec) {
        Error e = io_failure(c, false, ec);
        c.close();
        if (!fresh) continue;
        co_return e;
      }
      // The head, read here rather than in a coroutine of its own: the frames a wake-up resumes
      // are few (with a thousand users a loop's frames no longer stay in the cache).
      bool just_sent = c.end == c.begin;  // nothing of an answer yet: wait before reading
      for (;;) {
        if (auto taken = take_head(c, allHeaders)) {
          got = std::move(*taken);
          break;
        }
        auto ec = hop.read_now(kPlainMaxHeadBytes + 1, std::exchange(just_sent, false));
        if (ec != asio::error::would_block) quiet_since_check = false;
        if (ec == asio::error::would_block) {
          if (s.timedOut) {
            ec = asio::error::operation_aborted;
          } else if (c.ssl) {
            ec = co_await hop.read_later(std::exchange(quiet_since_check, false));
          } else {
            if (std::exchange(quiet_since_check, false)) c.sock.skip_speculative_read();
            const bool waits = waits_for_report(c.sock);
            std::size_t n = co_await c.sock.async_read_some(hop.room(), asio::redirect_error(asio::use_awaitable, ec));
            if (waits && ec != asio::error::operation_aborted) c.heard = true;
            hop.took(n, ec);
          }
        }
        if (ec) {
          got = head_failure(hop, ec);
          break;
        }
      }
      if (!got && !fresh && !hop.anyByte && got.error().code != Errc::cancelled && got.error().code != Errc::timeout) {
        c.close();
        continue;
      }
      break;
    }
    if (!got) {
      c.close();
      co_return std::move(got).error();
    }
    ResponseHead head = std::move(*got);

    // The framing, the coding and whether the connection carries another request.
    bool reusable = head.minorVersion == 1;
    if (const std::string* conn = header(head.headers, "connection")) {
      if (has_token(*conn, "close")) reusable = false;
      else if (head.minorVersion == 0 && has_token(*conn, "keep-alive")) reusable = true;
    }
    Framing framing = Framing::close;
    if (request.method == "HEAD" || head.status == 204 || head.status == 304) {
      framing = Framing::none;
    } else if (const std::string* te = header(head.headers, "transfer-encoding")) {
      auto codings = util::lower_ascii(*te);
      auto last_comma = codings.rfind(',');
      std::string_view last = util::trim_ascii(std::string_view(codings).substr(last_comma == std::string::npos ? 0 : last_comma + 1));
      framing = last == "chunked" ? Framing::chunked : Framing::close;
    } else if (const std::string* cl = header(head.headers, "content-length")) {
      auto n = util::parse_int<std::uint64_t>(util::trim_ascii(*cl));
      if (!n) {
        c.close();
        co_return curl_failure(CURLE_WEIRD_SERVER_REPLY, "Invalid Content-Length: value");
      }
      framing = Framing::length;
      hop.expected = *n;
    }
    auto coding = coding_of(head.headers);
    if (!coding) {
      c.close();
      co_return std::move(coding).error();
    }

    if (use_jar) {
      std::vector<std::string> set;
      for (const auto& [n, v] : head.headers)
        if (n == "set-cookie") set.push_back(v);
      if (!set.empty()) jar->set_cookies(set, url.text);
    }

    std::optional<http::Url> target;
    if (options.followRedirects && http::is_redirect(head.status)) target = http::location_target(head.headers, url);
    if (target && index == http::kMaxRedirects) {
      c.close();
      co_return make_error(Errc::network, "too many redirects (" + std::to_string(http::kMaxRedirects) + ")");
    }

    PlainResponse response;
    BodySink sink{response.body, response.received, maxBodyBytes, keepBodyBytes, target.has_value()};
    if (!target && coding->identity() && hop.expected && *hop.expected > maxBodyBytes) {
      c.close();
      co_return http::response_too_large(maxBodyBytes);
    }
    Decoding decoder(target ? Codings{} : *coding);
    Status read;
    if (framing == Framing::none) {
    } else if (framing == Framing::length && c.end - c.begin >= *hop.expected) {
      // The whole body came with the head (the common small answer): no coroutine for it.
      const auto n = static_cast<std::size_t>(*hop.expected);
      read = deliver_body(hop, decoder, sink, c.buf.get() + c.begin, n);
      c.consume(n);
    } else {
      read = co_await read_body(hop, framing, decoder, sink, reusable);
    }
    if (!read) {
      c.close();
      co_return std::move(read).error();
    }
    // Bytes past the answer: the server does not keep to the protocol; start afresh next time.
    if (!reusable || c.end != c.begin) c.close();

    if (target) {
      // The send pipeline's one redirect rule: a refusal is the send's failure, in its words.
      if (auto followed = http::follow_redirect(head.status, url, *target, request.method, request.body, request.headers, request);
          !followed)
        co_return std::move(followed).error();
      if (std::holds_alternative<std::monostate>(request.body)) {
        has_body = false;
        payload.clear();
      }
      request.url = target->text;
      continue;
    }
    response.status = head.status;
    if (!coding->identity()) {
      // Decoded: the coding and the coded length say nothing of the body now.
      std::erase_if(head.headers, [](const auto& h) { return h.first == "content-encoding" || h.first == "content-length"; });
    }
    response.headers = std::move(head.headers);
    response.finalUrl = url.text;
    co_return response;
  }
}

}  // namespace molvek::load
