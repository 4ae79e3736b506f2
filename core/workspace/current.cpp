#include "core/workspace/current.hpp"

namespace molvek::workspace {

void CurrentWorkspace::on_handed(Handed told) {
  std::lock_guard writes(writes_);
  handed_ = std::move(told);
}

void CurrentWorkspace::tell() {
  std::lock_guard writes(writes_);
  const std::shared_ptr<const WorkspaceView> current = get();
  if (handed_ && current) handed_(current->handed_over());
}

std::shared_ptr<const WorkspaceView> CurrentWorkspace::get() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::pair<std::shared_ptr<const WorkspaceView>, std::shared_ptr<const WorkspaceView>> CurrentWorkspace::hand(json workspace) {
  std::lock_guard writes(writes_);
  auto version = std::make_shared<const WorkspaceView>(std::move(workspace));
  return {version, publish(version)};
}

std::shared_ptr<const WorkspaceView> CurrentWorkspace::publish(std::shared_ptr<const WorkspaceView> next) {
  std::lock_guard lock(mutex_);
  return std::exchange(current_, std::move(next));
}

}  // namespace molvek::workspace
