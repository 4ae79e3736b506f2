// The sessions the server issued, the least recently used forgotten first.
#include "app/mcp/session_table.hpp"

#include "core/util/utf8.hpp"

namespace molvek_lib::mcp {

// Keeps a bounded least-recently-used table: a hash map finds a session by id, a list holds the
// order of use, and each entry stores its list position so that moving or removing it needs no
// search. Adding an id already held replaces it; entries are then dropped from the back until both
// limits are met, and their ids are returned so the caller can clear what it keeps for them. Ended
// ids sit in a separate first-in, first-out record. Each method here except forget takes the one
// mutex.
std::vector<std::string> SessionTable::add(const std::string& id, const std::string& client, bool batchless) {
  std::lock_guard lock(mutex_);
  if (auto it = held_.find(id); it != held_.end()) forget(it);
  Entry entry{client.substr(0, molvek::util::utf8_prefix_length(client, kClientNameLimit)), batchless, {}};
  recent_.push_front(id);
  entry.place = recent_.begin();
  bytes_ += cost(id, entry);
  held_.emplace(id, std::move(entry));
  std::vector<std::string> forgotten;
  // The newest session stays even when it alone exceeds the byte limit, so an add never forgets
  // its own id.
  while (held_.size() > 1 && (held_.size() > limits_.count || bytes_ > limits_.bytes)) {
    forgotten.push_back(recent_.back());
    forget(held_.find(recent_.back()));
  }
  return forgotten;
}

// Caller holds mutex_. The map entry goes last, since the cost and the list position are read from
// it.
void SessionTable::forget(std::unordered_map<std::string, Entry>::iterator it) {
  bytes_ -= cost(it->first, it->second);
  recent_.erase(it->second.place);
  held_.erase(it);
}

bool SessionTable::use(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(id);
  if (it == held_.end()) return false;
  recent_.splice(recent_.begin(), recent_, it->second.place);
  return true;
}

bool SessionTable::holds(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return held_.count(id) != 0;
}

std::optional<std::string> SessionTable::client(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(id);
  if (it == held_.end()) return std::nullopt;
  return it->second.client;
}

bool SessionTable::batchless(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(id);
  return it != held_.end() && it->second.batchless;
}

bool SessionTable::end(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(id);
  if (it == held_.end()) return false;
  forget(it);
  // Queued only on first insertion, so the queue and the set keep holding the same ids.
  if (ended_.insert(id).second) endedOrder_.push_back(id);
  while (endedOrder_.size() > limits_.count) {
    ended_.erase(endedOrder_.front());
    endedOrder_.pop_front();
  }
  return true;
}

bool SessionTable::ended(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ended_.count(id) != 0;
}

void SessionTable::clear() {
  std::lock_guard lock(mutex_);
  held_.clear();
  recent_.clear();
  bytes_ = 0;
}

std::size_t SessionTable::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::size_t SessionTable::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace molvek_lib::mcp
