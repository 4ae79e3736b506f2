#pragma once
// Application state of the mock server: at most one running server.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/mock/server.hpp"

namespace molvek_lib::mock {

/// The running mock server. The four mock commands take `lock` for their whole body, across
/// the awaits of stopping a server, so they never interleave; connection tasks never take it.
struct Mocks {
  Mocks();

  /// Waits for the state; the guard releases it when destroyed. Any thread.
  class Guard {
   public:
    explicit Guard(Mocks& m) : m_(&m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    Mocks* m_;
  };
  boost::asio::awaitable<Guard> lock();

  std::shared_ptr<molvek::mock::MockServer> running;  // only under lock()

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> turn_;
};

}  // namespace molvek_lib::mock
