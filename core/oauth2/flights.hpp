#pragma once
// One grant per token key at a time: when many sends need the same token at once (a load test
// starts up to 1000), the first runs the grant and the others wait for its result instead of
// each asking the token endpoint.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/oauth2/token.hpp"

namespace molvek::oauth2 {

class GrantFlights {
 public:
  using Grant = std::function<boost::asio::awaitable<Result<Token>>()>;

  /// Runs `grant` for `key` unless a grant for that key is already running; then waits for that
  /// one instead. Every caller gets the result of the grant that ran. No lock is held while the
  /// grant runs; waiters resume on their own executors. Any thread.
  boost::asio::awaitable<Result<Token>> join(const std::string& key, Grant grant);

  /// Keys with a grant running right now (for tests and diagnostics).
  size_t running() const;

 private:
  // Each waiter gets the result through its own one-slot channel, so the leader never waits
  // and every waiter resumes on its own executor.
  using Mailbox = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Result<Token>>)>;
  struct Flight {
    std::vector<std::shared_ptr<Mailbox>> waiters;
  };
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace molvek::oauth2
