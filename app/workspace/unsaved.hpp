#pragma once
// The workspace the page handed over that the disk does not hold whole: what a page loaded again
// (after its web process ended) is offered back, since the page that made it is gone.

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

namespace molvek_lib::workspace {

/// The last workspace whose save did not reach the disk whole (a collection folder or
/// "workspace.json" refused it). Any thread.
class UnsavedWorkspace {
 public:
  /// After a save of WORKSPACE: kept when the save did not reach the disk whole, else let go.
  void saved(const nlohmann::ordered_json& workspace, bool whole);
  /// The workspace kept, or null.
  std::shared_ptr<const nlohmann::ordered_json> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const nlohmann::ordered_json> value_;
};

}  // namespace molvek_lib::workspace
