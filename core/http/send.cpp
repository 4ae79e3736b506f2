#include "core/http/send.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/small_vector.hpp>
#include <openssl/ssl.h>

#include "core/http/capture.hpp"
#include "core/http/encoding.hpp"
#include "core/http/trace.hpp"
#include "core/http/url.hpp"
#include "core/secrets/gate.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/base64.hpp"
#include "core/util/curl.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "core/util/utf8.hpp"

namespace molvek::http {

namespace {

using Headers = std::vector<HeaderPair>;
constexpr std::size_t kPauseAt = 1 << 20;  // a streamed reader that falls this far behind pauses the transfer

void remove_headers(Headers& h, std::initializer_list<std::string_view> names) {
  h.erase(std::remove_if(h.begin(), h.end(),
                         [&](const HeaderPair& p) {
                           return std::any_of(names.begin(), names.end(), [&](auto n) { return same_name(p.first, n); });
                         }),
          h.end());
}

// "ip:port", an IPv6 address in brackets; built in place (an IPv4 one fits the string itself).
std::string address(const char* ip, long port) {
  if (!ip || !*ip) return {};
  const std::string_view text(ip);
  const bool v6 = text.find(':') != std::string_view::npos;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  std::string s;
  s.reserve(text.size() + 3 + static_cast<std::size_t>(end - digits));
  if (v6) s += '[';
  s.append(text);
  if (v6) s += ']';
  s += ':';
  s.append(digits, end);
  return s;
}

std::string http_version_text(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2";
    case CURL_HTTP_VERSION_3: return "HTTP/3";
    default: return "HTTP";
  }
}

SentBody summarize(std::string kind, std::string full) {
  SentBody b;
  b.kind = std::move(kind);
  b.sizeBytes = full.size();
  b.truncated = full.size() > kSentBodyLimit;
  b.text = full.substr(0, util::utf8_prefix_length(full, kSentBodyLimit));
  return b;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// ---- one hop in flight -------------------------------------------------------------------

class Hop final : public TransferSink {
 public:
  Hop(const Strand& strand, std::shared_ptr<Session> s, std::shared_ptr<ConnectionPool> p)
      : strand(strand), session(std::move(s)), pool(std::move(p)) {
    errbuf[0] = 0;
    if (pool) {
      auto spare = pool->take();
      easy = spare.easy;
      setup = std::move(spare.setup);
    } else {
      easy = session->take_easy();
    }
  }
  ~Hop() override {
    session->forget_wake(this);
    if (waiterSlot.is_connected()) waiterSlot.clear();
    if (guard) guard->cancel();
    detach();
    // The header list in `setup` goes with the members, after the handle was given back.
    if (pool) pool->give_back({easy, std::move(setup)});
    else session->recycle(easy);
  }

  /// Where the transfer stands; libcurl's callbacks and the send's steps move it on.
  enum class State {
    idle,           // not in the session
    awaiting_head,  // in the session, no final head yet
    reading,        // head in: body bytes go to `pending`
    paused,         // head in: libcurl holds the body until the reader takes `pending`
    draining,       // head in: body bytes are dropped (a followed redirect's)
    ended,          // the transfer is over: `result`, `failure`; `headAt` tells whether a head came
  };

  bool in_session() const { return state != State::idle && state != State::ended; }

  void detach() {
    if (session && in_session()) session->remove(easy);
    state = State::ended;
  }

  /// Drops the rest of the body (a followed redirect's), resuming a paused transfer.
  void drain() {
    pending.clear();
    const bool was_paused = state == State::paused;
    if (in_session()) state = State::draining;
    if (was_paused) session->resume(easy);
  }

  /// Waits for the next signal (libcurl's side, the guard, a cancel, or the caller's
  /// cancellation); wake-ups may be spurious, so callers look at the state again. A signal
  /// that came while no wait was pending completes the next wait at once.
  /// (An operation of its own, not a coroutine around one: one frame less per wake-up.)
  asio::awaitable<void> wait() {
    auto token = asio::redirect_error(asio::use_awaitable, waitError);
    return asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this](auto handler) { start_wait(std::move(handler)); }, token);
  }
  /// From libcurl's callbacks and on_done: the waiting send resumes once the session's call
  /// into libcurl has returned, in the same round (Session::wake_after).
  void signal() { session->wake_after(this); }
  /// Outside libcurl, on the strand: the waiting send resumes here and now (the hop may have
  /// ended when this returns).
  void wake_now() {
    if (!waiter) {
      woken = true;
      return;
    }
    auto handler = std::move(*waiter);
    waiter.reset();
    if (waiterSlot.is_connected()) waiterSlot.clear();
    waiterSlot = {};
    std::move(handler)(boost::system::error_code{});
  }
  void on_wake() override { wake_now(); }
  /// Signals once `until` has passed and sets `overdue`.
  void arm_guard(Clock::time_point until) {
    if (!alive_) alive_ = std::make_shared<int>(0);
    if (!guard) guard.emplace(strand);
    guard->expires_at(until);
    // The hop may end before a guard that already fired runs: the handler checks it is alive.
    guard->async_wait([this, alive = std::weak_ptr<int>(alive_)](boost::system::error_code ec) {
      if (ec || alive.expired()) return;
      overdue = true;
      wake_now();
    });
  }

  bool on_header_line(std::string_view raw) override {
    try {
      take_header_line(raw);
      return true;
    } catch (const std::exception&) {  // out of memory: end the transfer, never unwind through libcurl
      failure = make_error(Errc::internal, "out of memory while reading the response head");
      return false;
    }
  }

