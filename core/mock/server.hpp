#pragma once
// The mock server: a listener on 127.0.0.1, its accept loop, one task per connection, and the
// status every mock command answers.
//
//   start ─▶ bind 127.0.0.1:port ─▶ accept loop (on its strand)
//                                     │ waits for a free slot (at most `connections` at once)
//                                     └─▶ handle_request task per connection ─▶ HitLog, Selection
//
// Limits beyond a plain reading of HTTP: the head is read in reads of at most 4096 bytes, each
// within `readTimeout`; the whole head within `headTime` of the accept; the whole request (head
// and body) within `requestTime`; a body is drained up to `bodyBytes`. A client over any of them
// is cut off without an answer.
//
// Slow clients (slowloris): a head still unfinished `headGrace` after its accept is "stale". A
// connection is registered among the pending heads only when its head is not there whole at its
// first read, so a call that arrives at once takes no lock for it. A
// client (peer address) keeps at most `perClient` stale heads: each new connection of that
// client closes its oldest stale heads beyond that. When every slot is taken, the oldest stale
// head of any client is closed to make room, so trickling clients cannot keep a normal call
// waiting in the listen queue. A client whose heads arrive at once (a load test of 1000 users on
// the same address) is never cut: its heads are never stale.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "core/mock/answer.hpp"
#include "core/mock/routes.hpp"
#include "core/util/result.hpp"

namespace molvek::mock {

namespace asio = boost::asio;

struct ServerLimits {
  std::size_t headBytes = 65536;  // before the CRLF CRLF
  std::chrono::milliseconds readTimeout{10000};
  std::chrono::milliseconds headTime{10000};
  std::chrono::milliseconds requestTime{30000};
  std::chrono::milliseconds writeTimeout{30000};
  std::uint64_t bodyBytes = 8u << 20;
  std::size_t connections = 256;
  std::chrono::milliseconds headGrace{1000};
  std::size_t perClient = 16;  // stale heads kept per peer address
};

/// The connections still reading their head, oldest first, so slow ones can be shed. Any
/// thread; a cut runs on the connection's own strand.
class PendingHeads {
 public:
  using Clock = std::chrono::steady_clock;
  /// Registers a connection reading its head since `since` (its accept); `cut` ends it (called
  /// at most once, any thread).
  std::uint64_t add(asio::ip::address peer, Clock::time_point since, std::function<void()> cut);
  /// Whether any head is registered; without the lock, so a call whose head came whole never
  /// takes it.
  bool empty() const { return count_.load(std::memory_order_relaxed) == 0; }
  /// The head is complete, or the connection ended.
  void remove(std::uint64_t id);
  /// Cuts the oldest heads of `peer` older than `stale` until at most `keep` such remain.
  void shed_client(const asio::ip::address& peer, Clock::time_point stale, std::size_t keep);
  /// Cuts the oldest head of any peer older than `stale`; false when there is none.
  bool shed_oldest(Clock::time_point stale);

 private:
  struct Entry {
    std::uint64_t id;
    asio::ip::address peer;
    Clock::time_point since;
    std::function<void()> cut;
  };
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::list<Entry> entries_;  // in the order of their accept
  std::atomic<std::size_t> count_{0};  // entries_.size(), changed under mutex_
};

/// What one connection task shares with the server: the routes read-only, the two logs locked.
struct ServerShared {
  std::vector<MockRoute> routes;
  HitLog hits;
  Selection selection;
  ServerLimits limits;
  PendingHeads heads;
};

/// Serves one connection: reads one request with Boost.Beast's parser, answers it, records the
/// hit and closes. Never throws; faults of the peer end the connection.
asio::awaitable<void> handle_request(asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared);

class MockServer {
 public:
  /// Binds 127.0.0.1:`port` (0: the system picks) and starts accepting on `ex`. Failure:
  /// "could not start the mock server on port {port}: {system text}". Any thread.
  static Result<std::shared_ptr<MockServer>> start(asio::any_io_executor ex, std::uint16_t port,
                                                   std::vector<MockRoute> routes, ServerLimits limits = {});
  ~MockServer();

  /// Closes the listener (the port is free when this completes); calls in progress finish.
  asio::awaitable<void> stop();

  /// "http://127.0.0.1:{port}".
  std::string url() const;
  std::uint16_t port() const { return port_; }

  /// Sets the example served by default for the route `key`; false when no route with that key
  /// has the example. Any thread.
  bool select(const std::string& key, const std::string& example_id);
  /// The routes with `selected` taken from the selection; the hit log, oldest first.
  std::vector<MockRoute> routes_snapshot() const;
  std::vector<MockHit> hits_snapshot() const;

  MockServer(asio::any_io_executor ex, std::shared_ptr<ServerShared> shared);

 private:
  using Slots = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  asio::awaitable<void> serve();
  /// Sheds the peer's stale heads and starts the connection's task on its own strand.
  void start_connection(asio::ip::tcp::socket socket, const std::shared_ptr<Slots>& slots);
  asio::awaitable<void> shed_while_full();

  asio::any_io_executor ex_;
  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<ServerShared> shared_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> full_{false};  // the accept loop waits for a slot
};

/// The MockStatus of `server` (nullptr: {"running": false, "url": null, "routes": [], "hits": []}).
nlohmann::ordered_json status_json(const MockServer* server);

}  // namespace molvek::mock
