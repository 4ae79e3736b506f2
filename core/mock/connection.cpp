// One connection of the mock server: Beast's parser reads the request inside our limits; the
// answer comes from answer_call; then the connection closes.

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/optional.hpp>

#include "core/http/speculative_read.hpp"
#include "core/mock/server.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "core/util/utf8.hpp"

namespace molvek::mock {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

/// A request body that is counted by the parser (for its limit) and thrown away.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      ec = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(error_code& ec) { ec = {}; }
  };
};

enum class ReadEnd { request, silent_close, bad_request };

// A read and a write that never wait: most calls end with these two. Errors as Asio's: end of
// stream as eof, nothing there as would_block.
std::size_t read_now(int fd, asio::mutable_buffer into, error_code& ec) {
  for (;;) {
    const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    ec = error_code(errno, asio::error::get_system_category());
    return 0;
  }
}

// The write holds its last part back (MSG_MORE) until the shutdown that follows, whose FIN then
// rides on it; a write cut short is pushed out by the rest's write.
std::size_t write_now(int fd, const std::array<asio::const_buffer, 2>& out, error_code& ec) {
  std::array<iovec, 2> parts{};
  for (std::size_t i = 0; i < out.size(); ++i) parts[i] = {const_cast<void*>(out[i].data()), out[i].size()};
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = parts.size();
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
    if (n >= 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    ec = error_code(errno, asio::error::get_system_category());
    return 0;
  }
}

/// Why a failed parse ends the connection without an answer: over a limit, or cut short.
bool silent_parse_error(const error_code& ec) {
  return ec == http::error::header_limit || ec == http::error::body_limit || ec == http::error::buffer_overflow;
}

}  // namespace

/// This connection's entry among its loop's heads still being read, removed when the head is
/// complete or the connection ends. A cut closes the stream on its loop (a read pending fails,
/// and so does every later one); the stream is shared so a cut still queued when the connection
/// has ended finds it alive. `stop` runs on the loop while the entry is there.
class HeadTicket {
 public:
  HeadTicket(LoopHeads& heads, const std::shared_ptr<beast::tcp_stream>& stream, const asio::ip::address& peer,
             LoopHeads::Clock::time_point since, std::function<void()> stop)
      : heads_(heads) {
    std::weak_ptr<beast::tcp_stream> weak = stream;
    head_ = heads_.add(peer, since, [weak, ex = stream->get_executor()] {
      asio::post(ex, [weak] {
        if (auto s = weak.lock()) s->close();
      });
    }, std::move(stop));
  }
  ~HeadTicket() { done(); }
  HeadTicket(const HeadTicket&) = delete;
  HeadTicket& operator=(const HeadTicket&) = delete;
  void done() {
    if (head_) heads_.remove(*std::exchange(head_, std::nullopt));
  }

 private:
  LoopHeads& heads_;
  std::optional<LoopHeads::Handle> head_;
};

/// The accepted descriptor until a wait needs Asio's socket: a call whose head came whole is
/// answered and closed with plain system calls, never entering the loop's epoll set (which
/// would cost an epoll_ctl to add it).
class Connection {
 public:
  Connection(int fd, asio::any_io_executor ex) : fd_(fd), ex_(std::move(ex)) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return stream_ ? stream_->socket().native_handle() : fd_; }
  /// The stream for a wait; the socket is registered with the loop on the first call.
  const std::shared_ptr<beast::tcp_stream>& stream() {
    if (!stream_) {
      asio::ip::tcp::socket socket(ex_);
      error_code ec;
      // As Asio's own accept would: no mode switch before the wait, no epoll_ctl to remove it
      // before the close. The epoll set refuses it only when out of memory.
      molvek::http::assign_accepted(socket, std::exchange(fd_, -1), ec);
      if (ec) throw boost::system::system_error(ec);
      stream_ = std::make_shared<beast::tcp_stream>(std::move(socket));
    }
    return stream_;
  }
  /// Closes the connection (a read or a wait under way fails).
  void close() {
    if (stream_) {
      stream_->close();
    } else if (fd_ >= 0) {
      ::close(std::exchange(fd_, -1));
    }
  }
  /// The bytes waiting in the socket's buffer, 0 once closed.
  std::size_t available() const {
    int n = 0;
    const int fd_now = fd();
    return fd_now >= 0 && ::ioctl(fd_now, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
  }

 private:
  int fd_;
  asio::any_io_executor ex_;
  std::shared_ptr<beast::tcp_stream> stream_;
};

