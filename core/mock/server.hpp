#pragma once
// The mock server: one event loop a core, each with its own listener on the same port
// (SO_REUSEPORT: the kernel spreads new connections over them), and the status every mock
// command answers.
//
//   start ─▶ bind 127.0.0.1:port ─▶ loop 1 … loop n, each a thread of its own:
//                                     its listener ─▶ handle_request per connection ─▶ its HitLog
//                                     (every loop: Selection, PendingHeads, connection slots)
//
// A connection lives on the loop that accepted it from accept to close; the loop's one thread
// is its strand. Stopping closes every listener at once; a call already under way still gets
// its answer (its delay too) and each loop's thread ends with its last connection. The loops
// own what they use, so nothing waits for them and none outlives what it touches. A call takes no lock and crosses no thread: the routes are read-only, the
// selection is read without a lock, each loop keeps its own hit log (merged when the panel
// reads) and the connection slots are one atomic count.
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
#include <boost/asio/ip/tcp.hpp>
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
  std::size_t loops = 0;       // event loops; 0: one a core of the affinity mask
};

/// The connections of every loop still reading their head once it is stale, oldest first, so
/// slow ones can be shed. Any thread; a cut runs on the connection's own loop.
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

/// The heads of one loop's connections that were not whole at their first read, in the order of
/// their accept. Only the loop's thread touches it, so a call takes no lock for its head: a head
/// enters the server's PendingHeads, where it can be shed, once `promote` finds it stale (the
/// loop calls it a few times per grace period while any head waits here).
class LoopHeads {
 public:
  using Clock = PendingHeads::Clock;
  struct Entry {
    asio::ip::address peer;
    Clock::time_point since;
    std::function<void()> cut;
    std::function<void()> stop;
    std::uint64_t shared = 0;  // its id among the PendingHeads once promoted
  };
  using Handle = std::list<Entry>::iterator;

  explicit LoopHeads(PendingHeads& shared) : shared_(shared) {}
  /// Adds a head read since `since` (its accept); `cut` ends it from any thread, `stop` on the
  /// loop's thread when the server stops (it ends the connection if no call is under way). Calls
  /// `on_first` when the list was empty.
  Handle add(asio::ip::address peer, Clock::time_point since, std::function<void()> cut, std::function<void()> stop);
  /// The head is complete, or the connection ended.
  void remove(Handle head);
  /// Enters the heads accepted at or before `stale` among the shared ones.
  void promote(Clock::time_point stale);
  bool empty() const { return entries_.empty(); }
  /// The server stopped: runs every head's `stop`; a connection waiting for its first byte from
  /// now on ends instead (`stopping`).
  void stop();
  bool stopping() const { return stopping_; }

  std::function<void()> on_first;

 private:
  PendingHeads& shared_;
  std::list<Entry> entries_;
  bool stopping_ = false;
};

/// What every connection shares with the server: the routes read-only, the selection read
/// without a lock, the stale heads of every loop.
struct ServerShared {
  std::vector<MockRoute> routes;
  Selection selection;
  ServerLimits limits;
  PendingHeads heads;
};

/// Serves one connection, the descriptor `fd` (owned; non-blocking, as accepted) from `peer`
/// (as its accept gave it): reads one request with
/// Boost.Beast's parser, answers it, records the hit in `hits` and closes; a head not whole at
/// the first read waits in `heads`. Both are its loop's own: it runs on the socket's loop, whose
/// thread alone touches them. Never throws; faults of the peer end the connection.
asio::awaitable<void> handle_request(int fd, asio::ip::address peer, std::shared_ptr<ServerShared> shared, HitLog& hits,
                                     LoopHeads& heads);

class MockServer {
 public:
  /// Binds 127.0.0.1:`port` (0: the system picks) and starts `limits.loops` event loops, each
  /// accepting on the port. Failure: "could not start the mock server on port {port}: {system
  /// text}". Any thread.
  static Result<std::shared_ptr<MockServer>> start(std::uint16_t port, std::vector<MockRoute> routes,
                                                   ServerLimits limits = {});
  /// Stops the server if `stop` was not called; never waits for a call under way.
  ~MockServer();

  /// Closes every loop's listener and every connection without a call under way; the port is
  /// free when this returns. A call under way finishes on its own (a delayed answer is still
  /// sent, its hit goes to a log nobody reads) and each loop's thread ends with its last
  /// connection; nothing waits for them. Any thread but the server's own loops.
  void stop();
  /// Waits until every loop's thread has ended after `stop`, at most `bound`; false when some
  /// still run. Any thread but the server's own loops.
  bool wait_ended(std::chrono::milliseconds bound) const;

  /// "http://127.0.0.1:{port}".
  std::string url() const;
  std::uint16_t port() const { return port_; }
  /// The number of event loops (and threads) serving the port.
  std::size_t loop_count() const { return loop_count_; }
  /// The connections each loop holds now, in loop order; empty once stopped. Any thread.
  std::vector<std::size_t> open_connections() const;

  /// Sets the example served by default for the route `key`; false when no route with that key
  /// has the example. Any thread.
  bool select(const std::string& key, const std::string& example_id);
  /// The routes with `selected` taken from the selection; the hit log of every loop, merged
  /// oldest first (each loop copies its own on its thread). Any thread but the server's loops.
  std::vector<MockRoute> routes_snapshot() const;
  std::vector<MockHit> hits_snapshot() const;

  struct Loop;
  explicit MockServer(std::shared_ptr<ServerShared> shared);

 private:
  struct Slots;
  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<Slots> slots_;
  std::vector<std::shared_ptr<Loop>> loops_;  // empty once stopped; each loop's thread owns it too
  std::size_t loop_count_ = 0;
  std::uint16_t port_ = 0;
  mutable std::mutex control_;  // stop and the hit log's copy; never taken by a call
  std::vector<MockHit> final_hits_;  // the log as it stood when the server stopped
};

/// The MockStatus of `server` (nullptr: {"running": false, "url": null, "routes": [], "hits": []}).
nlohmann::ordered_json status_json(const MockServer* server);

}  // namespace molvek::mock