  void take_header_line(std::string_view raw) {
    if (headAt) return;  // trailers of a chunked body
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      headers.clear();
      headers.reserve(12);  // a usual head's lines, in one allocation
      auto sp = line.find(' ');
      status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      return;
    }
    if (line.empty()) {
      if (status >= 200 || status == 0) {
        headAt = Clock::now();
        if (state == State::awaiting_head) state = State::reading;
        note_head();
        signal();
      }
      return;
    }
    add_header_line(headers, line);
  }

  // At the final head, while libcurl's counters are still the hop's: the connection's facts.
  void note_head() {
    if (!probe) return;
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    newConnection = connects > 0;
    marks = marks_from_curl(easy, hopStart, addedAt, newConnection, hostIsIp, probe->client_hello());
    if (newConnection) {
      curl_tlssessioninfo* info = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
          info->backend == CURLSSLBACKEND_OPENSSL && info->internals) {
        probe->record_session(static_cast<SSL*>(info->internals));
      }
    }
  }

  std::size_t on_body(const char* data, std::size_t n) override {
    if (state == State::draining) return n;
    if (pending.size() >= pauseAt) {
      state = State::paused;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Bounded on the decoded bytes: a small compressed answer can inflate without limit.
    if (n > limit - received) {
      failure = response_too_large(limit);
      return 0;
    }
    try {
      // Grows with what arrived, never with what the head announced; past `keep` only counted.
      if (received < keep) pending.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(n, keep - received)));
    } catch (const std::exception&) {
      failure = make_error(Errc::internal, "out of memory while reading the response");
      return 0;
    }
    received += n;
    signal();
    return n;
  }

  void on_done(CURLcode code) override {
    state = State::ended;  // the session took it out
    result = code;
    signal();
  }

  template <class Handler>
  void start_wait(Handler handler) {
    if (woken) {  // completed through the executor: never from inside the initiation
      woken = false;
      auto ex = asio::get_associated_executor(handler, strand);
      asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
      return;
    }
    waiterSlot = asio::get_associated_cancellation_slot(handler);
    waiter.emplace(std::move(handler));
    if (waiterSlot.is_connected()) {
      // The caller's cancellation ends the wait with operation_aborted, through the strand.
      waiterSlot.assign([this](asio::cancellation_type) {
        if (!waiter) return;
        auto h = std::move(*waiter);
        waiter.reset();
        waiterSlot = {};
        asio::post(strand, [h = std::move(h)]() mutable { std::move(h)(asio::error::operation_aborted); });
      });
    }
  }

  Strand strand;
  // A pending wait's handler and the caller's cancellation slot it came with; `woken` keeps a
  // signal no wait has taken yet. (No timer: signalling costs no kernel timer rearm.)
  std::optional<asio::any_completion_handler<void(boost::system::error_code)>> waiter;
  asio::cancellation_slot waiterSlot;
  bool woken = false;
  boost::system::error_code waitError;  // of the last wait; a wake-up carries none
  std::optional<asio::steady_timer> guard;  // made when first armed: a whole-body send has none
  bool overdue = false;  // the guard fired: the hop's time is up
  std::shared_ptr<int> alive_;  // made with the guard
  CURL* easy = nullptr;
  // What is set on `easy`, its header list among it; kept with a pooled handle for the next
  // send of the same shape (configure_easy).
  EasySetup setup;
  std::shared_ptr<Session> session;
  std::shared_ptr<ConnectionPool> pool;  // the send's own connections, if any
  std::string payload;
  State state = State::idle;
  char errbuf[CURL_ERROR_SIZE];
  Clock::time_point hopStart, addedAt;

  long status = 0;
  Headers headers;
  std::optional<Clock::time_point> headAt;  // when the final head arrived
  std::shared_ptr<Probe> probe;              // the send's, when the hop is prepared
  bool hostIsIp = false;                     // the hop's host is an address: no lookup

  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();  // decoded body bytes
  std::uint64_t keep = std::numeric_limits<std::uint64_t>::max();   // of them, kept in `pending`
  std::uint64_t received = 0;
  std::optional<Error> failure;  // why a callback ended the transfer
  bool verified = false;               // the client's TLS decision for this hop's host
  std::size_t pauseAt = std::numeric_limits<std::size_t>::max();
  std::string pending;
  CURLcode result = CURLE_OK;

  // Facts taken when the head arrived (libcurl's counters are still the hop's then).
  bool newConnection = false;
  HopMarks marks;

  /// The failure of a transfer that ended badly: a callback's reason, else libcurl's. libcurl
  /// says only "Out of memory" when a header line outgrows its bound before the head ends.
  Error failure_error() const {
    if (failure) return *failure;
    if (result == CURLE_OUT_OF_MEMORY && !headAt) return header_too_large();
    return transfer_error(result, easy, errbuf);
  }
};

// The one map from libcurl's codes to ours.
Errc errc_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Errc::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return Errc::tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return Errc::invalid_input;
    case CURLE_NOT_BUILT_IN:
    case CURLE_FUNCTION_NOT_FOUND: return Errc::unsupported;
    case CURLE_ABORTED_BY_CALLBACK: return Errc::cancelled;
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY: return Errc::internal;
    default: return Errc::network;  // connect, lookup, proxy, protocol, a peer that hung up
  }
}

std::string_view kind_of(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return kHostNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY: return kProxyNotFound;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long result = X509_V_OK;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
      switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED: return kCertExpired;
        // libcurl checks the host name itself before it reads the chain's result, which stays
        // at its "not yet known" 1 (X509_V_ERR_UNSPECIFIED) when that check fails.
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_OK:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return kCertWrongName;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return kCertUnknownIssuer;
        default: return {};
      }
    }
    default: return {};
  }
}

}  // namespace

Error transfer_error(CURLcode code, CURL* easy, const char* errbuf) {
  Error e{errc_of(code), curl_easy_strerror(code)};
  if (errbuf && *errbuf) {
    std::string d(errbuf);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    if (!d.empty()) e.message += ": " + d;
    e.detail = std::move(d);
  }
  // OpenSSL's "wrong version number" is how a plain-HTTP answer to the ClientHello reads: say
  // what happened; its own words stay in the detail.
  if (code == CURLE_SSL_CONNECT_ERROR && e.detail.find("wrong version number") != std::string::npos) {
    e.message = "The server answered in plain HTTP; try http://";
  }
  long os_error = 0;
  if (easy && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK) e.osError = static_cast<int>(os_error);
  if (easy) e.kind = kind_of(code, easy);
  return e;
}

Error response_too_large(std::uint64_t limit) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024;
  std::string size = limit && limit % kMiB == 0   ? std::to_string(limit / kMiB) + " MiB"
                     : limit && limit % kKiB == 0 ? std::to_string(limit / kKiB) + " KiB"
                                                  : std::to_string(limit) + " bytes";
  Error e = make_error(Errc::network, "the response is larger than " + size);
  e.kind = kResponseTooLarge;
  return e;
}

Error header_too_large() {
  static_assert(CURL_MAX_HTTP_HEADER % 1024 == 0);
  Error e = make_error(Errc::network, "the response has a header line longer than the " +
                                          std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB a header may hold");
  e.kind = kHeaderTooLarge;
  return e;
}

Error request_cancelled() { return make_error(Errc::cancelled, "Request cancelled."); }

std::optional<std::uint64_t> announced_length(const std::vector<HeaderPair>& headers) {
  for (const auto& [n, v] : headers) {
    if (!same_name(n, "content-length")) continue;
    return util::parse_int<std::uint64_t>(util::trim_ascii(v));
  }
  return std::nullopt;
}

namespace {
// The characters of a token, looked up once per character.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
}  // namespace

bool is_token(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char c : t) {
    if (!kTokenChars[c]) return false;
  }
  return true;
}

