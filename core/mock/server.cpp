#include "core/mock/server.hpp"
#include "core/util/task_hooks.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace molvek::mock {

using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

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
  for (auto& cut : cuts) cut();  // outside the lock: a cut posts to another strand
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

MockServer::MockServer(asio::any_io_executor ex, std::shared_ptr<ServerShared> shared)
    : ex_(ex), strand_(asio::make_strand(ex)), acceptor_(strand_), shared_(std::move(shared)) {}

MockServer::~MockServer() = default;

Result<std::shared_ptr<MockServer>> MockServer::start(asio::any_io_executor ex, std::uint16_t port,
                                                      std::vector<MockRoute> routes, ServerLimits limits) {
  auto shared = std::make_shared<ServerShared>();
  shared->routes = std::move(routes);
  shared->limits = limits;
  auto server = std::make_shared<MockServer>(ex, shared);
  error_code ec;
  const tcp::endpoint where(asio::ip::address_v4::loopback(), port);
  tcp::acceptor& a = server->acceptor_;
  if (a.open(where.protocol(), ec); ec) return make_error(Errc::io, start_error(port, ec));
  if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) return make_error(Errc::io, start_error(port, ec));
  if (a.bind(where, ec); ec) return make_error(Errc::io, start_error(port, ec));
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return make_error(Errc::io, start_error(port, ec));
  // serve() takes waiting connections with plain accepts, which must never block.
  if (a.non_blocking(true, ec); ec) return make_error(Errc::io, start_error(port, ec));
  const tcp::endpoint bound = a.local_endpoint(ec);
  if (ec) return make_error(Errc::io, start_error(port, ec));
  server->port_ = bound.port();
  // The loop holds the server alive until stop() closes the listener.
  asio::co_spawn(server->strand_, [server]() { return server->serve(); }, ::molvek::util::report_detached);
  asio::co_spawn(server->strand_, [server]() { return server->shed_while_full(); }, ::molvek::util::report_detached);
  return server;
}

asio::awaitable<void> MockServer::serve() {
  // A slot per connection in progress: the loop waits for one before accepting, so a burst
  // waits in the listen queue instead of using up file descriptors.
  // Connections still running after the loop ends release their slots on it: shared.
  auto slots = std::make_shared<Slots>(ex_, shared_->limits.connections);
  error_code ec;
  while (!stopped_) {
    if (!slots->try_send(error_code{})) {
      full_ = true;  // shed_while_full makes room when a stale head holds a slot
      co_await slots->async_send(error_code{}, asio::redirect_error(asio::use_awaitable, ec));
      full_ = false;
    }
    // Each connection gets a strand of its own for its whole life: Beast's time-out closes the
    // socket from a timer handler, and without one strand that close raced the read's completion
    // and the stream's destructor on other pool threads (a crash in the reactor).
    tcp::socket socket =
        co_await acceptor_.async_accept(asio::make_strand(ex_), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      slots->try_receive([](error_code) {});
      if (stopped_ || !acceptor_.is_open()) break;
      // Accepting fails again and again when descriptors run out; a short pause keeps the
      // loop from spinning on a core while it waits for connections to end.
      asio::steady_timer pause(strand_, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    start_connection(std::move(socket), slots);
    // Connections already waiting in the listen queue are taken without a wait each: an
    // asynchronous accept per connection cost a trip through the pool and a wake-up of one of
    // its threads.
    while (!stopped_ && slots->try_send(error_code{})) {
      tcp::socket more = acceptor_.accept(asio::make_strand(ex_), ec);
      if (ec) {
        slots->try_receive([](error_code) {});
        break;  // none waiting (or a failure the asynchronous accept reports again)
      }
      start_connection(std::move(more), slots);
    }
  }
}

void MockServer::start_connection(tcp::socket socket, const std::shared_ptr<Slots>& slots) {
  error_code ec;
  // A client that trickles many heads at once loses its oldest stale ones first.
  if (shared_->heads.empty()) {
    // Nothing to shed, and no lock to take.
  } else if (const auto peer = socket.remote_endpoint(ec); !ec)
    shared_->heads.shed_client(peer.address(), PendingHeads::Clock::now() - shared_->limits.headGrace,
                               shared_->limits.perClient);
  const auto connection_strand = socket.get_executor();
  asio::co_spawn(
      connection_strand,
      [shared = shared_, s = std::move(socket), slots]() mutable -> asio::awaitable<void> {
        try {
          co_await handle_request(std::move(s), shared);
        } catch (...) {
          // A failure of one connection is never reported anywhere.
        }
        slots->try_receive([](error_code) {});
      },
      ::molvek::util::report_detached);
}

asio::awaitable<void> MockServer::shed_while_full() {
  // Looks a few times per grace period; a full server frees a slot at most that much after
  // its oldest head went stale.
  asio::steady_timer tick(strand_);
  error_code ec;
  while (!stopped_) {
    tick.expires_after(std::max(shared_->limits.headGrace / 4, std::chrono::milliseconds(10)));
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (full_) shared_->heads.shed_oldest(PendingHeads::Clock::now() - shared_->limits.headGrace);
  }
}

asio::awaitable<void> MockServer::stop() {
  stopped_ = true;
  co_await asio::co_spawn(
      strand_,
      [this]() -> asio::awaitable<void> {
        error_code ec;
        acceptor_.close(ec);
        co_return;
      },
      asio::use_awaitable);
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

std::vector<MockHit> MockServer::hits_snapshot() const { return shared_->hits.snapshot(); }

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
