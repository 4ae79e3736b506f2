// The tools/call being answered, counted per session, and how to cancel them.
#include "app/mcp/call_table.hpp"

namespace molvek_lib::mcp {

bool CallTable::enter(const std::string& session, std::size_t limit) {
  std::lock_guard lock(mutex_);
  // Indexing creates a zero count for a session seen for the first time, so its first call goes
  // through the same comparison as later ones.
  auto& n = inFlight_[session];
  if (n >= limit) return false;
  ++n;
  return true;
}

void CallTable::leave(const std::string& session) {
  std::lock_guard lock(mutex_);
  auto it = inFlight_.find(session);
  // The entry goes when its last call ends, so idle sessions take no room in the map.
  if (it != inFlight_.end() && --it->second == 0) inFlight_.erase(it);
}

CallTable::Listed CallTable::listen(const std::string& key, Cancel cancel) {
  std::lock_guard lock(mutex_);
  return cancellable_.emplace(key, std::move(cancel));
}

void CallTable::forget(Listed listed) {
  std::lock_guard lock(mutex_);
  // Erasing by iterator removes this one listing; another call listed under an equal key stays.
  cancellable_.erase(listed);
}

std::vector<CallTable::Cancel> CallTable::cancels(const std::string& key) const {
  std::lock_guard lock(mutex_);
  std::vector<Cancel> out;
  auto [from, to] = cancellable_.equal_range(key);
  // The callbacks are copied out under the lock and run by the caller after it is released, since
  // the mutex is not recursive and forget() takes it too.
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

}  // namespace molvek_lib::mcp