void add_header_line(std::vector<HeaderPair>& headers, std::string_view line) {
  if (line.empty()) return;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {  // obsolete line folding
    headers.back().second += " " + std::string(util::trim_ascii(line));
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers.emplace_back(util::lower_ascii(line.substr(0, colon)), util::lossy_utf8(util::trim_ascii(line.substr(colon + 1))));
}

std::optional<Url> location_target(const std::vector<HeaderPair>& headers, const Url& base) {
  for (const auto& [n, v] : headers) {
    if (n != "location") continue;
    for (unsigned char c : v) {
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    }
    auto target = parse_url(v, &base);
    if (!target) return std::nullopt;
    return *target;
  }
  return std::nullopt;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void follow_redirect_method(std::string& method, resolve::ResolvedBody& body, std::vector<HeaderPair>& headers,
                            unsigned status) {
  bool to_get = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
  if (!to_get) return;
  bool changed = method != "GET" || status == 303;
  method = "GET";
  if (changed) {
    body = std::monostate{};
    remove_headers(headers, {"content-length", "content-type"});
  }
}

std::vector<secrets::BodyField> wire_body_fields(const resolve::ResolvedBody& body) {
  std::vector<secrets::BodyField> fields;
  if (const auto* text = std::get_if<resolve::BodyText>(&body)) fields.push_back({{}, text->text});
  if (const auto* form = std::get_if<resolve::BodyForm>(&body))
    for (const auto& [name, value] : form->fields) fields.push_back({name, value});
  if (const auto* multipart = std::get_if<resolve::BodyMultipart>(&body))
    for (const auto& part : multipart->parts)
      if (!part.isFile) fields.push_back({part.name, part.value});
  return fields;
}

namespace {

std::string origin_text(const Url& url) { return url.scheme + "://" + url.authority(); }

// Whether the fetch rule sends the body on: 303 (but for HEAD) and 301/302 after a POST do not.
bool body_goes_on(unsigned status, std::string_view method) {
  if (status == 303 && method != "HEAD") return false;
  return !((status == 301 || status == 302) && method == "POST");
}

void erase_indices(std::vector<HeaderPair>& headers, const std::vector<std::size_t>& indices) {
  for (auto i = indices.rbegin(); i != indices.rend(); ++i) headers.erase(headers.begin() + static_cast<std::ptrdiff_t>(*i));
}

}  // namespace

bool carries_secret(const Request& request) {
  const auto fields = wire_body_fields(request.body);
  return secrets::hop_carries({request.url, request.headers, fields, request.apiKeyHeader}, request.savedSecrets.get());
}

Status gate_send(const Url& url, const std::vector<HeaderPair>& headers, const resolve::ResolvedBody& body,
                 const Request& request) {
  const secrets::WireSecrets& set = request.savedSecrets.get();
  if (!set.has_foreign()) return {};  // every secret is the request's own: it goes where the request goes
  const std::string to = origin_text(url);
  const std::vector<std::string> home{to};
  const auto fields = wire_body_fields(body);
  auto verdict = secrets::gate_hop({url.text, headers, fields, request.apiKeyHeader}, set, {to, home, {}, false});
  if (!verdict.refused) return {};
  return make_error(Errc::invalid_input, "Not sent to " + to + ": " + secrets::crossing_text(*verdict.refused) + " of " +
                                             verdict.refused->owner + ", which that origin may not have.");
}

Status follow_redirect(unsigned status, const Url& from, const Url& to, std::string& method, resolve::ResolvedBody& body,
                       std::vector<HeaderPair>& headers, const Request& request) {
  if (!to.same_origin(from)) {
    // The next hop as it would go, judged whole before anything changes. (Asked only here, so a
    // sender pays for the reading only when it follows a redirect to another origin.)
    const std::string origin = origin_text(to);
    const std::vector<std::string> home{origin_text(from)};
    const auto fields = body_goes_on(status, method) ? wire_body_fields(body) : std::vector<secrets::BodyField>{};
    auto verdict = secrets::gate_hop({to.text, headers, fields, request.apiKeyHeader}, request.savedSecrets.get(),
                                     {origin, home, {}, true});
    if (verdict.refused) {
      return make_error(Errc::invalid_input, "Redirect to " + origin + " not followed: " +
                                                 secrets::crossing_text(*verdict.refused) + " that a " + std::to_string(status) +
                                                 " would send to that other origin. To send it there, send the request to " +
                                                 request.savedSecrets.get().mask(secrets::mask_url(to.text, "***"), "***") +
                                                 " yourself.");
    }
    erase_indices(headers, verdict.dropped);
  }
  follow_redirect_method(method, body, headers, status);
  return {};
}

void drop_origin_credentials(std::vector<HeaderPair>& headers, const std::string& api_key_header) {
  // What a redirect to another origin leaves behind, by the gate.
  const std::vector<std::string> home{"home:"};
  auto verdict = secrets::gate_hop({{}, headers, {}, api_key_header}, {}, {"elsewhere:", home, {}, true, false});
  erase_indices(headers, verdict.dropped);
}

// One pass over the value without a branch per character (find_first_of calls memchr once per
// character), which the compiler turns into vector compares: whether it holds a control byte
// (every one below 0x20 but tab, and DEL), which no header value may hold.
static bool has_control_byte(std::string_view value) {
  bool found = false;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    found |= ((c < 0x20) & (c != '\t')) | (c == 0x7F);
  }
  return found;
}

void fit_content_length(std::vector<HeaderPair>& h, std::optional<std::size_t> length) {
  auto first = std::find_if(h.begin(), h.end(), [](const HeaderPair& p) { return same_name(p.first, "content-length"); });
  if (first == h.end()) return;
  if (length) first->second = std::to_string(*length);
  const auto from = length ? first + 1 : first;
  h.erase(std::remove_if(from, h.end(), [](const HeaderPair& p) { return same_name(p.first, "content-length"); }), h.end());
}

Result<bool> chunked_by_request(const std::vector<HeaderPair>& headers, bool has_body) {
  const auto own = std::find_if(headers.begin(), headers.end(), [](const HeaderPair& h) { return same_name(h.first, "transfer-encoding"); });
  if (own == headers.end()) return false;
  // The codings of every Transfer-Encoding line, in order: the last one must be chunked.
  std::string codings;
  for (const auto& [n, v] : headers)
    if (same_name(n, "transfer-encoding")) codings += (codings.empty() ? "" : ",") + v;
  const std::string_view last = util::trim_ascii(std::string_view(codings).substr(codings.rfind(',') + 1));
  if (!util::iequals_ascii(last, "chunked"))
    return make_error(Errc::invalid_input, "invalid header value for " + own->first + ": a request's transfer coding must end in \"chunked\" (\"" +
                                               codings + "\" leaves the server no way to find the body's end)");
  if (!has_body)
    return make_error(Errc::invalid_input, "invalid header value for " + own->first + ": \"chunked\" frames a body, and this request sends none");
  return true;
}

Status check_method(std::string_view method) {
  if (!is_token(method)) return make_error(Errc::invalid_input, "invalid method: " + std::string(method));
  return {};
}

Status check_request_headers(const std::vector<HeaderPair>& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return make_error(Errc::invalid_input, "invalid header name: " + util::lossy_utf8(name));
    if (has_control_byte(value)) {
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return make_error(Errc::invalid_input, "invalid header value for " + name + ": CR, LF and NUL are not allowed");
      return make_error(Errc::invalid_input, "invalid header value for " + name + ": control characters (other than tab) are not allowed");
    }
  }
  return {};
}

