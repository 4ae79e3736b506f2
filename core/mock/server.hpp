#pragma once
// The mock server: a listener on 127.0.0.1, its accept loop, one task per connection, and the
// status every mock command answers.
//
//   start ─▶ bind 127.0.0.1:port ─▶ accept loop (on its strand)
//                                     │ waits for a free slot (at most `connections` at once)
//                                     └─▶ handle_request task per connection ─▶ HitLog, Selection
//
// Limits beyond a plain reading of HTTP: the head is read in reads of at most 4096 bytes, each
// within `readTimeout`; the whole request (head and body) within `requestTime`; a body is
// drained up to `bodyBytes`. A client over any of them is cut off without an answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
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
  std::chrono::milliseconds requestTime{30000};
  std::chrono::milliseconds writeTimeout{30000};
  std::uint64_t bodyBytes = 8u << 20;
  std::size_t connections = 256;
};

/// What one connection task shares with the server: the routes read-only, the two logs locked.
struct ServerShared {
  std::vector<MockRoute> routes;
  HitLog hits;
  Selection selection;
  ServerLimits limits;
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
  asio::awaitable<void> serve();

  asio::any_io_executor ex_;
  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<ServerShared> shared_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
};

/// The MockStatus of `server` (nullptr: {"running": false, "url": null, "routes": [], "hits": []}).
nlohmann::ordered_json status_json(const MockServer* server);

}  // namespace molvek::mock