asio::awaitable<void> handle_request(int fd, asio::ip::address peer, std::shared_ptr<ServerShared> shared, HitLog& hits,
                                     LoopHeads& heads) {
  const ServerLimits& limits = shared->limits;
  Connection conn(fd, co_await asio::this_coro::executor);
  std::optional<HeadTicket> ticket;  // only while the head is awaited
  beast::flat_buffer buffer(limits.headBytes + 8192);
  // The head's fields live in one arena of the call's own (most heads fit it), not one
  // allocation a field; nothing of it is freed before the call ends.
  std::array<std::byte, 1024> field_space;
  std::pmr::monotonic_buffer_resource fields(field_space.data(), field_space.size());
  http::request_parser<DiscardBody, std::pmr::polymorphic_allocator<char>> parser(
      std::piecewise_construct, std::make_tuple(), std::make_tuple(std::pmr::polymorphic_allocator<char>(&fields)));
  parser.header_limit(static_cast<std::uint32_t>(limits.headBytes + 4));  // the CRLF CRLF counts for Beast
  parser.body_limit(limits.bodyBytes);
  const auto accepted = Clock::now();
  const auto deadline = accepted + limits.requestTime;
  const auto head_deadline = std::min(deadline, accepted + limits.headTime);
  bool continue_sent = false;
  error_code ec;
  ReadEnd end = ReadEnd::request;
  std::string parse_error;
  std::size_t received = 0;
  // No call under way: nothing of a request has come, not even into the socket's buffer. Such a
  // connection ends when the server stops.
  const auto idle = [&] { return received == 0 && conn.available() == 0; };

  // The first read takes what is there already without a wait: a call whose head came whole
  // is answered without being registered among the pending heads.
  bool first = true;
  while (!parser.is_done()) {
    std::size_t n = 0;
    bool found_empty = false;  // by a read of ours just now, the loop not run since
    if (first) {
      first = false;
      n = read_now(conn.fd(), buffer.prepare(4096), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        found_empty = true;
      }
    }
    if (n == 0 && !ec) {
      if (heads.stopping() && idle()) co_return;
      beast::tcp_stream& stream = *conn.stream();
      if (!parser.is_header_done() && !ticket)
        ticket.emplace(heads, conn.stream(), peer, accepted, [&] {
          if (idle()) conn.close();
        });
      const auto until = parser.is_header_done() ? deadline : head_deadline;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) co_return;
      stream.expires_after(std::min(limits.readTimeout, left));
      // One read a readiness: after ours found nothing, the loop's report comes first.
      if (found_empty) molvek::http::skip_speculative_read(stream.socket());
      n = co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == asio::error::eof || ec == asio::error::connection_reset) {
      // The body is never used: a peer that closes while sending it still gets its answer.
      if (!parser.is_header_done()) co_return;
      break;
    }
    if (ec) co_return;
    buffer.commit(n);
    received += n;
    while (buffer.size() > 0 && !parser.is_done()) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) break;
      if (used == 0) break;
    }
    if (ec) {
      end = silent_parse_error(ec) ? ReadEnd::silent_close : ReadEnd::bad_request;
      parse_error = ec.message();
      break;
    }
    if (parser.is_header_done() && ticket) ticket->done();  // a client past its head is never shed
    if (parser.is_header_done() && !parser.is_done() && !continue_sent) {
      const auto& req = parser.get();
      if (util::iequals_ascii(util::trim_ascii(std::string_view(req[http::field::expect])), "100-continue")) {
        continue_sent = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(*conn.stream(), asio::buffer(kContinue), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
    }
  }
  if (end == ReadEnd::silent_close) co_return;

  CallHead call;
  MockAnswer answer;
  if (end == ReadEnd::bad_request) {
    answer = bad_request_answer(parse_error);
  } else {
    const auto& req = parser.get();
    call.method = util::upper_ascii(util::lossy_utf8(std::string_view(req.method_string())));
    call.target = util::lossy_utf8(std::string_view(req.target()));
    call.headers.reserve(static_cast<std::size_t>(std::distance(req.begin(), req.end())));
    for (const auto& field : req)
      call.headers.emplace_back(util::lossy_utf8(std::string_view(field.name_string())),
                                util::lossy_utf8(util::trim_ascii(std::string_view(field.value()))));
    answer = answer_call(shared->routes, shared->selection, call);
    if (answer.delayMs > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(answer.delayMs));
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  const std::string head = write_head(answer);
  const std::string_view body = call.method == "HEAD" ? std::string_view{} : std::string_view(answer.body);
  if (end != ReadEnd::bad_request) {
    // Recorded before anything is written, so a failed write still leaves its hit. The call's
    // and the answer's texts are used up by now, the body aside.
    const std::int64_t now = util::now_ms();
    hits.append(MockHit{now > 0 ? static_cast<std::uint64_t>(now) : 0, std::move(call.method), std::move(call.target),
                        answer.status, std::move(answer.matched), std::move(answer.example), std::move(answer.note)});
  }
  std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(body)};
  // An answer that fits the socket's buffer is written at once: no timer, no trip through the
  // loop. The rest, if any, within the write's limit.
  std::size_t written = write_now(conn.fd(), out, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  if (ec) co_return;
  if (written < head.size() + body.size()) {
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(out);
    rest.consume(written);
    beast::tcp_stream& stream = *conn.stream();
    stream.expires_after(limits.writeTimeout);
    co_await asio::async_write(stream, rest, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    // The FIN goes out with the answer's last segment: a segment fewer for each side than a
    // close after the answer. Unread bytes of the request still reset the connection at the
    // close, now after the answer went out, as before.
    ::shutdown(conn.fd(), SHUT_WR);
  }
}

}  // namespace molvek::mock