HeaderPlan plan_headers(const std::vector<HeaderPair>& list, const Url& url, const HeaderPlanParams& p) {
  HeaderPlan plan;
  // Names in the order of their first occurrence, each name's values together: every name is
  // lowered once, and the entries of a name are taken where it first occurs.
  // (On the stack for a request's usual few headers: a send plans its headers every hop.)
  boost::container::small_vector<std::string, 8> lowered;
  lowered.reserve(list.size());
  for (const auto& h : list) lowered.push_back(util::lower_ascii(h.first));
  boost::container::small_vector<bool, 8> taken(list.size(), false);
  auto& sent = plan.sent;
  sent.reserve(list.size() + 6);  // the request's own, then host, user-agent, accept, accept-encoding, cookie, length
  sent.push_back({"host", url.authority(), HeaderSource::client});
  // The names the plan looks for, noted as each name first occurs.
  bool has_user_agent = false, has_cookie = false, has_content_length = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (taken[i]) continue;
    const std::string& n = lowered[i];
    const std::string_view name = n;  // compared by length first
    HeaderSource src = HeaderSource::request;
    if (name == "host") plan.ownHost = true;
    else if (name == "traceparent" || name == "x-request-id") src = HeaderSource::trace;
    else if (name == "content-type") {
      plan.hasContentType = true;
      if (p.multipart) src = HeaderSource::client;
    } else if (name == "range") plan.hasRange = true;
    else if (name == "accept") plan.hasAccept = true;
    else if (name == "accept-encoding") plan.hasAcceptEncoding = true;
    else if (name == "user-agent") has_user_agent = true;
    else if (name == "cookie") has_cookie = true;
    else if (name == "content-length") has_content_length = true;
    // One Cookie line holds every cookie (RFC 6265 5.4): many servers read only the first.
    const bool one_line = name == "cookie";
    for (std::size_t j = i; j < list.size(); ++j) {
      if (taken[j] || lowered[j] != n) continue;
      taken[j] = true;
      if (one_line && j != i) sent.back().value += "; " + util::lossy_utf8(list[j].second);
      else sent.push_back({n, util::lossy_utf8(list[j].second), src});
    }
  }
  const bool ours = p.clientHeaders;
  if (ours && !has_user_agent) sent.push_back({"user-agent", p.userAgent, HeaderSource::client});
  if (ours && !plan.hasAccept) sent.push_back({"accept", "*/*", HeaderSource::client});
  if (ours && !plan.hasAcceptEncoding && !plan.hasRange) {
    sent.push_back({"accept-encoding", "gzip,deflate,br", HeaderSource::client});
  }
  if (p.cookie && !has_cookie) sent.push_back({"cookie", *p.cookie, HeaderSource::cookie});
  if (p.bodySize && !has_content_length) {
    sent.push_back({"content-length", std::to_string(*p.bodySize), HeaderSource::client});
  }
  return plan;
}

// ---- the state of one send -----------------------------------------------------------------

// Drops `owned` on the strand: at once when this thread runs the strand (outside libcurl's
// calls, which never reach here), else through a post.
template <class T>
void end_on_strand(const Strand& strand, T owned) {
  if (running_in_this_thread(strand)) {
    owned.reset();
    return;
  }
  asio::post(strand, [o = std::move(owned)]() mutable { o.reset(); });
}

struct ExecutionState {
  ExecutionState(asio::any_io_executor ex, std::shared_ptr<Session> s, const std::shared_ptr<ConnectionPool>& pool)
      : session(pool ? pool->session() : s ? std::move(s) : Session::create(std::move(ex))), strand(session->strand()) {}

  std::shared_ptr<Session> session;
  Strand strand;
  Request request;
  transport::SendOptions options;
  std::shared_ptr<cookies::CookieJar> jar;
  SendParams params;
  std::optional<transport::Client> ownedClient;  // outlives every hop it prepared
  transport::Client* client = nullptr;            // the owned one, or the caller's
  std::shared_ptr<Probe> probe;
  NetworkInfo network;

  std::string method;
  Headers headers;
  resolve::ResolvedBody body;
  std::string current;  // URL of the next hop
  Clock::time_point start, deadline;
  std::uint64_t sentAtMs = 0;
  std::optional<std::string> traceId;
  std::uint64_t shownTimeout = 1;

  std::vector<Exchange> done;
  Exchange open;
  Url openUrl;
  std::unique_ptr<Hop> hop;  // declared last: ends before the client and the session
  bool cancelled = false;

  bool uses_jar() const { return options.cookies && jar; }

  // A hop that failed: timing without head or end, its TLS facts, the error; the send ends.
  SendError fail_hop(Exchange ex, Error error, const Url* url) {
    HopMarks marks;
    if (hop && hop->addedAt == Clock::time_point{}) {
      // Refused before its transfer began (a file outside the folder, a URL that does not
      // parse): nothing went out, so the hop's time was all preparation.
      marks.start = hop->hopStart;
    } else if (hop) {
      marks = hop->marks;
      if (!hop->headAt) {
        long connects = 0;
        curl_easy_getinfo(hop->easy, CURLINFO_NUM_CONNECTS, &connects);
        // A lookup or a connection that failed counts no connection, yet the hop's time went to
        // it, not to waiting for an answer that nothing was asked for.
        const bool lookup_failed = hop->result == CURLE_COULDNT_RESOLVE_HOST || hop->result == CURLE_COULDNT_RESOLVE_PROXY;
        const bool tried = connects > 0 || lookup_failed || hop->result == CURLE_COULDNT_CONNECT;
        marks = marks_from_curl(hop->easy, hop->hopStart, hop->addedAt, tried, url && is_ip_host(url->host),
                                probe->client_hello());
        if (connects == 0 && lookup_failed) {
          marks.dnsStart = hop->addedAt;
          marks.dnsEnd.reset();
          marks.connectStart.reset();
        }
        if (connects > 0) {
          if (url && !is_ip_host(url->host)) ex.resolved = resolved_of(*hop);
        }
      }
    }
    ex.timing = timing(marks, probe->origin, std::nullopt, std::nullopt);
    if (url) ex.tls = tls_details(*probe, url->bare_host(), hop && hop->verified);
    ex.error = error.message;
    hop.reset();
    done.push_back(std::move(ex));
    return SendError{std::move(error), done};
  }

  static std::vector<std::string> resolved_of(Hop& h) {
    // libcurl reports the address it connected to, not the whole answer of the lookup.
    char* ip = nullptr;
    curl_easy_getinfo(h.easy, CURLINFO_PRIMARY_IP, &ip);
    if (ip && *ip) return {ip};
    return {};
  }

  void close_open(std::optional<std::string> error) {
    open.timing = timing(hop ? hop->marks : HopMarks{}, probe->origin, hop ? hop->headAt : std::nullopt, Clock::now());
    open.tls = tls_details(*probe, openUrl.bare_host(), hop && hop->verified);
    if (error) open.error = std::move(error);
    done.push_back(std::move(open));
    // The caller may be on any thread while a cancelled transfer is still in the session:
    // the hop ends on the strand, where libcurl is driven.
    end_on_strand(strand, std::move(hop));
  }
};

