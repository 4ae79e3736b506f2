// Which connections a server start keeps, and which idle strangers make room.
#include "app/mcp/admission.hpp"

#include <algorithm>

#include "app/mcp/server.hpp"

namespace molvek_lib::mcp::server {

std::deque<std::uint64_t>::iterator Admission::idle_stranger(Clock::time_point now, std::chrono::milliseconds grace) {
  return std::find_if(strangers_.begin(), strangers_.end(), [&](std::uint64_t id) {
    auto it = open_.find(id);
    return it != open_.end() && !it->second.busy && now - it->second.heardAt >= grace;
  });
}

void Admission::evict_stranger(std::deque<std::uint64_t>::iterator stranger, Decision& decision) {
  open_[*stranger].place = Place::freed;
  --tcp_;
  decision.evicted.push_back(*stranger);
  strangers_.erase(stranger);
}

bool Admission::evict_idlest(Place place, Clock::time_point now, Decision& decision) {
  auto idlest = open_.end();
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    const Open& o = it->second;
    if (o.place != place || o.busy || now - o.heardAt < kSilentGrace) continue;
    if (idlest == open_.end() || o.heardAt < idlest->second.heardAt) idlest = it;
  }
  if (idlest == open_.end()) return false;
  idlest->second.place = Place::freed;
  --(place == Place::tcp ? tcp_ : bridge_);
  decision.evicted.push_back(idlest->first);
  std::erase(strangers_, idlest->first);
  return true;
}

Admission::Decision Admission::admit(std::uint64_t id, bool tcp, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Decision decision;
  if (stopped_) {
    decision.verdict = Verdict::stopped;
    return decision;
  }
  if (!tcp) {
    if (bridge_ >= kBridgeConnectionLimit && !evict_idlest(Place::bridge, now, decision)) return decision;
    ++bridge_;
    open_.emplace(id, Open{Place::bridge, now, false, false});
    decision.verdict = Verdict::admitted;
    return decision;
  }
  while (tcp_ >= kConnectionLimit || strangers_.size() >= kTokenlessLimit) {
    // At the cap the new connection needs a place now; below it, only the strangers' count is
    // bounded, and a client's burst that a busy machine has not heard yet keeps its places.
    auto idle = idle_stranger(now, tcp_ >= kConnectionLimit ? kSilentGrace : kStrangerGrace);
    if (idle == strangers_.end()) break;
    evict_stranger(idle, decision);
  }
  if (tcp_ >= kConnectionLimit && !evict_idlest(Place::tcp, now, decision)) {
    // Every place is held by strangers heard of a moment ago, or by busy agents: the oldest
    // stranger gives its place up however young. A process that reopens what it is made to close
    // would otherwise always hold the places with young strangers, and no agent's head, with its
    // token, would ever be read.
    if (strangers_.empty()) return decision;
    evict_stranger(strangers_.begin(), decision);
  }
  ++tcp_;
  open_.emplace(id, Open{Place::tcp, now});
  strangers_.push_back(id);
  decision.verdict = Verdict::admitted;
  return decision;
}

bool Admission::heard(std::uint64_t id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end() || it->second.place == Place::freed) return false;
  it->second.heardAt = now;
  it->second.busy = !it->second.stranger;
  return true;
}

void Admission::answered(std::uint64_t id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (auto it = open_.find(id); it != open_.end()) {
    it->second.heardAt = now;
    it->second.busy = false;
  }
}

void Admission::token_shown(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (auto it = open_.find(id); it != open_.end()) it->second.stranger = false;
  std::erase(strangers_, id);
}

bool Admission::evicted(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  return it != open_.end() && it->second.place == Place::freed;
}

void Admission::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  if (it->second.place == Place::tcp) --tcp_;
  else if (it->second.place == Place::bridge) --bridge_;
  open_.erase(it);
  std::erase(strangers_, id);
}

void Admission::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

}  // namespace molvek_lib::mcp::server
