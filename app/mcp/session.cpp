// The sessions of one server start over Boost.Beast: each connection on a strand of its own,
// its steps (admit, read a request, dispatch, write) with their errors as values, and one
// cancellation signal per session through which the server ends one session or all of them.
#include "app/mcp/session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/commands/runtime.hpp"
#include "app/mcp/admission.hpp"
#include "app/mcp/outbox.hpp"
#include "app/mcp/wire.hpp"
#include "core/util/task_hooks.hpp"

namespace molvek_lib::mcp::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

/// One cancellation signal per session, emitted on its own session's strand only (a signal is
/// not safe across threads): how the server ends an idle session (a stranger making room) or
/// every session (a stop). As in Beast's task group, a session's signal belongs to its task's
/// completion handler: the task's cancellation state lives inside the signal's handler, so the
/// signal must outlive every step of the task, which the coroutine itself cannot promise (its
/// last steps run after its body returned). The table only points at it, and forgets it when
/// that handler goes.
class SessionSignals : public std::enable_shared_from_this<SessionSignals> {
 public:
  struct Control {
    asio::cancellation_signal signal;
    /// On the strand: the session waits for a request head, so ending it drops nothing.
    bool awaitingRequest = false;
    /// On the strand: the number (Outbox) of the answer being written; 0 while none is.
    std::uint64_t writing = 0;
  };

  /// The completion handler of a session's task: it owns the session's signal, and takes the
  /// session out of the table when it is destroyed (after the task has finished with it).
  class Ended {
   public:
    Ended(std::shared_ptr<SessionSignals> table, std::uint64_t id, std::shared_ptr<Control> control)
        : table_(std::move(table)), id_(id), control_(std::move(control)) {}
    Ended(Ended&&) noexcept = default;
    Ended& operator=(Ended&&) = delete;
    ~Ended() {
      if (table_) table_->forget(id_);
    }
    void operator()(std::exception_ptr failure) const noexcept { ::molvek::util::report_detached(std::move(failure)); }

   private:
    std::shared_ptr<SessionSignals> table_;
    std::uint64_t id_;
    std::shared_ptr<Control> control_;
  };

  /// A new session's control and the completion handler that owns it, its slot bound.
  std::pair<std::shared_ptr<Control>, asio::cancellation_slot_binder<Ended, asio::cancellation_slot>> open(
      std::uint64_t id, asio::any_io_executor strand) {
    auto control = std::make_shared<Control>();
    {
      std::lock_guard lock(mutex_);
      entries_[id] = Entry{std::move(strand), control};
    }
    auto slot = control->signal.slot();
    return {control, asio::bind_cancellation_slot(slot, Ended(shared_from_this(), id, control))};
  }
  /// Ends the session `id` if it is still there and waits for a request. Any thread.
  void end_idle(std::uint64_t id) {
    end_when(id, [](const Control& c) { return c.awaitingRequest; });
  }
  /// Ends the session `id` if it is still there and still writing the answer `answer`: one
  /// whose peer took it meanwhile goes on. Any thread.
  void end_writing(std::uint64_t id, std::uint64_t answer) {
    end_when(id, [answer](const Control& c) { return c.writing == answer; });
  }
  /// Ends every session. Any thread.
  void end_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) post_emit(entry, nullptr);
  }

 private:
  struct Entry {
    asio::any_io_executor strand;
    std::weak_ptr<Control> control;
  };
  template <class Pred>
  void end_when(std::uint64_t id, Pred still) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) post_emit(it->second, std::move(still));
  }
  /// Emits on the session's signal when `still` (none: always) holds there.
  template <class Pred = std::nullptr_t>
  static void post_emit(const Entry& entry, Pred still) {
    // On the strand, where the session's task and its completion handler run: a session whose
    // handler is gone is not emitted on, one still there has its steps' slots cleared or live.
    asio::post(entry.strand, [weak = entry.control, still = std::move(still)] {
      auto control = weak.lock();
      if (!control) return;
      if constexpr (!std::is_same_v<Pred, std::nullptr_t>) {
        if (!still(*control)) return;
      }
      control->signal.emit(asio::cancellation_type::terminal);
    });
  }
  void forget(std::uint64_t id) noexcept {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }
  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
};