namespace {

struct BuiltRequest {
  std::vector<SentHeader> sent;
  std::vector<std::string> wire;  // "name: value" lines in the same order
  std::optional<SentBody> summary;
  std::string payload;
  bool hasBody = false;
};

// "name: value" as libcurl takes it, into `line` (its old text goes, its buffer stays): it
// reads "name:" as "remove this header", so an empty value goes as "name;", which sends it empty.
void wire_line(std::string& line, std::string_view name, std::string_view value) {
  line.assign(name);
  if (value.empty()) {
    line += ';';
  } else {
    line += ": ";
    line.append(value);
  }
}

// The body's kind as the hop record names it; none without a body.
std::optional<std::string_view> body_kind(const resolve::ResolvedBody& body) {
  if (std::holds_alternative<resolve::BodyText>(body)) return "text";
  if (std::holds_alternative<resolve::BodyForm>(body)) return "form";
  if (std::holds_alternative<resolve::BodyMultipart>(body)) return "multipart";
  return std::nullopt;
}

// The request side of a hop: the headers in the order they go on the wire, and the body.
// `spare` lends its strings' buffers to the wire lines; its text is never sent.
Result<BuiltRequest> build_request(ExecutionState& s, const Url& url, std::vector<std::string> spare) {
  BuiltRequest b;
  b.wire = std::move(spare);
  if (auto checked = check_request_headers(s.headers); !checked) return std::move(checked).error();
  // The send's own list, copied only when a multipart body or a length changes its entries.
  std::optional<Headers> changed;
  const bool head = s.method == "HEAD";
  const auto* multipart = head ? nullptr : std::get_if<resolve::BodyMultipart>(&s.body);
  if (head) {
    // HEAD asks for a response without a body: libcurl sends none, so no length announces one
    // (a server that reads it would wait until the time limit).
    if (const auto kind = body_kind(s.body)) b.summary = SentBody{std::string(*kind), std::string(kHeadBodyLeftOut), 0, false};
  } else if (const auto* text = std::get_if<resolve::BodyText>(&s.body)) {
    b.hasBody = true;
    b.payload = text->text;
    b.summary = summarize("text", text->text);
  } else if (const auto* form = std::get_if<resolve::BodyForm>(&s.body)) {
    b.hasBody = true;
    b.payload = encode_query(form->fields);
    b.summary = summarize("form", b.payload);
  } else if (multipart) {
    auto built = build_multipart(multipart->parts, {multipart->collectionFolder, s.options.allowFilesOutsideCollection});
    if (!built) return std::move(built).error();
    b.hasBody = true;
    b.payload = std::move(built->bytes);
    Headers& list = changed.emplace(s.headers);
    remove_headers(list, {"content-type"});
    list.emplace_back("content-type", built->content_type());
    list.emplace_back("content-length", std::to_string(b.payload.size()));
    std::string full;
    for (std::size_t i = 0; i < multipart->parts.size(); ++i) {
      const auto& p = multipart->parts[i];
      if (i) full += "\n";
      full += p.isFile ? p.name + ": @" + p.value + " (" + std::to_string(file_size(p.value)) + " bytes)"
                       : p.name + ": " + p.value;
    }
    b.summary = summarize("multipart", std::move(full));
  }
  // A Content-Length of the request's own says what follows, or goes: one that disagrees with
  // the body would leave the server waiting for bytes, or reading the rest as the next request.
  if (std::any_of(s.headers.begin(), s.headers.end(), [](const HeaderPair& h) { return same_name(h.first, "content-length"); })) {
    Headers& list = changed ? *changed : changed.emplace(s.headers);
    fit_content_length(list, head ? std::nullopt : std::optional<std::size_t>(b.hasBody ? b.payload.size() : 0));
  }
  // A Transfer-Encoding of the request's own frames the body (libcurl then sends it chunked):
  // no Content-Length goes with it, as HTTP/1.1 asks.
  auto chunked = chunked_by_request(s.headers, b.hasBody);
  if (!chunked) return std::move(chunked).error();
  if (*chunked) remove_headers(changed ? *changed : changed.emplace(s.headers), {"content-length"});
  const Headers& list = changed ? *changed : s.headers;

  HeaderPlanParams plan_params;
  plan_params.userAgent = s.params.userAgent;
  plan_params.clientHeaders = s.params.clientHeaders;
  if (s.uses_jar()) plan_params.cookie = s.jar->cookie_header(url.text);
  if (b.hasBody && !*chunked) plan_params.bodySize = b.payload.size();
  plan_params.multipart = multipart != nullptr;
  HeaderPlan plan = plan_headers(list, url, plan_params);
  b.sent = std::move(plan.sent);
  const bool ours = s.params.clientHeaders;

  // On the wire: the same list (a request's own Host replaces ours), then the switches that
  // keep libcurl from adding headers of its own (Expect only ever comes with a body).
  std::size_t lines = 0;
  auto next_line = [&]() -> std::string& {
    if (lines == b.wire.size()) b.wire.emplace_back();
    return b.wire[lines++];
  };
  b.wire.reserve(b.sent.size() + 4);
  for (std::size_t i = 0; i < b.sent.size(); ++i) {
    if (i == 0 && plan.ownHost) continue;
    wire_line(next_line(), b.sent[i].name, b.sent[i].value);
  }
  if ((plan.hasRange || !ours) && !plan.hasAcceptEncoding) next_line().assign("Accept-Encoding:");
  if (!ours && !plan.hasAccept) next_line().assign("Accept:");
  if (b.hasBody && !plan.hasContentType) next_line().assign("Content-Type:");
  if (b.hasBody) next_line().assign("Expect:");
  b.wire.resize(lines);  // a longer list's lines of the spare go
  return b;
}

// Puts `wire` into the header list that `kept` holds for as many lines: a line that differs
// but has the old one's length (a trace id) is written over the old entry's text, any other
// gets an entry of its own in place of the old one, which goes; libcurl reads the list only
// while a transfer runs, and none runs on a kept handle.
Status replace_lines(EasySetup& kept, std::vector<std::string>& wire) {
  curl_slist* head = kept.headers.release();
  curl_slist** link = &head;  // where the entry at `i` hangs: the head or the previous entry's next
  Status status;
  for (std::size_t i = 0; i < wire.size() && *link; ++i) {
    curl_slist* entry = *link;
    if (kept.wire[i] == wire[i]) {
      // as it was
    } else if (kept.wire[i].size() == wire[i].size()) {
      std::memcpy(entry->data, wire[i].data(), wire[i].size());  // as many bytes, its NUL stays
      kept.wire[i].swap(wire[i]);
    } else {
      curl_slist* fresh = curl_slist_append(nullptr, wire[i].c_str());
      if (!fresh) {
        status = make_error(Errc::internal, "out of memory while building the request headers");
        break;
      }
      fresh->next = entry->next;
      entry->next = nullptr;
      curl_slist_free_all(entry);
      *link = entry = fresh;
      kept.wire[i].swap(wire[i]);  // the old line's buffer stays in `wire`, for a later send
    }
    link = &entry->next;
  }
  kept.headers.reset(head);
  return status;
}

// A pooled handle whose last send had the same shape (method, URL, client, body or none, time
// limit or none) keeps what that send set: only what differs between two such sends is set
// again. Any other handle is set up whole, from libcurl's defaults. Only a caller's client
// (SendParams::client) names a shape: a send's own client ends with it, and a later one may
// come at the same address with other settings.
Result<transport::HopChoice> configure_easy(ExecutionState& s, Hop& hop, const Url& url, BuiltRequest& built,
                                            std::chrono::milliseconds budget) {
  CURL* e = hop.easy;
  EasySetup& kept = hop.setup;
  const bool timed = s.params.clientTimeout;
  const void* client = s.params.client;
  const bool same = hop.pool && client && kept.valid && kept.client == client && kept.hasBody == built.hasBody &&
                    kept.timed == timed && kept.method == s.method && kept.url == url.text;
  if (!same && kept.valid) {
    curl_easy_reset(e);  // the pool's tie stays
    kept.clear();
  }
  kept.valid = false;  // until the whole setup below has gone through
  util::CurlOptions o(e);
  if (same) o.set(CURLOPT_ERRORBUFFER, hop.errbuf);
  else {
    set_transfer_basics(o, url.text.c_str(), hop.errbuf)
        .set(CURLOPT_ACCEPT_ENCODING, "")  // decode gzip, deflate and br; our own header is sent
        .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  if (timed) o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(budget.count()));
  if (same && kept.wire.size() == built.wire.size()) {
    // The same lines but for some values (a trace id): only the entries that differ are new.
    if (auto st = replace_lines(kept, built.wire); !st) return st.error();
    o.set(CURLOPT_HTTPHEADER, kept.headers.get());  // its head may be new
    kept.spareLines = std::move(built.wire);  // the next send's line buffers
  } else {
    kept.headers.reset();
    for (const auto& line : built.wire) {
      curl_slist* grown = curl_slist_append(kept.headers.get(), line.c_str());
      if (!grown) return make_error(Errc::internal, "out of memory while building the request headers");
      if (!kept.headers) kept.headers.reset(grown);  // later lines go on the same head
    }
    o.set(CURLOPT_HTTPHEADER, kept.headers.get());
    kept.spareLines = std::move(kept.wire);
    kept.wire = std::move(built.wire);
  }
  if (built.hasBody) hop.payload = std::move(built.payload);
  if (same) {
    // The method's options are the same; the body's bytes are this send's.
    if (built.hasBody) {
      o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.payload.size()))
          .set(CURLOPT_POSTFIELDS, hop.payload.data());
    }
    if (auto st = o.status(); !st) return st.error();
    kept.valid = true;
    return transport::HopChoice{kept.verifyTls};
  }
  if (s.method == "HEAD") {
    o.set(CURLOPT_NOBODY, 1L);
  } else if (built.hasBody) {
    o.set(CURLOPT_POST, 1L)
        .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.payload.size()))
        .set(CURLOPT_POSTFIELDS, hop.payload.data());
    if (s.method != "POST") o.set(CURLOPT_CUSTOMREQUEST, s.method.c_str());
  } else {
    o.set(CURLOPT_HTTPGET, 1L);
    if (s.method != "GET") o.set(CURLOPT_CUSTOMREQUEST, s.method.c_str());
  }
  if (auto st = o.status(); !st) return st.error();
  if (s.params.connections) {
    if (auto st = s.params.connections->attach(e); !st) return st.error();
  }
  auto choice = s.client->prepare(e, url.text);
  if (!choice || !hop.pool) return choice;
  // Parsed with the flags libcurl parses CURLOPT_URL with, so the transfer sees the same URL;
  // without it (out of memory) libcurl parses the text itself.
  if (auto parsed = util::parse_curl_url(url.text, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME)) {
    if (curl_easy_setopt(e, CURLOPT_CURLU, parsed->get()) == CURLE_OK) kept.parsedUrl = std::move(*parsed);
  }
  kept.method = s.method;
  kept.url = url.text;
  kept.client = client;
  kept.hasBody = built.hasBody;
  kept.timed = timed;
  kept.verifyTls = choice->verifyTls;
  kept.valid = true;
  return choice;
}

