#include "core/mock/server.hpp"

#include "core/util/task_hooks.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace molvek::mock {

using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

/// The address of an accepted peer (the listener is IPv4; IPv6 for completeness).
asio::ip::address peer_address(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
    return asio::ip::address_v6(bytes, in6.sin6_scope_id);
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(from);
  return asio::ip::address_v4(ntohl(in4.sin_addr.s_addr));
}

/// An accepted descriptor until the connection's coroutine takes it: one that never runs (the
/// loop ended first) still closes it.
class AcceptedFd {
 public:
  explicit AcceptedFd(int fd) : fd_(fd) {}
  AcceptedFd(AcceptedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AcceptedFd& operator=(AcceptedFd&&) = delete;
  ~AcceptedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string start_error(std::uint16_t port, const error_code& ec) {
  return "could not start the mock server on port " + std::to_string(port) + ": " + ec.message();
}

nlohmann::ordered_json opt(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::uint64_t PendingHeads::add(asio::ip::address peer, Clock::time_point since, std::function<void()> cut) {
  std::lock_guard lock(mutex_);
  // In the order of their accept, which a late registration may come after.
  auto at = entries_.end();
  while (at != entries_.begin() && std::prev(at)->since > since) --at;
  entries_.insert(at, Entry{++next_, std::move(peer), since, std::move(cut)});
  count_.store(entries_.size(), std::memory_order_relaxed);
  return next_;
}

void PendingHeads::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  entries_.remove_if([id](const Entry& e) { return e.id == id; });
  count_.store(entries_.size(), std::memory_order_relaxed);
}

void PendingHeads::shed_client(const asio::ip::address& peer, Clock::time_point stale, std::size_t keep) {
  std::vector<std::function<void()>> cuts;
  {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& e : entries_) count += e.peer == peer && e.since <= stale ? 1 : 0;
    for (auto it = entries_.begin(); it != entries_.end() && count > keep;) {
      if (it->peer == peer && it->since <= stale) {
        cuts.push_back(std::move(it->cut));
        it = entries_.erase(it);
        --count;
        count_.store(entries_.size(), std::memory_order_relaxed);
      } else {
        ++it;
      }
    }
  }
  for (auto& cut : cuts) cut();  // outside the lock: a cut posts to the head's loop
}

bool PendingHeads::shed_oldest(Clock::time_point stale) {
  std::function<void()> cut;
  {
    std::lock_guard lock(mutex_);
    if (entries_.empty() || entries_.front().since > stale) return false;
    cut = std::move(entries_.front().cut);
    entries_.pop_front();
    count_.store(entries_.size(), std::memory_order_relaxed);
  }
  cut();
  return true;
}

/// The connections in progress over every loop, at most `limit`: one atomic count, so taking and
/// releasing a slot is no lock. A loop that finds none free waits on its own timer, which the
/// release of a slot on any loop cancels (the one hand-off between threads, and only while full).
/// Also the count of loop threads still running, which `wait_ended` awaits.
struct MockServer::Slots {
  explicit Slots(std::size_t limit) : limit(limit) {}
  bool try_take() {
    std::size_t n = used.load(std::memory_order_relaxed);
    do {
      if (n >= limit) return false;
    } while (!used.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    return true;
  }
  void release();
  void loop_ended() {
    std::lock_guard lock(mutex);
    if (--running == 0) ended.notify_all();
  }

  const std::size_t limit;
  std::atomic<std::size_t> used{0};
  std::atomic<std::size_t> waiting{0};  // loops waiting for a slot
  std::atomic<bool> stopped{false};
  std::vector<std::weak_ptr<Loop>> loops;  // fixed before the loops start
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;  // loop threads, under mutex
};

/// One event loop: a thread, its listener on the shared port, the connections it accepted and
/// their hits. Only its thread touches its listener, its timer and its log while it runs. Its
/// thread owns it as well as the server: after a stop it runs on until its last call is answered.
struct MockServer::Loop {
  Loop(std::shared_ptr<Slots> slots, std::shared_ptr<ServerShared> shared)
      : slots(std::move(slots)), shared(shared), heads(shared->heads), work(io.get_executor()), acceptor(io),
        slot_wait(io), head_tick(io) {
    heads.on_first = [this] { head_tick.cancel(); };
  }

