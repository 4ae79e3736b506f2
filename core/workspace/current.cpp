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

std::shared_ptr<const WorkspaceView> CurrentWorkspace::next(std::shared_ptr<const WorkspaceView> last, const Make& make) {
  std::shared_ptr<const WorkspaceView> version, replaced;
  {
    std::lock_guard writes(writes_);
    std::unique_lock lock(mutex_);
    if (json* own = WorkspaceView::in_place(last, current_ == last ? 2 : 1)) {
      // LAST's parts move into the next version: no reader may take LAST until it is replaced.
      std::optional<json> made = make(*own);
      if (!made) return nullptr;
      version = std::make_shared<const WorkspaceView>(std::move(*made));
      replaced = std::exchange(current_, version);
    } else {
      lock.unlock();
      json copy = last ? last->handed_over() : json(nullptr);
      std::optional<json> made = make(copy);
      if (!made) return nullptr;
      version = std::make_shared<const WorkspaceView>(std::move(*made));
      replaced = publish(version);
    }
  }
  // What is left of the versions let go is freed outside the locks.
  last.reset();
  replaced.reset();
  return version;
}

std::shared_ptr<const WorkspaceView> CurrentWorkspace::publish(std::shared_ptr<const WorkspaceView> next) {
  std::lock_guard lock(mutex_);
  return std::exchange(current_, std::move(next));
}

}  // namespace molvek::workspace