// Fills the response side of the open exchange from what libcurl knows at the head.
void record_head(ExecutionState& s, Hop& hop, Exchange& ex, const Url& url) {
  ex.status = static_cast<std::uint16_t>(hop.status);
  ex.statusText = std::string(reason_phrase(static_cast<unsigned>(hop.status)));
  long version = 0;
  curl_easy_getinfo(hop.easy, CURLINFO_HTTP_VERSION, &version);
  ex.httpVersion = http_version_text(version);
  ex.reused = !hop.newConnection;
  // The connection's facts belong to the hop's record, which a send without a timeline only
  // builds for a failure (a load test's attempts): its addresses are not looked up then.
  if (s.params.keepTimeline) {
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(hop.easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK &&
        curl_easy_getinfo(hop.easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
      auto a = address(ip, port);
      if (!a.empty()) ex.remoteAddr = a;
    }
    if (curl_easy_getinfo(hop.easy, CURLINFO_LOCAL_IP, &ip) == CURLE_OK &&
        curl_easy_getinfo(hop.easy, CURLINFO_LOCAL_PORT, &port) == CURLE_OK) {
      auto a = address(ip, port);
      if (!a.empty()) ex.localAddr = a;
    }
    if (hop.newConnection && !is_ip_host(url.host)) ex.resolved = ExecutionState::resolved_of(hop);
  }

  // libcurl has decoded the body: the coding and the length of the coded bytes are gone.
  bool decoded = false;
  for (const auto& [n, v] : hop.headers) {
    if (n == "content-encoding") {
      auto t = util::lower_ascii(util::trim_ascii(v));
      if (!t.empty() && t != "identity") decoded = true;
    }
  }
  if (s.uses_jar()) {
    std::vector<std::string> set;
    for (const auto& [n, v] : hop.headers) {
      if (n == "set-cookie") set.push_back(v);
    }
    if (!set.empty()) s.jar->set_cookies(set, url.text);
  }
  // The hop's own list is done with once the head is in (trailers are not kept): moved, not copied.
  if (decoded) {
    std::erase_if(hop.headers, [](const HeaderPair& h) { return h.first == "content-encoding" || h.first == "content-length"; });
  }
  if (ex.responseHeaders.empty()) {
    ex.responseHeaders = std::move(hop.headers);
  } else {
    ex.responseHeaders.reserve(ex.responseHeaders.size() + hop.headers.size());
    for (auto& h : hop.headers) ex.responseHeaders.push_back(std::move(h));
  }
  hop.headers.clear();
}

std::optional<Url> redirect_target(const Exchange& ex, const Url& base) { return location_target(ex.responseHeaders, base); }

// Whether the caller cancelled, from `co_await asio::this_coro::cancellation_state` (a plain
// function: a coroutine here would cost a frame on every wake-up of a wait loop).
bool cancelled_from_outside(const asio::cancellation_state& cs) { return cs.cancelled() != asio::cancellation_type::none; }

// Before any hop: the send's client, the method check, the headers with the trace headers,
// the body and the deadline. An error here carries no hops.
Status begin_send(ExecutionState& s) {
  const auto& options = s.options;
  s.probe = std::make_shared<Probe>();
  if (s.params.client) {
    s.client = s.params.client;
  } else {
    auto client = transport::build_client(options, s.request.url);
    if (!client) return std::move(client).error();
    s.ownedClient.emplace(std::move(*client));
    s.client = &*s.ownedClient;
  }
  s.client->set_ssl_ctx_hook([probe = s.probe](ssl_ctx_st* ctx) { install_tls_capture(ctx, probe.get()); });
  s.network = s.client->network_info();

  if (auto checked = check_method(s.request.method); !checked) return std::move(checked).error();
  s.method = s.request.method;
  // The request's headers and body become the send's own (redirects change them); the rest of
  // the request stays as it was given.
  s.headers = std::move(s.request.headers);
  if (options.trace) {
    auto trace = trace_headers(s.headers);
    s.traceId = std::move(trace.traceId);
    s.headers.reserve(s.headers.size() + trace.add.size());
    for (auto& h : trace.add) s.headers.push_back(std::move(h));
  }
  s.body = std::move(s.request.body);
  s.current = s.request.url;
  s.shownTimeout = options.timeoutMs == 0 ? 1 : options.timeoutMs;
  s.sentAtMs = static_cast<std::uint64_t>(std::max<std::int64_t>(0, util::now_ms()));
  s.start = Clock::now();
  // A timeout beyond what a time point can hold is as good as none.
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - s.start) / 2;
  s.deadline = s.start + std::min(std::chrono::milliseconds(s.shownTimeout), limit);
  return {};
}

Error timed_out(const ExecutionState& s) {
  return make_error(Errc::timeout, "timed out after " + std::to_string(s.shownTimeout) + " ms");
}