bool ended(const asio::cancellation_state& cs) { return cs.cancelled() != asio::cancellation_type::none; }

/// A response body of a short text and, when set, a shared literal that goes in at byte `at` of
/// it: written in one gather (head, text, literal, rest of the text), the literal never copied.
struct SplicedBody {
  using value_type = SplicedText;

  static std::uint64_t size(const value_type& v) { return v.text.size() + (v.spliced ? v.spliced->size() : 0); }

  class writer {
   public:
    using const_buffers_type = std::array<asio::const_buffer, 3>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& v) : v_(v) {}

    void init(boost::system::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      const std::size_t at = v_.spliced ? std::min(v_.at, v_.text.size()) : v_.text.size();
      const_buffers_type buffers{asio::buffer(v_.text.data(), at),
                                 v_.spliced ? asio::buffer(*v_.spliced) : asio::const_buffer(),
                                 asio::buffer(v_.text.data() + at, v_.text.size() - at)};
      return std::make_pair(buffers, false);
    }

   private:
    const value_type& v_;
    bool done_ = false;
  };
};


/// The listeners and sessions of one server start.
class Server final : public Sessions, public std::enable_shared_from_this<Server> {
 public:
  Server(commands::Host& host, Mcp& state, std::uint16_t port) : host_(host), state_(state), port_(port) {}

  void listen_tcp(asio::ip::tcp::acceptor acceptor) override { listen<asio::ip::tcp>(std::move(acceptor), true); }

  void listen_bridge(asio::local::stream_protocol::acceptor acceptor, std::filesystem::path socket,
                     std::filesystem::path record) override {
    socket_path_ = std::move(socket);
    record_path_ = std::move(record);
    listen<asio::local::stream_protocol>(std::move(acceptor), false);
  }

  void stop() override {
    admission_.stop();
    signals_->end_all();
    std::vector<std::function<void()>> closers;
    {
      std::lock_guard lock(mutex_);
      closers = acceptors_;
    }
    for (auto& close : closers) close();
    if (!socket_path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(socket_path_, ec);
      // The record goes with the socket, unless a newer start has written its own since.
      if (!record_path_.empty() && recorded_bridge_socket(record_path_.parent_path()) == socket_path_) {
        std::filesystem::remove(record_path_, ec);
      }
    }
  }

  std::size_t answer_bytes() const override { return outbox_.held(); }

