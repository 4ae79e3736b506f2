#pragma once
// The answers being written to the connections of one server start: what they hold against a
// budget across connections, and when each connection's peer last took some of its answer.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "app/mcp/mcp.hpp"

namespace molvek_lib::mcp::server {

class Outbox {
 public:
  /// A writer to end: its connection, and the answer it was writing when it was picked.
  struct Stalled {
    std::uint64_t connection = 0;
    std::uint64_t answer = 0;
  };

  /// Connection `id` starts writing an answer of `bytes`; its number, for stalled() and end().
  /// Any thread.
  std::uint64_t begin(std::uint64_t id, std::size_t bytes, Clock::time_point now);
  /// The peer took some of the answer.
  void took(std::uint64_t id, Clock::time_point now);
  /// The answer is written, or its connection failed.
  void end(std::uint64_t id);
  /// While the answers hold more than the budget: the writers whose peers took nothing for
  /// `grace`, the longest stalled first, as many as bring them back within it (none picked
  /// earlier and still ending counts again). Any thread.
  std::vector<Stalled> stalled(Clock::time_point now, std::chrono::milliseconds grace, std::size_t budget);
  /// The bytes of the answers being written.
  std::size_t held() const;

 private:
  struct Writing {
    std::uint64_t answer = 0;
    std::size_t bytes = 0;
    Clock::time_point tookAt;  // begun, or the peer last took some
    bool ending = false;       // picked by stalled(): its connection is being ended
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Writing> writing_;  // by connection
  std::size_t held_ = 0;
  std::size_t ending_ = 0;  // bytes of the writers picked and not ended yet
  std::uint64_t next_ = 0;
};

}  // namespace molvek_lib::mcp::server
