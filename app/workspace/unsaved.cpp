#include "app/workspace/unsaved.hpp"

namespace molvek_lib::workspace {

void UnsavedWorkspace::saved(const nlohmann::ordered_json& workspace, bool whole) {
  // The copy only when a save failed: a save that reached the disk keeps nothing twice.
  auto kept = whole ? nullptr : std::make_shared<const nlohmann::ordered_json>(workspace);
  std::lock_guard lock(mutex_);
  value_ = std::move(kept);
}

std::shared_ptr<const nlohmann::ordered_json> UnsavedWorkspace::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

}  // namespace molvek_lib::workspace