  asio::awaitable<void> serve();
  /// While heads wait on this loop, enters the stale ones among the shared heads.
  asio::awaitable<void> promote_stale_heads();
  /// Waits until a slot is free (true) or the server stops (false); sheds the oldest stale head
  /// meanwhile, so trickling clients cannot hold every slot.
  asio::awaitable<bool> take_slot();
  void start_connection(int fd, const asio::ip::address& peer);
  /// On its thread, at stop: closes the listener and the connections without a call, lets the
  /// loop end with its last connection, and answers its hit log as it stands.
  std::vector<StampedHit> close();

  std::shared_ptr<Slots> slots;
  std::shared_ptr<ServerShared> shared;
  HitLog hits;      // declared before io: the connections that use them end with io
  LoopHeads heads;
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::acceptor acceptor;
  asio::steady_timer slot_wait;
  asio::steady_timer head_tick;
  std::atomic<bool> wants_slot{false};
  std::atomic<std::size_t> open{0};  // written by its thread alone
};

void MockServer::Slots::release() {
  used.fetch_sub(1, std::memory_order_seq_cst);
  if (waiting.load(std::memory_order_seq_cst) == 0 || stopped.load()) return;
  for (const auto& weak : loops)
    if (auto loop = weak.lock(); loop && loop->wants_slot.exchange(false))
      asio::post(loop->io, [l = loop.get()] { l->slot_wait.cancel(); });  // runs only while its io lives
}

asio::awaitable<bool> MockServer::Loop::take_slot() {
  error_code ec;
  while (!slots->stopped.load(std::memory_order_relaxed)) {
    if (slots->try_take()) co_return true;
    // Announced before the second try: a release in between sees it and wakes this loop.
    wants_slot.store(true);
    slots->waiting.fetch_add(1, std::memory_order_seq_cst);
    const bool took = slots->try_take();
    if (!took) {
      slot_wait.expires_after(std::max(shared->limits.headGrace / 4, std::chrono::milliseconds(10)));
      co_await slot_wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    slots->waiting.fetch_sub(1, std::memory_order_seq_cst);
    wants_slot.store(false);
    if (took) co_return true;
    if (!ec) shared->heads.shed_oldest(PendingHeads::Clock::now() - shared->limits.headGrace);
  }
  co_return false;
}

asio::awaitable<void> MockServer::Loop::serve() {
  error_code ec;
  for (;;) {
    // A free slot is taken without a coroutine of its own, whose frame is an allocation. (The
    // co_await stays out of a ||: written inside one, g++ 12's loop accepted nothing.)
    // A stopped server takes no slot: take_slot says so.
    if (slots->stopped.load(std::memory_order_relaxed) || !slots->try_take()) {
      const bool took = co_await take_slot();
      if (!took) break;
    }
    // A plain accept: the connection stays outside the loop's epoll set unless it must wait.
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    const int fd =
        ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&from), &from_size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      start_connection(fd, peer_address(from));  // as the accept gives it: no call to ask
      continue;
    }
    ec = error_code(errno, asio::error::get_system_category());
    if (ec == asio::error::interrupted || ec == asio::error::connection_aborted) {
      slots->release();
      continue;
    }
    slots->release();
    if (!acceptor.is_open()) break;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // The queue is empty, so the next connection makes epoll report the listener again. A
      // wait, not an accept: the slot is given back meanwhile, so that an idle loop holds none.
      co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Accepting fails again and again when descriptors run out; a short pause keeps the loop
    // from spinning on a core while it waits for connections to end.
    asio::steady_timer pause(io, std::chrono::milliseconds(10));
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> MockServer::Loop::promote_stale_heads() {
  const auto grace = shared->limits.headGrace;
  error_code ec;
  while (!slots->stopped.load(std::memory_order_relaxed)) {
    if (heads.empty())
      head_tick.expires_at(asio::steady_timer::time_point::max());  // until the first head: on_first
    else
      head_tick.expires_after(std::max(grace / 4, std::chrono::milliseconds(10)));
    co_await head_tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    heads.promote(PendingHeads::Clock::now() - grace);
  }
}

void MockServer::Loop::start_connection(int fd, const asio::ip::address& peer) {
  // A client that trickles many heads at once loses its oldest stale ones first.
  if (!shared->heads.empty()) {  // (else nothing to shed, and no lock to take)
    shared->heads.shed_client(peer, PendingHeads::Clock::now() - shared->limits.headGrace,
                              shared->limits.perClient);
  }
  // On this loop for its whole life: Beast's time-out closes the socket from a timer handler,
  // which must never run beside the read's completion or the stream's destructor.
  open.store(open.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  asio::co_spawn(
      io,
      [this, owned = AcceptedFd(fd), from = peer]() mutable -> asio::awaitable<void> {
        try {
          const int descriptor = owned.release();
          co_await handle_request(descriptor, from, shared, hits, heads);
        } catch (...) {
          // A failure of one connection is never reported anywhere.
        }
        open.store(open.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        slots->release();
      },
      ::molvek::util::report_detached);
}

std::vector<StampedHit> MockServer::Loop::close() {
  error_code ec;
  acceptor.close(ec);  // serve ends; the calls waiting in its queue are refused
  slot_wait.cancel();
  head_tick.cancel();  // promote_stale_heads ends
  heads.stop();
  work.reset();  // io.run returns once the last connection ends
  return hits.stamped();
}

LoopHeads::Handle LoopHeads::add(asio::ip::address peer, Clock::time_point since, std::function<void()> cut,
                                 std::function<void()> stop) {
  const bool first = entries_.empty();
  auto at = entries_.end();
  while (at != entries_.begin() && std::prev(at)->since > since) --at;
  const Handle head = entries_.insert(at, Entry{std::move(peer), since, std::move(cut), std::move(stop)});
  if (first && on_first) on_first();
  return head;
}

void LoopHeads::remove(Handle head) {
  if (head->shared) shared_.remove(head->shared);
  entries_.erase(head);
}

void LoopHeads::stop() {
  stopping_ = true;
  // Copied first: a stop may end its connection, whose ticket then leaves the list.
  std::vector<std::function<void()>> stops;
  for (const auto& e : entries_) stops.push_back(e.stop);
  for (auto& stop : stops)
    if (stop) stop();
}

void LoopHeads::promote(Clock::time_point stale) {
  for (auto& e : entries_) {
    if (e.since > stale) break;
    if (!e.shared) e.shared = shared_.add(e.peer, e.since, e.cut);
  }
}

MockServer::MockServer(std::shared_ptr<ServerShared> shared)
    : shared_(std::move(shared)), slots_(std::make_shared<Slots>(shared_->limits.connections)) {}

MockServer::~MockServer() { stop(); }

namespace {

using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

/// Binds a listener of the port's group: every loop's listener has SO_REUSEPORT.
error_code listen_on(tcp::acceptor& a, const tcp::endpoint& where) {
  error_code ec;
  if (a.open(where.protocol(), ec); ec) return ec;
  if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) return ec;
  if (a.set_option(reuse_port(true), ec); ec) return ec;
  if (a.bind(where, ec); ec) return ec;
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return ec;
  // serve() takes connections with plain accepts, which must never block.
  a.non_blocking(true, ec);
  return ec;
}

}  // namespace

Result<std::shared_ptr<MockServer>> MockServer::start(std::uint16_t port, std::vector<MockRoute> routes,
                                                      ServerLimits limits) {
  auto shared = std::make_shared<ServerShared>();
  shared->routes = std::move(routes);
  shared->limits = limits;
  auto server = std::make_shared<MockServer>(shared);
  const std::size_t count = limits.loops > 0 ? limits.loops : util::usable_cores();
  // The server holds them only once their threads run: a failed start has nothing to stop.
  std::vector<std::shared_ptr<Loop>> loops;
  for (std::size_t i = 0; i < count; ++i) {
    loops.push_back(std::make_shared<Loop>(server->slots_, shared));
    server->slots_->loops.push_back(loops.back());
  }
  server->loop_count_ = count;

  // The port is first taken without SO_REUSEPORT: a listener of another program (even one of
  // this user's with SO_REUSEPORT) refuses it, instead of the two sharing the calls.
  error_code ec;
  tcp::endpoint where(asio::ip::address_v4::loopback(), port);
  {
    tcp::acceptor probe(loops.front()->io);
    if (probe.open(where.protocol(), ec); ec) return make_error(Errc::io, start_error(port, ec));
    if (probe.set_option(tcp::acceptor::reuse_address(true), ec); ec) return make_error(Errc::io, start_error(port, ec));
    if (probe.bind(where, ec); ec) return make_error(Errc::io, start_error(port, ec));
    where = probe.local_endpoint(ec);
    if (ec) return make_error(Errc::io, start_error(port, ec));
  }
  for (auto& loop : loops)
    if (ec = listen_on(loop->acceptor, where); ec) return make_error(Errc::io, start_error(port, ec));
  server->port_ = where.port();
  server->slots_->running = count;
  for (auto& loop : loops) {
    Loop* l = loop.get();
    asio::co_spawn(l->io, [l]() { return l->serve(); }, ::molvek::util::report_detached);
    asio::co_spawn(l->io, [l]() { return l->promote_stale_heads(); }, ::molvek::util::report_detached);
    // Detached: the thread keeps its loop alive and releases it as its last act.
    util::start_thread([loop, slots = server->slots_] {
      struct Ended {
        Slots& slots;
        ~Ended() { slots.loop_ended(); }
      } ended{*slots};
      loop->io.run();
    }).detach();
  }
  server->loops_ = std::move(loops);
  return server;
}

void MockServer::stop() {
  std::lock_guard lock(control_);
  if (loops_.empty()) return;
  slots_->stopped = true;
  // Every listener closes at once; the port is free when each loop has closed its own.
  std::vector<std::future<std::vector<StampedHit>>> parts;
  for (const auto& loop : loops_)
    parts.push_back(asio::post(loop->io, asio::use_future([l = loop.get()] { return l->close(); })));
  std::vector<std::vector<StampedHit>> logs;
  for (auto& part : parts) logs.push_back(part.get());
  final_hits_ = merge_hits(std::move(logs));
  loops_.clear();  // each loop's thread releases it after its last connection
}

bool MockServer::wait_ended(std::chrono::milliseconds bound) const {
  std::unique_lock lock(slots_->mutex);
  return slots_->ended.wait_for(lock, bound, [this] { return slots_->running == 0; });
}

std::string MockServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool MockServer::select(const std::string& key, const std::string& example_id) {
  for (const auto& route : shared_->routes) {
    if (route.key != key) continue;
    for (const auto& e : route.exampleRecords)
      if (e.id == example_id) {
        shared_->selection.set(key, example_id);
        return true;
      }
  }
  return false;
}

std::vector<MockRoute> MockServer::routes_snapshot() const {
  std::vector<MockRoute> routes = shared_->routes;
  for (auto& r : routes)
    if (auto chosen = shared_->selection.get(r.key)) r.selected = *chosen;
  return routes;
}

std::vector<std::size_t> MockServer::open_connections() const {
  std::lock_guard lock(control_);
  std::vector<std::size_t> open;
  for (const auto& loop : loops_) open.push_back(loop->open.load(std::memory_order_relaxed));
  return open;
}

std::vector<MockHit> MockServer::hits_snapshot() const {
  std::lock_guard lock(control_);  // the loops run until this is done
  if (loops_.empty()) return final_hits_;
  std::vector<std::future<std::vector<StampedHit>>> parts;
  for (const auto& loop : loops_)
    parts.push_back(asio::post(loop->io, asio::use_future([l = loop.get()] { return l->hits.stamped(); })));
  std::vector<std::vector<StampedHit>> logs;
  for (auto& part : parts) logs.push_back(part.get());
  return merge_hits(std::move(logs));
}

nlohmann::ordered_json status_json(const MockServer* server) {
  using J = nlohmann::ordered_json;
  J status{{"running", server != nullptr}, {"url", server ? J(server->url()) : J(nullptr)}};
  J routes = J::array(), hits = J::array();
  if (server) {
    for (const auto& r : server->routes_snapshot()) {
      J examples = J::array();
      for (const auto& e : r.examples) examples.push_back(J{{"id", e.id}, {"name", e.name}, {"status", e.status}});
      routes.push_back(J{{"method", r.method}, {"path", r.path}, {"name", r.name}, {"key", r.key},
                         {"examples", std::move(examples)}, {"selected", opt(r.selected)}});
    }
    for (const auto& h : server->hits_snapshot()) {
      J hit{{"at", h.at}, {"method", h.method}, {"path", h.path}, {"status", h.status},
            {"matched", opt(h.matched)}, {"example", opt(h.example)}};
      if (h.note) hit["note"] = *h.note;
      hits.push_back(std::move(hit));
    }
  }
  status["routes"] = std::move(routes);
  status["hits"] = std::move(hits);
  return status;
}

}  // namespace molvek::mock
