#pragma once
// The tools/call being answered: how many each session has at once, and how to end each one its
// agent may cancel. A lock of its own, never held while anything else is locked or called.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace molvek_lib::mcp {

class CallTable {
 public:
  using Cancel = std::function<void()>;
  using Listed = std::multimap<std::string, Cancel>::iterator;

  /// Counts a call of `session` ("" for none); false, counting nothing, when it has `limit`
  /// being answered already. Any thread.
  bool enter(const std::string& session, std::size_t limit);
  /// The call counted by enter() was answered. Any thread.
  void leave(const std::string& session);
  /// Lists how to end the call `key` at once, until forget(). Any thread.
  Listed listen(const std::string& key, Cancel cancel);
  void forget(Listed listed);
  /// How to end each call listed under `key`, to be run after this returns. Any thread.
  std::vector<Cancel> cancels(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> inFlight_;
  std::multimap<std::string, Cancel> cancellable_;
};

}  // namespace molvek_lib::mcp