// Prepares the hop to s.current: the URL, the header plan and body, the easy handle and the
// client's choice for this hop's host; fills the request side of `ex`. Nothing is sent yet.
Status prepare_hop(ExecutionState& s, Exchange& ex, Url& url, std::chrono::milliseconds budget) {
  s.probe->begin_hop();
  ex.method = s.method;
  ex.url = s.current;
  s.hop = std::make_unique<Hop>(s.strand, s.session, s.params.connections);
  Hop& hop = *s.hop;
  hop.hopStart = Clock::now();
  hop.pauseAt = s.params.clientTimeout ? std::numeric_limits<std::size_t>::max() : kPauseAt;
  if (s.params.clientTimeout) {  // the streamed reader bounds its own
    hop.limit = s.params.maxBodyBytes;
    hop.keep = s.params.keepBodyBytes;
  }

  // A redirect's target is never memoised: only the URL the caller sent to.
  UrlMemo* memo = s.request.url == s.current ? s.params.urlMemo : nullptr;
  if (memo && memo->url && memo->reference == s.current) {
    url = *memo->url;
  } else {
    auto parsed = parse_url(s.current);
    if (!parsed) return std::move(parsed).error();
    url = std::move(*parsed);
    if (memo) {
      memo->reference = s.current;
      memo->url = url;
    }
  }
  auto built = build_request(s, url, std::move(hop.setup.spareLines));
  if (!built) return std::move(built).error();
  auto choice = configure_easy(s, hop, url, *built, budget);
  if (!choice) return std::move(choice).error();
  hop.verified = choice->verifyTls;  // decided for this hop's own host
  ex.url = url.text;
  ex.requestHeaders = std::move(built->sent);
  ex.requestBody = std::move(built->summary);

  hop.probe = s.probe;
  hop.hostIsIp = is_ip_host(url.host);
  return {};
}

// Waits on the hop until `done(hop)`, a cancel, or `until`; false when time ran out first.
// A whole-body send gives libcurl the same time limit (CURLOPT_TIMEOUT_MS, from the hop's
// start), which ends the transfer as a timeout no later than `until`: a guard of our own
// would only cost a round through the executor when it is cancelled.
template <class Done>
asio::awaitable<bool> wait_hop(ExecutionState& s, Clock::time_point until, Done done) {
  Hop& hop = *s.hop;
  hop.overdue = false;
  const bool guarded = !s.params.clientTimeout;
  if (guarded) hop.arm_guard(until);
  while (!done(hop) && !s.cancelled && !hop.overdue) {
    co_await hop.wait();
    if (cancelled_from_outside(co_await asio::this_coro::cancellation_state)) s.cancelled = true;
  }
  if (guarded) hop.guard->cancel();
  co_return done(hop) || s.cancelled;
}

// Starts the prepared hop; its head may come in during the call.
Status start_hop(ExecutionState& s) {
  Hop& hop = *s.hop;
  hop.addedAt = Clock::now();
  hop.state = Hop::State::awaiting_head;  // before add: the head may come in during it
  auto st = s.session->add(hop.easy, &hop);
  if (!st) hop.state = Hop::State::idle;
  return st;
}

bool head_or_end(const Hop& h) { return h.headAt || h.state == Hop::State::ended; }

// After the wait for the head: the failure when none came.
Status head_status(const ExecutionState& s) {
  const Hop& hop = *s.hop;
  if (hop.headAt) return {};
  if (s.cancelled) return request_cancelled();
  if (hop.state == Hop::State::ended) return hop.failure_error();
  return timed_out(s);
}

// Drops a followed redirect's body under the send's deadline (the streamed send gives libcurl none).
asio::awaitable<Status> drain_body(ExecutionState& s) {
  Hop& hop = *s.hop;
  hop.drain();
  bool in_time = co_await wait_hop(s, s.deadline, [](const Hop& h) { return h.state == Hop::State::ended; });
  if (s.cancelled) co_return request_cancelled();
  if (!in_time) co_return timed_out(s);
  if (hop.result != CURLE_OK) co_return hop.failure_error();
  co_return Status{};
}

// The hop loop, on the send's strand.
asio::awaitable<Outcome<std::shared_ptr<ExecutionState>>> run_execute(std::shared_ptr<ExecutionState> s) {
  if (auto begun = begin_send(*s); !begun) co_return SendError{std::move(begun).error(), std::nullopt};
  for (int index = 0;; ++index) {
    Exchange ex;
    Url url;
    auto budget = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(s->deadline - Clock::now()),
                           std::chrono::milliseconds(1));
    if (auto prepared = prepare_hop(*s, ex, url, budget); !prepared)
      co_return s->fail_hop(std::move(ex), std::move(prepared).error(), nullptr);
    // A redirect's hop was judged when it was followed; the first one here.
    if (index == 0)
      if (auto gated = gate_send(url, s->headers, s->body, s->request); !gated)
        co_return s->fail_hop(std::move(ex), std::move(gated).error(), nullptr);
    // The start and the wait for the head inline: a head that came in during the start costs
    // no coroutine frame.
    Status head = start_hop(*s);
    if (head && !head_or_end(*s->hop) && s->params.clientTimeout) {
      // libcurl holds the hop's time limit: the wait needs no guard, nor a frame of its own.
      while (!head_or_end(*s->hop) && !s->cancelled) {
        co_await s->hop->wait();
        if (cancelled_from_outside(co_await asio::this_coro::cancellation_state)) s->cancelled = true;
      }
    } else if (head && !head_or_end(*s->hop)) {
      co_await wait_hop(*s, Clock::now() + budget, [](const Hop& h) { return head_or_end(h); });
    }
    if (head) head = head_status(*s);
    if (!head) co_return s->fail_hop(std::move(ex), std::move(head).error(), &url);
    Hop& hop = *s->hop;
    record_head(*s, hop, ex, url);

    std::optional<Url> target;
    if (s->options.followRedirects && is_redirect(hop.status)) target = redirect_target(ex, url);
    if (!target) {
      s->open = std::move(ex);
      s->openUrl = std::move(url);
      co_return s;
    }
    if (index == kMaxRedirects) {
      co_return s->fail_hop(std::move(ex), make_error(Errc::network, "too many redirects (" + std::to_string(kMaxRedirects) + ")"), &url);
    }
    // The one redirect rule: refused before the redirect's body is read, or followed.
    if (auto followed = follow_redirect(hop.status, url, *target, s->method, s->body, s->headers, s->request); !followed)
      co_return s->fail_hop(std::move(ex), std::move(followed).error(), &url);
    if (auto drained = co_await drain_body(*s); !drained) co_return s->fail_hop(std::move(ex), std::move(drained).error(), &url);
    ex.timing = timing(hop.marks, s->probe->origin, hop.headAt, Clock::now());
    ex.tls = tls_details(*s->probe, url.bare_host(), hop.verified);
    s->hop.reset();
    s->done.push_back(std::move(ex));
    s->current = target->text;
  }
}

}  // namespace

// ---- Execution ---------------------------------------------------------------------------

Execution::Execution(std::shared_ptr<ExecutionState> state) : s_(std::move(state)) {}

Execution::~Execution() {
  if (!s_) return;
  // The transfer belongs to the strand: end it there.
  Strand strand = s_->strand;
  if (running_in_this_thread(strand)) {
    s_->hop.reset();
    s_.reset();
    return;
  }
  asio::post(strand, [s = std::move(s_)]() mutable {
    s->hop.reset();
    s.reset();
  });
}

