#pragma once
// The stand-in Messages API (tests/peers/ai/server.mjs) for the AI tests: one Node process for
// the binary, reached through ANTHROPIC_BASE_URL with a scenario as the first path segment.

#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/ai/ai.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek::test {

class FakeProvider {
 public:
  static FakeProvider& get() {
    static FakeProvider peer;
    return peer;
  }
  std::string base(const std::string& scenario) const {
    return "http://127.0.0.1:" + std::to_string(peer_.port("http")) + "/" + scenario;
  }
  /// Every request received so far, oldest first: {method, path, headers (raw pairs), body}.
  nlohmann::json received() const {
    return nlohmann::json::parse(plain_get("http://127.0.0.1:" + std::to_string(peer_.port("http")) + "/__received"));
  }

 private:
  FakeProvider() : peer_({"node", source_dir() + "/tests/peers/ai/server.mjs"}) {}
  ChildPeer peer_;
};

/// Points the AI call at `scenario` of the fake provider and clears ANTHROPIC_API_KEY.
inline void use_scenario(const std::string& scenario) {
  ::setenv("ANTHROPIC_BASE_URL", FakeProvider::get().base(scenario).c_str(), 1);
  ::unsetenv("ANTHROPIC_API_KEY");
}

/// Runs one ai::complete to its end on a small pool.
inline ai::AiResult<std::string> complete_now(ai::AiSettings settings, std::string system, std::string user,
                                             std::uint32_t tokens, ai::CompleteLimits limits = {}) {
  boost::asio::thread_pool pool(2);
  auto f = boost::asio::co_spawn(
      pool, ai::complete(pool.get_executor(), std::move(settings), std::move(system), std::move(user), tokens, limits),
      boost::asio::use_future);
  auto out = f.get();
  pool.join();
  return out;
}

}  // namespace molvek::test
