#pragma once
// The one workspace version the process publishes: what the page last loaded or saved, or an
// agent's edit of it. Readers on any thread take it by pointer and read it outside the lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/util/result.hpp"
#include "core/workspace/view.hpp"

namespace molvek::workspace {

/// Any thread. Writers (a load or save of the page, an agent's edit) hold a lock of its own while
/// they make a new version from the current one, so an edit copied from one version is never
/// published over a newer one; the reading lock is held only to copy or swap the pointer.
class CurrentWorkspace {
 public:
  /// Told of the workspace the page handed over (see tell), while the writers' lock is held: the MCP
  /// server lets go of the marks of what the user changed since an agent wrote it.
  using Handed = std::function<void(const json& workspace)>;
  void on_handed(Handed told);
  /// Tells on_handed's function of the current version. A save tells once its files are written,
  /// so nothing of the agents' stands between the page's edit and the disk; meanwhile a mark
  /// stays, which keeps saved credentials from the agent's hosts a moment longer, never shorter.
  void tell();

  /// The current version; none before the first load.
  std::shared_ptr<const WorkspaceView> get() const;
  /// WORKSPACE, as the page handed it over, becomes the current version (the answer's first);
  /// the second is the version it replaced, for a caller that may make it into its next base
  /// (WorkspaceView::release). Takes the writers' lock. The agents' edits numbered above WORKSPACE's
  /// "agentSeen" (taken out of it; a workspace without one has seen them all) are laid over it
  /// first by the one rule (agent_edit.hpp: a request's edit changes that request alone), and the
  /// ids of the collections they changed go to RELAID when given: a save the page made just before
  /// an edit's event reached it neither hides the edit from the next call nor reads as the user's
  /// change of it.
  std::pair<std::shared_ptr<const WorkspaceView>, std::shared_ptr<const WorkspaceView>> hand(
      json workspace, std::set<std::string>* relaid = nullptr);
  /// Makes an agent's edit (agent_edit.hpp) from the current version (none before the first
  /// load), or an error that leaves everything as it was.
  using MakeEdit = std::function<molvek::Result<json>(const WorkspaceView* current)>;
  /// Hears an edit and its number; called while the edits are ordered, so the page receives
  /// them in the order of their numbers.
  using Announce = std::function<void(json edit, std::uint64_t seq)>;
  /// An agent's edit: MAKE's edit laid over the current version by the one rule becomes the
  /// current version (a new history entry, or an environment's edit, shares the collections of
  /// the version before), is numbered (kept until a save from the page says it holds it) and
  /// announced. The version replaced is freed after the lock (freeing a large workspace takes a
  /// while). Error: MAKE's.
  molvek::Status agent_edit(const MakeEdit& make, const Announce& announce);
  /// The number of the last agent's edit, 0 before the first.
  std::uint64_t last_agent_edit();

 private:
  std::uint64_t note_agent_edit(const json& edit);  // the caller holds writes_
  std::shared_ptr<const WorkspaceView> publish(std::shared_ptr<const WorkspaceView> next);
  std::mutex writes_;
  mutable std::mutex mutex_;
  std::shared_ptr<const WorkspaceView> current_;
  Handed handed_;  // guarded by writes_
  // Guarded by writes_: the agents' edits the page may not have seen, newest per element
  // (list, collection and id -> its number and the edit), and the last number given.
  std::map<std::string, std::pair<std::uint64_t, json>> unseen_;
  std::uint64_t lastAgentEdit_ = 0;
};

}  // namespace molvek::workspace
