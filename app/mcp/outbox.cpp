// Which writers end when the answers being written hold too much.
#include "app/mcp/outbox.hpp"

#include <algorithm>

namespace molvek_lib::mcp::server {

// Keeps a ledger of the answers being written, one per connection, and picks the stalled writers
// to end when they exceed a budget. Under the mutex, held_ stays the sum of all entries and
// ending_ the sum of those already picked, so ending_ never exceeds held_.
std::uint64_t Outbox::begin(std::uint64_t id, std::size_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& w = writing_[id];
  // A replaced answer is swapped out in one step: from 500 to 200 bytes the unsigned difference
  // wraps, yet the sum still drops by 300.
  held_ += bytes - w.bytes;
  if (w.ending) ending_ -= w.bytes;
  w = Writing{++next_, bytes, now, false};
  return w.answer;
}

void Outbox::took(std::uint64_t id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (auto it = writing_.find(id); it != writing_.end()) it->second.tookAt = now;
}

void Outbox::end(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = writing_.find(id);
  if (it == writing_.end()) return;
  held_ -= it->second.bytes;
  if (it->second.ending) ending_ -= it->second.bytes;
  writing_.erase(it);
}

std::vector<Outbox::Stalled> Outbox::stalled(Clock::time_point now, std::chrono::milliseconds grace,
                                             std::size_t budget) {
  std::lock_guard lock(mutex_);
  std::vector<std::map<std::uint64_t, Writing>::iterator> candidates;
  for (auto it = writing_.begin(); it != writing_.end(); ++it) {
    if (!it->second.ending && now - it->second.tookAt >= grace) candidates.push_back(it);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a->second.tookAt < b->second.tookAt; });
  std::vector<Stalled> out;
  for (auto it : candidates) {
    // With 100 held, a budget of 60 and three stalled writers of 30, two are picked: 100, then 70,
    // then 40 stops the loop.
    if (held_ - ending_ <= budget) break;
    it->second.ending = true;
    ending_ += it->second.bytes;
    out.push_back({it->first, it->second.answer});
  }
  return out;
}

std::size_t Outbox::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace molvek_lib::mcp::server
