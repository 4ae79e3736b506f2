// Which connections a server start keeps, and which idle strangers make room.
#include "app/mcp/admission.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <utility>

#include "app/mcp/server.hpp"

namespace molvek_lib::mcp::server {

namespace {

// Bytes the peer sent that nobody has read yet (a socket's FIONREAD); none without a socket.
bool unread_bytes(int fd) {
  int n = 0;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

Clock::time_point Admission::silent_from(const Open& o, Clock::time_point now, std::chrono::milliseconds grace) {
  const Clock::time_point after_grace = o.heardAt + grace;
  // Its head is there, waiting for a session a loaded machine has not run yet: not silent, for a
  // bound, so that a peer cannot keep its place with bytes it never lets be read.
  if (now < o.heardAt + kStrangerGrace && unread_bytes(o.fd)) return std::max(after_grace, o.heardAt + kStrangerGrace);
  return after_grace;
}

bool Admission::silent(const Open& o, Clock::time_point now, std::chrono::milliseconds grace) {
  return now - o.heardAt >= grace && now >= silent_from(o, now, grace);
}

std::deque<std::uint64_t>::iterator Admission::idle_stranger(Clock::time_point now, std::chrono::milliseconds grace) {
  return std::find_if(strangers_.begin(), strangers_.end(), [&](std::uint64_t id) {
    auto it = open_.find(id);
    return it != open_.end() && !it->second.busy && silent(it->second, now, grace);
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

bool Admission::reserve_open() const {
  return tcp_ < kConnectionLimit + kHeadReserve && strangers_.size() < kHeadReserve;
}

Admission::Decision Admission::admit(std::uint64_t id, bool tcp, Clock::time_point now, int fd) {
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
  // The place room_at found: its stranger goes, silent now or not (the look promised it).
  if (const auto promised = std::exchange(promised_, std::nullopt); promised && tcp_ >= kConnectionLimit) {
    if (auto it = std::find(strangers_.begin(), strangers_.end(), *promised); it != strangers_.end()) evict_stranger(it, decision);
  }
  while (tcp_ >= kConnectionLimit || strangers_.size() >= kTokenlessLimit) {
    // At the cap the new connection needs a place now; below it, only the strangers' count is
    // bounded, and a client's burst that a busy machine has not heard yet keeps its places.
    auto idle = idle_stranger(now, tcp_ >= kConnectionLimit ? kSilentGrace : kStrangerGrace);
    if (idle == strangers_.end()) break;
    evict_stranger(idle, decision);
  }
  // Every stranger had less than its grace: a newcomer is not accepted until one has had it
  // (room_at), so it is refused here only when the caps changed since, or when every place is
  // held by connections that showed the token and the reserve is full.
  if (tcp_ >= kConnectionLimit && !reserve_open()) return decision;
  ++tcp_;
  open_.emplace(id, Open{Place::tcp, now, false, true, fd});
  strangers_.push_back(id);
  decision.verdict = Verdict::admitted;
  return decision;
}

std::optional<Clock::time_point> Admission::room_at(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  promised_.reset();
  if (stopped_ || tcp_ < kConnectionLimit || reserve_open() || strangers_.empty()) return std::nullopt;
  // The first stranger that may go; one whose head waits unread goes no sooner than its bound,
  // but may be read meanwhile, so the listener looks again soon.
  Clock::time_point first = Clock::time_point::max();
  for (std::uint64_t id : strangers_) {
    auto it = open_.find(id);
    if (it == open_.end()) continue;
    const Clock::time_point from = silent_from(it->second, now, kSilentGrace);
    if (from <= now) {
      promised_ = id;
      return std::nullopt;
    }
    first = std::min(first, from > it->second.heardAt + kSilentGrace ? now + kUnreadLookAgain : from);
    if (from == it->second.heardAt + kSilentGrace) break;  // the strangers after it are younger
  }
  return first == Clock::time_point::max() ? std::nullopt : std::optional(first);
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

std::vector<std::uint64_t> Admission::token_shown(std::uint64_t id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end() || !it->second.stranger) return {};
  it->second.stranger = false;
  it->second.busy = true;  // with the request whose head showed it
  std::erase(strangers_, id);
  Decision decision;
  // Shown in a reserve place: one that showed the token and has been idle a moment gives its
  // place up for it (an agent's pooled connection, for the same agent or another that showed it).
  if (it->second.place == Place::tcp && tcp_ > kConnectionLimit) evict_idlest(Place::tcp, now, decision);
  return decision.evicted;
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