std::uint16_t Execution::status() const { return s_->open.status.value_or(0); }
const std::string& Execution::statusText() const { return s_->open.statusText; }
const std::vector<HeaderPair>& Execution::headers() const { return s_->open.responseHeaders; }
const std::optional<std::string>& Execution::traceId() const { return s_->traceId; }
std::uint64_t Execution::sentAtMs() const { return s_->sentAtMs; }
Clock::time_point Execution::start() const { return s_->start; }
const Exchange& Execution::exchange() const { return s_->open; }

std::optional<std::string> Execution::server_certificate() const {
  std::lock_guard lock(s_->probe->mutex);
  if (s_->probe->chain.empty()) return std::nullopt;
  return s_->probe->chain.front();
}

void Execution::cancel() {
  asio::post(s_->strand, [s = s_] {
    s->cancelled = true;
    if (s->hop) s->hop->wake_now();
  });
}

namespace {
// A variant, not a Result: co_spawn needs a default-constructible value.
using Piece = std::variant<std::optional<std::string>, Error>;

asio::awaitable<Piece> next_piece(std::shared_ptr<ExecutionState> s) {
  for (;;) {
    if (s->cancelled || !s->hop) co_return request_cancelled();
    Hop& hop = *s->hop;
    if (!hop.pending.empty()) {
      std::string piece = std::move(hop.pending);
      hop.pending.clear();
      if (hop.state == Hop::State::paused) {
        hop.state = Hop::State::reading;
        s->session->resume(hop.easy);
      }
      co_return std::optional<std::string>(std::move(piece));
    }
    if (hop.state == Hop::State::ended) {
      if (hop.result != CURLE_OK) co_return hop.failure_error();
      co_return std::optional<std::string>();
    }
    co_await hop.wait();
    if (cancelled_from_outside(co_await asio::this_coro::cancellation_state)) s->cancelled = true;
  }
}
}  // namespace

asio::awaitable<Result<std::optional<std::string>>> Execution::read_some() {
  Piece piece = co_await asio::co_spawn(s_->strand, next_piece(s_), asio::use_awaitable);
  if (auto* e = std::get_if<Error>(&piece)) co_return std::move(*e);
  co_return std::get<0>(std::move(piece));
}

HttpResponse Execution::finish(std::string body) {
  auto& s = *s_;
  HttpResponse r;
  r.status = s.open.status.value_or(0);
  r.statusText = s.open.statusText;
  if (s.params.keepTimeline) {
    r.headers = s.open.responseHeaders;
    s.close_open(std::nullopt);
    r.finalUrl = s.done.back().url;
  } else {
    r.headers = std::move(s.open.responseHeaders);
    r.finalUrl = std::move(s.open.url);
    end_on_strand(s.strand, std::move(s.hop));
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.start).count();
  r.timeMs = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  r.sizeBytes = body.size();
  if (util::is_utf8(body)) {
    r.body = std::move(body);
  } else {
    r.body = util::base64_encode(body);
    r.bodyIsBase64 = true;
  }
  r.traceId = s.traceId;
  r.sentAtMs = s.sentAtMs;
  if (s.params.keepTimeline) r.timeline = NetworkLog{std::move(s.done)};
  r.network = std::move(s.network);  // the record's last use
  return r;
}

SendError Execution::fail(Error error) {
  auto& s = *s_;
  s.close_open(error.message);
  return SendError{std::move(error), std::move(s.done)};
}

// ---- entry points --------------------------------------------------------------------------

namespace {
// The session and its sockets belong to the strand: the last reference is dropped there.
void release_on_strand(std::shared_ptr<ExecutionState> state) {
  Strand strand = state->strand;
  end_on_strand(strand, std::move(state));
}

// Whether the calling coroutine's executor (`co_await asio::this_coro::executor`) is `strand`:
// then a send's steps are awaited directly instead of spawned there (a spawn costs two
// hand-offs through the executor).
bool on_strand(const asio::any_io_executor& current, const Strand& strand) { return current == strand; }

// The state of one send, on a strand of its own (or of the given session).
std::shared_ptr<ExecutionState> new_state(asio::any_io_executor ex, Request request, transport::SendOptions options,
                                          std::shared_ptr<cookies::CookieJar> jar, SendParams params) {
  auto state = std::make_shared<ExecutionState>(ex, params.session, params.connections);
  state->request = std::move(request);
  state->options = std::move(options);
  state->jar = std::move(jar);
  state->params = std::move(params);
  return state;
}
}  // namespace

asio::awaitable<Outcome<std::unique_ptr<Execution>>> execute_http(asio::any_io_executor ex, Request request,
                                                                  transport::SendOptions options,
                                                                  std::shared_ptr<cookies::CookieJar> jar,
                                                                  SendParams params) {
  auto state = new_state(ex, std::move(request), std::move(options), std::move(jar), std::move(params));
  // (Not a conditional expression: g++ 12 destroys a co_await's result twice in one.)
  Outcome<std::shared_ptr<ExecutionState>> out;
  if (on_strand(co_await asio::this_coro::executor, state->strand)) out = co_await run_execute(state);
  else out = co_await asio::co_spawn(state->strand, run_execute(state), asio::use_awaitable);
  release_on_strand(std::move(state));
  if (auto* err = std::get_if<SendError>(&out)) co_return std::move(*err);
  co_return std::make_unique<Execution>(std::get<0>(std::move(out)));
}

namespace {
asio::awaitable<Outcome<HttpResponse>> run_send(std::shared_ptr<ExecutionState> s) {
  auto out = co_await run_execute(s);
  if (auto* err = std::get_if<SendError>(&out)) co_return std::move(*err);
  Hop& hop = *s->hop;
  // A head that announces more than the bound fails now, before any of the body is waited for.
  const auto announced = announced_length(s->open.responseHeaders);
  const bool too_large = announced && *announced > s->params.maxBodyBytes;
  while (!too_large && hop.state != Hop::State::ended && !s->cancelled) {
    co_await hop.wait();
    if (cancelled_from_outside(co_await asio::this_coro::cancellation_state)) s->cancelled = true;
  }
  Execution execution(s);
  Outcome<HttpResponse> result = [&]() -> Outcome<HttpResponse> {
    if (too_large) return execution.fail(response_too_large(s->params.maxBodyBytes));
    if (s->cancelled) return execution.fail(request_cancelled());
    if (hop.result != CURLE_OK) return execution.fail(hop.failure_error());
    const std::uint64_t received = hop.received;
    HttpResponse response = execution.finish(std::move(hop.pending));
    response.sizeBytes = received;  // also the bytes past keepBodyBytes
    return response;
  }();
  co_return result;
}
}  // namespace

asio::awaitable<Outcome<HttpResponse>> send_http(asio::any_io_executor ex, Request request,
                                                 transport::SendOptions options,
                                                 std::shared_ptr<cookies::CookieJar> jar, SendParams params) {
  params.clientTimeout = true;
  auto state = new_state(ex, std::move(request), std::move(options), std::move(jar), std::move(params));
  if (on_strand(co_await asio::this_coro::executor, state->strand)) {
    // The state's last reference goes with run_send's frame, here on the strand.
    Outcome<HttpResponse> out = co_await run_send(std::move(state));
    co_return out;
  }
  Outcome<HttpResponse> out = co_await asio::co_spawn(state->strand, run_send(state), asio::use_awaitable);
  release_on_strand(std::move(state));
  co_return out;
}

}  // namespace molvek::http
