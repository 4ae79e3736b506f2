#pragma once
// One deadline over every step of a connect (look-up, TCP, TLS, the opening exchange), for the
// senders that drive their own sockets on a strand (WebSocket, gRPC).
//
//   ConnectDeadline d(strand, at, close_socket) ─ step ─ if (d.expired()) fail ─ step ─ ...
//        └ at `at`, on the strand: cancels d.resolver(), runs close_socket, expired() = true
//
// The handler runs on the strand between the steps, so after it a step resumes with an error
// (its socket was closed) or without one (it had finished): every step asks expired() first.

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace molvek::transport {

class ConnectDeadline {
 public:
  /// Arms the deadline on `strand` (the connection's), due at `at`. `on_expiry` closes what the
  /// step under way waits on; it runs at most once, on the strand, and never after this object
  /// is gone or disarmed. Strand only.
  ConnectDeadline(const boost::asio::any_io_executor& strand, std::chrono::steady_clock::time_point at,
                  std::function<void()> on_expiry)
      : shared_(std::make_shared<Shared>(Shared{boost::asio::ip::tcp::resolver(strand), std::move(on_expiry)})),
        timer_(strand) {
    timer_.expires_at(at);
    // The handler may still be queued when the connect's frame has ended: it holds the state.
    timer_.async_wait([shared = shared_](const boost::system::error_code& ec) {
      if (ec || shared->done) return;
      shared->expired = true;
      shared->resolver.cancel();
      if (shared->onExpiry) shared->onExpiry();
    });
  }
  ~ConnectDeadline() { disarm(); }
  ConnectDeadline(const ConnectDeadline&) = delete;
  ConnectDeadline& operator=(const ConnectDeadline&) = delete;

  /// The look-up to use for the connect: the deadline cancels it.
  boost::asio::ip::tcp::resolver& resolver() { return shared_->resolver; }
  /// Whether the deadline passed (its handler ran).
  bool expired() const { return shared_->expired; }
  /// The connect is done: the deadline no longer fires. Strand only.
  void disarm() {
    shared_->done = true;
    timer_.cancel();
  }

 private:
  struct Shared {
    boost::asio::ip::tcp::resolver resolver;
    std::function<void()> onExpiry;
    bool expired = false;
    bool done = false;
  };
  std::shared_ptr<Shared> shared_;
  boost::asio::steady_timer timer_;
};

}  // namespace molvek::transport
