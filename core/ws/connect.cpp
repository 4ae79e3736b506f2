// connect_websocket: URL, opening request, cookies and TLS settings first, then lookup,
// connect, TLS and upgrade under one deadline.

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/http/trace.hpp"
#include "core/http/url.hpp"
#include "core/transport/client.hpp"
#include "core/transport/connect_deadline.hpp"
#include "core/util/base64.hpp"
#include "core/util/curl.hpp"
#include "core/util/random.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "core/ws/connection.hpp"

namespace molvek::ws {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using boost::asio::redirect_error;
using boost::asio::use_awaitable;

constexpr std::size_t kMaxHeadBytes = 64u << 10;

bool control_byte_in(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 32 && b != '\t') || b == 127) return true;
  }
  return false;
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (util::iequals_ascii(n, name)) return true;
  return false;
}

// The dialled URL's pieces for the request line, the Host header and the connection.
struct Target {
  std::string scheme;  // lower case
  std::string host;    // as in the URL (IPv6 in brackets)
  std::optional<std::string> port;
  std::string target;  // path and query
  std::string authority() const { return port ? host + ":" + *port : host; }
};

Result<Target> parse_target(const std::string& url) {
  auto fail = [&](const std::string& why) {
    return make_error(Errc::invalid_input, "invalid WebSocket URL " + url + ": " + why);
  };
  auto parsed = util::parse_curl_url(url, CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (!parsed) return fail(parsed.error().message);
  Target t;
  t.scheme = util::lower_ascii(util::url_part(parsed->get(), CURLUPART_SCHEME).value_or(""));
  if (t.scheme != "ws" && t.scheme != "wss") return fail("the scheme is not ws or wss");
  t.host = util::url_part(parsed->get(), CURLUPART_HOST).value_or("");
  if (t.host.empty()) return fail("empty host");
  t.port = util::url_part(parsed->get(), CURLUPART_PORT);
  t.target = util::url_part(parsed->get(), CURLUPART_PATH).value_or("/");
  if (t.target.empty()) t.target = "/";
  if (auto q = util::url_part(parsed->get(), CURLUPART_QUERY)) t.target += "?" + *q;
  return t;
}

// The prepared parts of a connect, made before the deadline starts.
struct Prepared {
  std::string url;
  Target target;
  Headers headers;
  std::optional<std::string> traceId;
  std::optional<std::string> cookieUrl;  // set when the jar is read and written
  std::unique_ptr<asio::ssl::context> tls;
  transport::TlsSetup setup;
  std::optional<std::vector<std::string>> protocols;
};

Result<Prepared> prepare(const resolve::ResolvedRequest& request, const transport::SendOptions& options,
                         const std::shared_ptr<cookies::CookieJar>& jar) {
  std::string url = websocket_url(request.url);
  auto target = parse_target(url);
  if (!target) return target.error();
  auto headers = user_headers(request.headers);
  if (!headers) return headers.error();

  std::optional<std::string> trace_id;
  if (options.trace) {
    auto trace = http::trace_headers(request.headers);
    trace_id = trace.traceId;
    for (auto& [name, value] : trace.add) {
      if (control_byte_in(value)) continue;
      std::erase_if(*headers, [&](const auto& h) { return util::iequals_ascii(h.first, name); });
      headers->emplace_back(name, value);
    }
  }

  auto parsed_cookie_url = http::parse_url(cookie_url(url));
  std::optional<std::string> jar_url;
  if (options.cookies && jar && parsed_cookie_url) {
    jar_url = parsed_cookie_url->text;
    if (!has_header(*headers, "cookie"))
      if (auto cookie = jar->cookies(*jar_url); cookie && !control_byte_in(*cookie)) headers->emplace_back("cookie", *cookie);
  }

  const std::string host_text = parsed_cookie_url ? parsed_cookie_url->text : url;
  auto setup = transport::tls_setup(options, host_text);
  if (!setup) return setup.error();
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  if (auto st = setup->configure(context->native_handle(), {"http/1.1"}); !st) return st.error();

  std::optional<std::vector<std::string>> protocols;
  for (const auto& [name, value] : *headers) {
    if (name != "Sec-WebSocket-Protocol") continue;
    if (!protocols) protocols.emplace();
    std::string_view rest = value;
    while (true) {
      auto comma = rest.find(',');
      std::string_view part = util::trim_ascii(rest.substr(0, comma));
      if (!part.empty()) protocols->emplace_back(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return Prepared{std::move(url), std::move(*target), std::move(*headers), std::move(trace_id),
                  std::move(jar_url), std::move(context), std::move(*setup), std::move(protocols)};
}

std::string bare(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::size_t head_end(std::string_view bytes) {
  auto pos = bytes.find("\r\n\r\n");
  return pos == std::string_view::npos ? std::string_view::npos : pos + 4;
}

asio::awaitable<Result<Opened>> connect_on_strand(Connection::Strand strand, resolve::ResolvedRequest request,
                                                  transport::SendOptions options,
                                                  std::shared_ptr<cookies::CookieJar> jar) {
  auto prepared = prepare(request, options, jar);
  if (!prepared) co_return prepared.error();
  Prepared& p = *prepared;

  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t deadline_ms = options.timeoutMs == 0 ? 1 : options.timeoutMs;
  auto connection = ConnectionPtr(new Connection(strand));
  // The handler never outlives the deadline's disarm, which comes before the connection goes.
  transport::ConnectDeadline deadline(strand, start + std::chrono::milliseconds(deadline_ms),
                                      [c = connection.get()] { c->close(); });
  auto& resolver = deadline.resolver();

  auto failed = [&](std::string text) -> Result<Opened> {
    connection->close();
    if (deadline.expired()) return make_error(Errc::timeout, "timed out after " + std::to_string(deadline_ms) + " ms");
    return make_error(Errc::network, std::move(text));
  };

  boost::system::error_code ec;
  const bool secure = p.target.scheme == "wss";
  const std::string port = p.target.port.value_or(secure ? "443" : "80");
  auto endpoints = co_await resolver.async_resolve(bare(p.target.host), port, redirect_error(use_awaitable, ec));
  // The deadline's handler runs on this strand between steps: once it has run, closing the
  // connection reached nothing that a later step opens, so every step looks first.
  if (deadline.expired()) co_return failed("");
  if (ec) co_return failed("IO error: failed to look up " + bare(p.target.host) + ": " + ec.message());
  if (endpoints.empty()) co_return failed("IO error: failed to look up " + bare(p.target.host) + ": no address");
  co_await asio::async_connect(connection->socket(), endpoints, redirect_error(use_awaitable, ec));
  if (deadline.expired()) co_return failed("");
  if (ec) co_return failed(io_error_text(ec));
  // Frames go out as they are made: a message is one write, and Nagle's wait for the ACK of
  // the one before would hold a burst of small ones back by the peer's delayed ACK.
  connection->socket().set_option(asio::ip::tcp::no_delay(true), ec);
  // Plain reads and writes are tried at once before they wait (the socket's own operations
  // stay asynchronous either way).
  if (!ec) connection->socket().non_blocking(true, ec);
  if (ec) co_return failed(io_error_text(ec));

  if (secure) {
    connection->use_tls(std::move(p.tls));
    if (auto st = p.setup.configure_connection(connection->tls()->native_handle(), p.target.host); !st)
      co_return failed(st.error().message);
    co_await connection->tls()->async_handshake(asio::ssl::stream_base::client, redirect_error(use_awaitable, ec));
    if (deadline.expired()) co_return failed("");
    if (ec) co_return failed(io_error_text(ec));
  }

  unsigned char raw_key[16];
  util::random_bytes(raw_key, sizeof raw_key);
  const std::string key = util::base64_encode(std::string_view(reinterpret_cast<const char*>(raw_key), sizeof raw_key));
  const std::string opening = opening_request(p.target.target, p.target.authority(), p.headers, key);
  co_await connection->write_all(opening, ec);
  if (deadline.expired()) co_return failed("");
  if (ec) co_return failed(io_error_text(ec));

  std::string answer;
  std::size_t head_length = std::string_view::npos;
  while (head_length == std::string_view::npos) {
    if (answer.size() > kMaxHeadBytes)
      co_return failed("WebSocket protocol error: the answer's head is longer than 64 KiB");
    char chunk[4096];
    std::size_t n = co_await connection->read_some(asio::buffer(chunk), ec);
    if (deadline.expired()) co_return failed("");
    if (ec) {
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        co_return failed("WebSocket protocol error: the server closed the connection before it answered");
      co_return failed(io_error_text(ec));
    }
    // Search only the new bytes and the three before them.
    std::size_t from = answer.size() > 3 ? answer.size() - 3 : 0;
    answer.append(chunk, n);
    if (auto end = head_end(std::string_view(answer).substr(from)); end != std::string_view::npos) head_length = from + end;
  }
  auto head = parse_answer_head(answer, head_length);
  if (!head) co_return failed(head.error().message);
  if (head->status != 101) co_return failed(declined_text(*head));
  auto protocol = check_answer(*head, key, p.protocols);
  if (!protocol) co_return failed(protocol.error().message);
  if (deadline.expired()) co_return failed("");
  deadline.disarm();
  // Frames that came with the answer belong to the session.
  connection->reader().feed(head->earlyBody);

  if (p.cookieUrl) {
    std::vector<std::string> set_cookies;
    for (const auto& [name, value] : head->fields)
      if (util::iequals_ascii(name, "set-cookie")) set_cookies.push_back(value);
    if (!set_cookies.empty()) jar->set_cookies(set_cookies, *p.cookieUrl);
  }
  WsOpen open;
  open.url = p.url;
  open.status = static_cast<std::uint16_t>(head->status);
  open.headers = open_headers(*head);
  open.protocol = std::move(*protocol);
  open.traceId = p.traceId;
  auto elapsed = std::chrono::steady_clock::now() - start;
  open.handshakeMs = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  auto now = util::now_ms();
  open.atMs = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  co_return Opened(std::move(connection), std::move(open));
}

}  // namespace

namespace {

// A write of which the network took no more bytes without a fault of the system's own: a reset in
// the generic category, told apart from the socket's (system category) reset by its text.
boost::system::error_code short_write() { return boost::system::errc::make_error_code(boost::system::errc::connection_reset); }

}  // namespace

std::string io_error_text(const boost::system::error_code& ec) {
  if (ec == short_write()) return "IO error: Connection reset while sending";
  if (ec.category() == asio::error::get_ssl_category() || ec.category() == asio::ssl::error::get_stream_category())
    return "TLS error: " + ec.message();
  return "IO error: " + ec.message();
}

void Connection::next_mask(unsigned char out[4]) {
  if (masks_used_ + 4 > sizeof masks_) {
    util::random_bytes(masks_, sizeof masks_);
    masks_used_ = 0;
  }
  std::memcpy(out, masks_ + masks_used_, 4);
  // A key is used once: wiped from the store as it is handed out.
  std::memset(masks_ + masks_used_, 0, 4);
  masks_used_ += 4;
}

asio::awaitable<std::size_t> Connection::read_some(asio::mutable_buffer buffer, boost::system::error_code& ec) {
  if (tls_) co_return co_await tls_->async_read_some(buffer, redirect_error(use_awaitable, ec));
  co_return co_await socket_.async_read_some(buffer, redirect_error(use_awaitable, ec));
}

asio::awaitable<void> Connection::write_all(std::string_view bytes, boost::system::error_code& ec) {
  std::size_t n = 0;
  if (tls_) {
    n = co_await asio::async_write(*tls_, asio::buffer(bytes.data(), bytes.size()), redirect_error(use_awaitable, ec));
  } else {
    // A frame that fits the socket's send buffer goes without a wait: an asynchronous write
    // would hand its completion to another pool thread even when it wrote everything at once.
    n = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      n = 0;
    }
    if (!ec && n < bytes.size())
      n += co_await asio::async_write(socket_, asio::buffer(bytes.data() + n, bytes.size() - n),
                                      redirect_error(use_awaitable, ec));
  }
  if (!ec && n < bytes.size()) ec = short_write();
}

asio::awaitable<void> Connection::read_into_reader(boost::system::error_code& ec) {
  char* room = reader_.prepare(kReadChunk);
  std::size_t n = 0;
  if (!tls_) {
    // What has arrived already is read without a wait, for the same reason as in write_all,
    // but only kReadsWithoutWait times in a row.
    if (++reads_without_wait_ < kReadsWithoutWait) n = socket_.read_some(asio::buffer(room, kReadChunk), ec);
    else ec = asio::error::would_block;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      reads_without_wait_ = 0;
      // Nothing there, or the turn is over: an asynchronous read, not a wait for readability (it
      // completes through the loop even when data is there). Asio starts every
      // wait with an epoll_ctl that arms the socket again, and since the socket is also
      // registered for writing that wakes the reactor at once with a writable event nobody
      // asked for; a read tries one more receive and then waits on the registration it has.
      ec.clear();
      n = co_await socket_.async_read_some(asio::buffer(room, kReadChunk), redirect_error(use_awaitable, ec));
    }
  } else {
    n = co_await read_some(asio::buffer(room, kReadChunk), ec);
  }
  reader_.commit(ec ? 0 : n);
}

asio::awaitable<void> Connection::shutdown() {
  // No TLS closing alert: its wait for the server's alert could outlast the session; the
  // WebSocket closing handshake has already ended the conversation.
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  co_return;
}

void ConnectionDeleter::operator()(Connection* connection) const { delete connection; }

Opened::Opened(ConnectionPtr c, WsOpen o) : connection(std::move(c)), open(std::move(o)) {}
Opened::Opened(Opened&&) noexcept = default;
Opened& Opened::operator=(Opened&&) noexcept = default;
Opened::~Opened() = default;

asio::awaitable<Result<Opened>> connect_websocket(asio::any_io_executor ex, resolve::ResolvedRequest request,
                                                  transport::SendOptions options,
                                                  std::shared_ptr<cookies::CookieJar> jar) {
  // The session's work is posted as a continuation of the work that posts it: it stays on the
  // pool thread already running the session instead of waking another (the strand posts
  // itself again whenever work was queued while it ran, as every hand-over of a command does).
  auto strand = asio::make_strand(asio::prefer(ex, asio::execution::relationship.continuation));
  // co_spawn hands results over through a default-constructed value.
  auto on_strand = [](Connection::Strand s, resolve::ResolvedRequest r, transport::SendOptions o,
                      std::shared_ptr<cookies::CookieJar> j) -> asio::awaitable<std::optional<Result<Opened>>> {
    co_return co_await connect_on_strand(s, std::move(r), std::move(o), std::move(j));
  };
  auto result = co_await asio::co_spawn(strand, on_strand(strand, std::move(request), std::move(options), std::move(jar)),
                                        use_awaitable);
  if (!result) co_return make_error(Errc::internal, "the connection attempt ended without an outcome");
  co_return std::move(*result);
}

}  // namespace molvek::ws
