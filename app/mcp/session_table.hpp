#pragma once
// The sessions the server issued: which client each belongs to and whether its protocol takes
// batches, bounded by count and by the memory they hold, the least recently used forgotten first;
// and the ids ended with DELETE, remembered so that later requests are told so. A lock of its own,
// taken under the Mcp mutex when need be and never the other way round.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace molvek_lib::mcp {

inline constexpr std::size_t kSessionLimit = 1000;  // sessions held, the least recently used forgotten
/// The bytes the sessions held may take (ids and client names, with what keeping each costs):
/// room for kSessionLimit sessions of clients with names of a usual length, fewer of long ones.
inline constexpr std::size_t kSessionBytes = 512 * 1024;
/// A client's name is kept to this many bytes, cut where no character is cut.
inline constexpr std::size_t kClientNameLimit = 1024;

class SessionTable {
 public:
  struct Limits {
    std::size_t count = kSessionLimit;
    std::size_t bytes = kSessionBytes;
  };
  SessionTable() = default;
  explicit SessionTable(Limits limits) : limits_(limits) {}
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  /// Holds session `id` of `client` as the most recently used (its name cut to
  /// kClientNameLimit); the sessions forgotten to keep within the limits.
  std::vector<std::string> add(const std::string& id, const std::string& client, bool batchless = false);
  /// Whether `id` names a session held; one that does counts as used now.
  bool use(const std::string& id);
  /// Whether `id` names a session held, leaving its place in the order alone.
  bool holds(const std::string& id) const;
  /// The client of a session held, if it is.
  std::optional<std::string> client(const std::string& id) const;
  /// Whether `id` names a session held of a protocol without batches.
  bool batchless(const std::string& id) const;
  /// Ends a session held, remembering its id as ended; false when none was held.
  bool end(const std::string& id);
  /// Whether `id` was ended with end().
  bool ended(const std::string& id) const;
  /// Forgets every session (not the ended ids).
  void clear();
  std::size_t size() const;
  /// The bytes the sessions held are counted as.
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string client;
    bool batchless = false;
    std::list<std::string>::iterator place;  // in recent_
  };
  static std::size_t cost(const std::string& id, const Entry& entry) { return 2 * id.size() + entry.client.size() + 128; }
  void forget(std::unordered_map<std::string, Entry>::iterator it);

  Limits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> held_;
  std::list<std::string> recent_;  // most recently used first
  std::size_t bytes_ = 0;
  std::set<std::string> ended_;
  std::deque<std::string> endedOrder_;
};

}  // namespace molvek_lib::mcp