  void drain(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [&] { return busy_ == 0; });
  }

 private:
  template <class Protocol>
  void listen(typename Protocol::acceptor acceptor, bool loopback_tcp) {
    auto shared = std::make_shared<typename Protocol::acceptor>(std::move(acceptor));
    // Over TCP the listener waits for room before it accepts (wait_for_room); on its strand.
    auto room = loopback_tcp ? std::make_shared<asio::steady_timer>(shared->get_executor()) : nullptr;
    if (room) room_ = room;
    {
      std::lock_guard lock(mutex_);
      // Closed before stop() returns, so a restart can bind the same port at once.
      acceptors_.push_back([shared, room] {
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        asio::post(shared->get_executor(), [shared, room, closed] {
          boost::system::error_code ec;
          shared->close(ec);
          if (room) room->cancel();
          closed->set_value();
        });
        done.wait_for(std::chrono::seconds(5));
      });
    }
    asio::co_spawn(shared->get_executor(), accept_loop<Protocol>(shared, room, loopback_tcp), ::molvek::util::report_detached);
  }

  /// Accepts nobody while no newcomer could be given a place yet (Admission::room_at): the
  /// connections of a process that reopens faster than strangers' grace wait in the system's
  /// queue, costing the server nothing, and an agent's among them has its head there when its
  /// turn comes. A place given back wakes the wait early. False once the listener is closed.
  template <class Acceptor>
  asio::awaitable<bool> wait_for_room(Acceptor& acceptor, asio::steady_timer& room) {
    while (acceptor.is_open()) {
      awaiting_room_ = true;
      const auto at = admission_.room_at(Clock::now());
      if (!at) {
        awaiting_room_ = false;
        co_return true;
      }
      room.expires_at(*at);
      co_await room.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return false;
  }

  /// Gives a connection's place back, and wakes a listener waiting for one.
  void give_back(std::uint64_t id) {
    admission_.release(id);
    if (awaiting_room_.exchange(false)) {
      asio::post(room_->get_executor(), [room = room_] { room->cancel(); });
    }
  }

  template <class Protocol>
  asio::awaitable<void> accept_loop(std::shared_ptr<typename Protocol::acceptor> acceptor,
                                    std::shared_ptr<asio::steady_timer> room, bool loopback_tcp) {
    auto self = shared_from_this();
    while (true) {
      if (room && !co_await wait_for_room(*acceptor, *room)) co_return;
      // Each connection gets a strand of its own for its whole life.
      auto strand = asio::make_strand(commands::runtime().get_executor());
      typename Protocol::socket socket(strand);
      auto [ec] = co_await acceptor->async_accept(socket, asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors, most likely: the waiting connection stays queued, so try again
        // shortly instead of spinning on it.
        asio::steady_timer pause(acceptor->get_executor(), kAcceptPause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      const std::uint64_t id = ++next_id_;
      // Admitted in the order accepted, before its session runs: its place and its grace count
      // from here, however long a busy machine takes to run it.
      const auto verdict = admit_session(id, loopback_tcp, socket.native_handle());
      auto [control, ended] = signals_->open(id, strand);
      asio::co_spawn(strand, session<Protocol>(std::move(socket), id, loopback_tcp, verdict, std::move(control)),
                     std::move(ended));
    }
  }

  /// One session's own: its place, whether it showed the token (the bridge's socket needs none),
  /// and the signal that ends it.
  struct Peer {
    std::uint64_t id = 0;
    bool tcp = true;
    bool shown = false;
    std::shared_ptr<SessionSignals::Control> control;
  };

  /// How reading a request ended when it gave no request: an answer to write before closing
  /// (a body over the limit, one that could not be read), or none (closed, timed out, not HTTP).
  using ReadRefusal = std::optional<http::response<http::string_body>>;
  /// The head of a stranger's request that does not show the token; its body is left unread.
  struct Unshown {
    http::request<http::string_body> head;
  };

  /// Takes a place for a connection just accepted; idle strangers it makes room for end.
  Admission::Verdict admit_session(std::uint64_t id, bool tcp, int fd) {
    auto decision = admission_.admit(id, tcp, Clock::now(), fd);
    for (auto evicted : decision.evicted) signals_->end_idle(evicted);
    return decision.verdict;
  }

  static http::response<http::string_body> busy_response() {
    auto res = text_response(503, compact(error_body(-32000, kServerBusy)));
    res.set(http::field::content_type, "application/json");
    res.set(http::field::retry_after, "1");
    return res;
  }

  /// Session step: a connection that gets no place is told so by a 503 before anything of its
  /// request is read, and ends once the peer has the answer (linger). Past kRefusalLimit such
  /// connections at once, one is answered at once and closed (busy_at_once).
  template <class Stream>
  asio::awaitable<void> refuse_busy(Stream& stream) {
    if (refusing_.fetch_add(1) >= kRefusalLimit) {
      --refusing_;
      busy_at_once(stream.socket().native_handle());
      co_return;
    }
    auto res = busy_response();
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(kRefusalTime);
    auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (!ec) co_await linger(stream);
    stream.expires_never();
    --refusing_;
  }

  /// Past kRefusalLimit nothing waits: the busy answer goes out in one attempt (it fits any
  /// socket buffer), and what the peer sent already is read away, so that the close that follows
  /// is no reset that would take the answer with it.
  static void busy_at_once(int fd) {
    static const std::string answer = [] {
      auto res = busy_response();
      res.keep_alive(false);
      res.prepare_payload();
      std::ostringstream out;
      out << res;
      return out.str();
    }();
    (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    std::array<char, 4096> sink;
    for (std::size_t dropped = 0; dropped < kBodyLimit;) {
      const ssize_t got = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
      if (got <= 0) break;
      dropped += static_cast<std::size_t>(got);
    }
    ::shutdown(fd, SHUT_WR);
  }

  /// Session step: the end of a connection whose answer was written while its peer may still be
  /// sending (a body nobody reads): what arrives is read and dropped for at most kRefusalTime, so
  /// that the close does not reset the answer away. The caller counts it in refusing_.
  template <class Stream>
  static asio::awaitable<void> linger(Stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::socket_base::shutdown_send, ignored);
    stream.expires_after(kRefusalTime);
    std::array<char, 4096> sink;
    for (std::size_t dropped = 0; dropped < kBodyLimit;) {
      auto [rec, got] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (rec) break;
      dropped += got;
    }
    stream.expires_never();
  }

  /// Session step: a request of a connection that has not shown the token, without it, is
  /// answered from its head alone (the routes and gates need nothing else: 404, 405, 403 or
  /// 401), its body never read; the connection gives its place back at once and ends as a
  /// refused one does. Requests nobody may make thus never hold a place for a body's time.
  template <class Stream>
  asio::awaitable<void> refuse_unshown(Stream& stream, http::request<http::string_body>& head, Peer& peer) {
    auto routed = co_await dispatch(head, stream.socket(), peer.tcp);
    if (!routed) co_return;  // it hung up
    routed->version(head.version());
    co_await refuse_and_close(stream, *routed, peer);
  }

  /// Session step: writes an answer that ends the connection while its peer may still be
  /// sending (a request refused unread), gives its place back at once, and lingers (up to
  /// kRefusalLimit connections at once; past that one closes at once).
  template <class Stream, class Body>
  asio::awaitable<void> refuse_and_close(Stream& stream, http::response<Body>& res, Peer& peer) {
    co_await write_response(stream, res, true, peer);
    give_back(peer.id);
    if (refusing_.fetch_add(1) < kRefusalLimit) co_await linger(stream);
    --refusing_;
  }

  /// Session step: reads one request, the head first so the token counts as soon as it is shown.
  /// A stranger's request without the token ends at its head (Unshown); a shown one's body has
  /// kBodyTimeout to arrive.
  template <class Stream>
  asio::awaitable<std::variant<http::request<http::string_body>, ReadRefusal, Unshown>> read_request(
      Stream& stream, beast::flat_buffer& buffer, Peer& peer) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    // Only while it waits here may the session be ended as idle: past the head, its request is
    // read, carried out and answered.
    peer.control->awaitingRequest = true;
    // Its place taken before its session first ran: the end asked for then found no wait to end.
    if (admission_.evicted(peer.id)) {
      peer.control->awaitingRequest = false;
      co_return ReadRefusal{};
    }
    auto head = co_await read_head(stream, buffer, parser, peer.shown);
    peer.control->awaitingRequest = false;
    if (!head) co_return text_response(408, "Request timeout: the request's head did not arrive in time");
    const boost::system::error_code hec = *head;
    // Ended by the server (a stop, its place taken) however far the head got: the session says
    // why, if anything.
    if (hec == asio::error::operation_aborted) co_return ReadRefusal{};
    if (!hec) {
      if (!peer.shown && presents_token(parser.get())) {
        peer.shown = true;
        for (auto evicted : admission_.token_shown(peer.id, Clock::now())) signals_->end_idle(evicted);
      }
      if (!admission_.heard(peer.id, Clock::now())) {
        // Evicted as the head arrived: refused unread, as a connection without a place is.
        stream.expires_never();
        co_return busy_response();
      }
      if (!peer.shown) {
        stream.expires_never();
        co_return Unshown{parser.release()};
      }
      stream.expires_after(kBodyTimeout);
    }
    boost::system::error_code ec = hec;
    if (!ec) std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    stream.expires_never();
    if (ec == http::error::body_limit) co_return text_response(413, "Failed to buffer the request body: length limit exceeded");
    if (ec && parser.is_header_done()) co_return text_response(400, "Failed to buffer the request body: " + ec.message());
    if (ec == http::error::header_limit) co_return text_response(431, "Request header fields too large");
    if (malformed(ec)) co_return text_response(400, "Bad request: " + ec.message());
    if (ec) co_return ReadRefusal{};
    co_return parser.release();
  }

  /// Session step: reads a request head; none when a stranger's kHeadTimeout ran out first (the
  /// connection stays open, to be told so). One that showed the token waits kIdleTimeout, and is
  /// closed without a word when it is up, as an idle keep-alive connection is.
  template <class Stream, class Parser>
  static asio::awaitable<std::optional<boost::system::error_code>> read_head(Stream& stream, beast::flat_buffer& buffer,
                                                                             Parser& parser, bool shown) {
    if (shown) {
      stream.expires_after(kIdleTimeout);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      co_return ec;
    }
    // The stream's own expiry closes the socket, which would leave nothing to answer on: a timer
    // of the session's ends the wait instead.
    stream.expires_never();
    asio::steady_timer deadline(co_await asio::this_coro::executor, kHeadTimeout);
    auto raced = co_await (http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable)) ||
                           deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 0) co_return std::get<0>(std::get<0>(raced));
    // The timer ended by the session's own end (a stop, an eviction) is no time-out.
    if (std::get<0>(std::get<1>(raced))) co_return boost::system::error_code(asio::error::operation_aborted);
    co_return std::nullopt;
  }

  /// A request head the parser refused as not HTTP (a control byte in a field, two lengths, a
  /// length beside chunked…), as against a connection that ended or timed out.
  static bool malformed(const boost::system::error_code& ec) {
    if (!ec || ec.category() != http::make_error_code(http::error::bad_field).category()) return false;
    return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_more &&
           ec != http::error::short_read;
  }

  /// Session step: writes one response; false when the connection is to close. The whole
  /// answer has kIdleTimeout, and its peer must take some of it every kWriteStall; while the
  /// answers being written hold more than kAnswerBudget, every kWriteGrace, and the writers
  /// whose peers took nothing for that long end, so that peers that read nothing cannot make the
  /// program hold their answers.
  template <class Stream, class Body>
  asio::awaitable<bool> write_response(Stream& stream, http::response<Body>& res, bool close_after, Peer& peer) {
    res.keep_alive(!close_after);
    res.prepare_payload();
    const std::size_t bytes = Body::size(res.body());
    peer.control->writing = outbox_.begin(peer.id, bytes, Clock::now());
    http::response_serializer<Body> serializer(res);
    const auto deadline = Clock::now() + kIdleTimeout;
    // Until the answer is written, a close resets: what the peer did not take goes at once
    // instead of waiting in the system's buffers behind a window it never opens.
    boost::system::error_code ec;
    stream.socket().set_option(asio::socket_base::linger(true, 0), ec);
    ec = {};
    while (!ec && !serializer.is_done()) {
      const bool over = outbox_.held() > kAnswerBudget;
      if (over) end_stalled_writers();
      stream.expires_at(std::min(deadline, Clock::now() + (over ? kWriteGrace : kWriteStall)));
      std::tie(ec, std::ignore) = co_await http::async_write_some(stream, serializer, asio::as_tuple(asio::use_awaitable));
      if (!ec) outbox_.took(peer.id, Clock::now());
    }
    stream.expires_never();
    if (!ec) {
      boost::system::error_code ignored;
      stream.socket().set_option(asio::socket_base::linger(false, 0), ignored);
    }
    peer.control->writing = 0;
    outbox_.end(peer.id);
    // A large answer shared from a cache was still written once, with what its writing left free.
    if (bytes > kTrimAfter) memory_after_large_answer();
    res = {};
    co_return !ec && !close_after;
  }

  /// Ends the writers whose peers took nothing of their answers for kWriteGrace while the
  /// answers being written hold more than kAnswerBudget, the longest stalled first.
  void end_stalled_writers() {
    for (auto [id, answer] : outbox_.stalled(Clock::now(), kWriteGrace, kAnswerBudget)) signals_->end_writing(id, answer);
  }

  /// One connection's session on its own strand: admit, then read, dispatch and write each
  /// request until the peer closes, times out, or the server ends the session.
  template <class Protocol>
  asio::awaitable<void> session(typename Protocol::socket raw, std::uint64_t id, bool loopback_tcp,
                                Admission::Verdict verdict, std::shared_ptr<SessionSignals::Control> control) {
    auto self = shared_from_this();
    // An end the server asks for is an ordinary end: every step sees it as its error value.
    co_await asio::this_coro::throw_if_cancelled(false);
    beast::basic_stream<Protocol, asio::any_io_executor> stream(std::move(raw));
    Peer peer{id, loopback_tcp, !loopback_tcp, std::move(control)};
    if (verdict == Admission::Verdict::busy) co_await refuse_busy(stream);
    if (verdict == Admission::Verdict::admitted) {
      beast::flat_buffer buffer;
      while (!ended(co_await asio::this_coro::cancellation_state)) {
        auto read = co_await read_request(stream, buffer, peer);
        if (auto* unshown = std::get_if<Unshown>(&read)) {
          co_await refuse_unshown(stream, unshown->head, peer);
          break;
        }
        if (auto* refused = std::get_if<ReadRefusal>(&read)) {
          if (*refused) co_await refuse_and_close(stream, **refused, peer);
          // An idle connection whose place went to another is told so, for the request its
          // client may send next.
          else if (admission_.evicted(id)) co_await refuse_busy(stream);
          break;
        }
        auto& req = std::get<0>(read);
        if (req.body().size() > kTrimAfter) memory_after_large_answer();
        const bool close_after = !req.keep_alive();
        Busy busy(*this);  // from the request's dispatch to its answer written
        auto routed = co_await dispatch(req, stream.socket(), loopback_tcp);
        if (!routed) {
          // Streamed as events and written whole already, or the agent hung up.
          if (close_after || !stream.socket().is_open()) break;
          admission_.answered(id, Clock::now());
          continue;
        }
        routed->version(req.version());
        if (!co_await write_response(stream, *routed, close_after, peer)) break;
        admission_.answered(id, Clock::now());
      }
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(Protocol::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    give_back(id);
  }

  template <class Protocol>
  static asio::awaitable<void> watch_hangup(typename Protocol::socket& socket) {
    // Wakes when the peer sends more or hangs up; only a hang-up ends the wait.
    while (true) {
      auto [ec] = co_await socket.async_wait(Protocol::socket::wait_read, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      char byte;
      ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0) co_return;
      if (n > 0) {
        // A pipelined request: nothing to watch any more until this one is answered.
        co_await never();
        co_return;
      }
    }
  }

  /// watch_hangup while `watch`; else a wait that only the operator's cancel ends.
  template <class Protocol>
  static asio::awaitable<void> watch_input(typename Protocol::socket& socket, bool watch) {
    if (watch) co_await watch_hangup<Protocol>(socket);
    else co_await never();
  }

  static asio::awaitable<void> never() {
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  bool presents_token(const http::request<http::string_body>& req) {
    // Two of them say two things: such a request is refused, and shows no token.
    if (req.count(http::field::authorization) != 1) return false;
    auto it = req.find(http::field::authorization);
    return token_matches(std::string(it->value()), settings_snapshot(state_).token);
  }

  /// Counts a request from its dispatch until its answer is written, for drain().
  struct Busy {
    explicit Busy(Server& s) : server(s) {
      std::lock_guard lock(server.mutex_);
      ++server.busy_;
    }
    ~Busy() {
      std::lock_guard lock(server.mutex_);
      if (--server.busy_ == 0) server.idle_.notify_all();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    Server& server;
  };

  static http::response<http::string_body> text_response(unsigned status, std::string text) {
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(text);
    return res;
  }

  using EventChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
  using AnswerChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, HttpAnswer)>;

  static std::string sse_event(std::string_view data) {
    std::string out = "event: message\ndata: ";
    out += data;
    out += "\n\n";
    return out;
  }

  /// Writes the answer of a POST whose work is done: nothing more for an agent that went away
  /// (its calls withdrawn, or notifications); the last event of a stream; else the answer, for
  /// the caller to write.
  template <class Socket>
  static asio::awaitable<std::optional<HttpAnswer>> deliver(HttpAnswer answer, Socket& socket, bool streaming,
                                                            const std::shared_ptr<ConnectionEnd>& input_end) {
    // Nothing to tell an agent that went away (its calls were withdrawn, or were notifications).
    if (input_end->ended() && answer.status == 202) {
      boost::system::error_code ignored;
      socket.close(ignored);
      co_return std::nullopt;
    }
    if (!streaming) co_return answer;
    boost::system::error_code ec;
    if (!answer.body.empty()) {
      auto event = sse_event(answer.spliced ? whole_text({std::move(answer.body), answer.spliced, answer.splicedAt})
                                            : answer.body);
      std::tie(ec, std::ignore) = co_await asio::async_write(socket, http::make_chunk(asio::buffer(event)), asio::as_tuple(asio::use_awaitable));
    }
    if (!ec) std::tie(ec, std::ignore) = co_await asio::async_write(socket, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
    if (ec) socket.close(ec);
    co_return std::nullopt;
  }

  /// Answers a POST. While it is handled, the end of the agent's input (a hang-up or a
  /// half-close, which look alike) withdraws the calls that have not acted yet, while those that
  /// acted are answered: never is a call carried out and its answer kept back. Notifications the
  /// calls send (progress of a call waiting for the user) turn the answer into an event stream:
  /// the head goes out with the first one, the answer follows as the last event. Nothing to
  /// write afterwards then (none).
  template <class Socket>
  asio::awaitable<std::optional<HttpAnswer>> answer_post(http::request<http::string_body>& req, Socket& socket,
                                                          const PostHeaders& headers) {
    auto ex = co_await asio::this_coro::executor;
    auto events = std::make_shared<EventChannel>(ex, 16);
    auto done = std::make_shared<AnswerChannel>(ex, 1);
    auto stop_work = std::make_shared<asio::cancellation_signal>();
    auto input_end = std::make_shared<ConnectionEnd>();
    ProgressSink sink;
    if (req.version() == 11) {
      sink = [events](std::string note) { events->try_send(boost::system::error_code{}, std::move(note)); };
    }
    // The answer is kept here, and the channel only wakes the loop: a receive that completes as
    // the input's end wins the race below takes its value with it, and an answer sent through
    // the channel was then lost (the call acted, and was never answered).
    struct Kept {
      std::mutex mutex;
      std::optional<HttpAnswer> answer;
    };
    auto kept = std::make_shared<Kept>();
    auto take = [kept]() -> std::optional<HttpAnswer> {
      std::lock_guard lock(kept->mutex);
      return std::exchange(kept->answer, std::nullopt);
    };
    asio::co_spawn(ex, handle_mcp_post(host_, state_, headers, req.body(), sink, input_end),
                   asio::bind_cancellation_slot(stop_work->slot(), [done, stop_work, kept](std::exception_ptr e, HttpAnswer a) {
                     if (e) a = rpc_error(500, "The request failed unexpectedly.");
                     {
                       std::lock_guard lock(kept->mutex);
                       kept->answer = std::move(a);
                     }
                     done->try_send(boost::system::error_code{}, HttpAnswer{});
                   }));
    bool streaming = false;
    // The server ends this session, or the event stream cannot be written: the work stops,
    // nobody reads an answer, and the connection ends as any closed one does.
    auto abandon = [&]() -> asio::awaitable<std::optional<HttpAnswer>> {
      stop_work->emit(asio::cancellation_type::all);
      bool finished = false;
      {
        std::lock_guard lock(kept->mutex);
        finished = kept->answer.has_value();
      }
      if (!finished) co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
      boost::system::error_code ignored;
      socket.close(ignored);
      co_return std::nullopt;
    };
    while (true) {
      std::optional<HttpAnswer> finished = take();
      if (finished) {
        // Its wake stays in the channel, or went with a receive that lost a race: either way unread.
        co_return co_await deliver(std::move(*finished), socket, streaming, input_end);
      }
      auto got = co_await (done->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           events->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           watch_input<typename Socket::protocol_type>(socket, !input_end->ended()));
      if (ended(co_await asio::this_coro::cancellation_state)) co_return co_await abandon();
      if (got.index() == 0) continue;  // the answer is kept: taken at the loop's top
      if (got.index() == 2) {
        input_end->end();
        continue;
      }
      if (got.index() == 1) {
        if (!streaming) {
          http::response<http::empty_body> head{http::status::ok, req.version()};
          head.set(http::field::content_type, "text/event-stream");
          head.set(http::field::cache_control, "no-cache");
          head.keep_alive(req.keep_alive());
          head.chunked(true);
          http::response_serializer<http::empty_body> serializer{head};
          auto [ec, n] = co_await http::async_write_header(socket, serializer, asio::as_tuple(asio::use_awaitable));
          if (ec) co_return co_await abandon();
          streaming = true;
        }
        auto event = sse_event(std::get<1>(std::get<1>(got)));
        auto [ec, n] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(event)), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return co_await abandon();
        continue;
      }
    }
  }

  /// Session step: dispatches one request by its path and method. The response to write; none
  /// when it was written already (streamed).
  template <class Socket>
  asio::awaitable<std::optional<http::response<SplicedBody>>> dispatch(http::request<http::string_body>& req,
                                                                    Socket& socket, bool loopback_tcp) {
    http::response<SplicedBody> res{http::status::ok, req.version()};
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    if (path != "/mcp") {
      res.result(http::status::not_found);
      co_return res;
    }
    auto header = [&](std::string_view name) -> std::optional<std::string> {
      auto it = req.find(beast::string_view(name.data(), name.size()));
      if (it == req.end()) return std::nullopt;
      return std::string(it->value());
    };
    switch (req.method()) {
      case http::verb::post:
      case http::verb::delete_:
        break;
      default:
        // GET and HEAD as well: this server opens no event stream of its own.
        res.result(http::status::method_not_allowed);
        res.set(http::field::allow, "POST, DELETE");
        co_return res;
    }
    auto refusal = [&](HttpAnswer a) {
      res.result(static_cast<http::status>(a.status));
      res.set(http::field::content_type, a.contentType);
      res.body().text = std::move(a.body);
      return std::move(res);
    };
    // A field the gates read must say one thing (RFC 9112): a second one is no request of ours.
    for (std::string_view name : {"Host", "Origin", "Authorization", "Mcp-Session-Id"}) {
      if (req.count(beast::string_view(name.data(), name.size())) < 2) continue;
      co_return refusal(rpc_error(400, "Bad request: more than one " + std::string(name) + " header"));
    }
    // A Unix socket has no host name to rebind; over TCP only the loopback names pass.
    if (loopback_tcp && !host_allowed(header("host"), port_)) {
      co_return refusal(rpc_error(403, "Requests must name the host 127.0.0.1, localhost or [::1] with the port " +
                                           std::to_string(port_)));
    }
    PostHeaders headers{header("origin"), header("authorization"), header("mcp-session-id"),
                        header("mcp-protocol-version")};
    std::optional<HttpAnswer> answer;
    if (req.method() == http::verb::delete_) {
      answer = handle_mcp_delete(state_, headers);
    } else {
      answer = co_await answer_post(req, socket, headers);
      if (!answer) co_return std::nullopt;
    }
    res.result(static_cast<http::status>(answer->status));
    if (!answer->contentType.empty()) res.set(http::field::content_type, answer->contentType);
    if (answer->session) res.set("mcp-session-id", *answer->session);
    if (!answer->authenticate.empty()) res.set(http::field::www_authenticate, answer->authenticate);
    res.body() = {std::move(answer->body), std::move(answer->spliced), answer->splicedAt};
    co_return res;
  }

  commands::Host& host_;
  Mcp& state_;
  std::uint16_t port_;
  Admission admission_;
  Outbox outbox_;
  std::shared_ptr<SessionSignals> signals_ = std::make_shared<SessionSignals>();
  std::atomic<std::size_t> refusing_ = 0;  // connections being told busy
  std::shared_ptr<asio::steady_timer> room_;  // the TCP listener's wait for room; set before it accepts
  std::atomic<bool> awaiting_room_ = false;
  std::atomic<std::uint64_t> next_id_ = 0;
  std::mutex mutex_;
  std::vector<std::function<void()>> acceptors_;  // guarded by mutex_
  std::size_t busy_ = 0;                          // guarded by mutex_
  std::condition_variable idle_;
  std::filesystem::path socket_path_;
  std::filesystem::path record_path_;  // where socket_path_ is written down for the bridge
};

}  // namespace

std::shared_ptr<Sessions> make_sessions(commands::Host& host, Mcp& state, std::uint16_t port) {
  return std::make_shared<Server>(host, state, port);
}

}  // namespace molvek_lib::mcp::server
