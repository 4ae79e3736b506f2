#pragma once
// What the agents' server asks of the workspace, and nothing more: the version agents read, an
// agent's edit made and published by the workspace's one writer and then written, and word of
// what the page handed over. The program's is the Workspace state (workspace_state.hpp);
// AgentVersions keeps the versions in memory alone (the bridge, the server's tests).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "app/commands/call.hpp"
#include "core/workspace/current.hpp"

namespace molvek_lib::workspace {

using json = nlohmann::ordered_json;
using molvek::workspace::CurrentWorkspace;
using molvek::workspace::WorkspaceView;

/// An agent's edit as it is handed to the workspace: made under the writer's lock from the
/// version current then, never from one read earlier.
struct AgentChange {
  /// The collection the edit changes, written to its folder; "" for none (an environment, the
  /// history).
  std::string collection;
  CurrentWorkspace::MakeEdit make;
};

/// What became of an agent's edit once published: save_workspace's answer (null: all written),
/// or the error that kept "workspace.json" from being written.
struct AgentEdited {
  molvek::Result<json> written;
};

class WorkspacePort {
 public:
  virtual ~WorkspacePort() = default;
  /// The version agents read; none before the first load. Any thread.
  virtual std::shared_ptr<const WorkspaceView> current() const = 0;
  /// CHANGE published (announced to the page through HOST as "mcp-change" with its number) and
  /// then written, one at a time with the page's saves. Error: the edit was not made (nothing
  /// changed).
  virtual boost::asio::awaitable<molvek::Result<AgentEdited>> agent_edit(AgentChange change, commands::Host& host) = 0;
  /// TOLD hears each workspace the page handed over, once its files are written (see
  /// CurrentWorkspace::on_handed); null lets go.
  virtual void on_handed(CurrentWorkspace::Handed told) = 0;
};

/// CHANGE published in VERSIONS, announced to the page through HOST as "mcp-change" {edit, seq} (a
/// page that cannot be reached misses it: the version published holds the edit already), and
/// written nowhere. Error: the edit was not made.
molvek::Result<AgentEdited> publish_agent_edit(CurrentWorkspace& versions, const AgentChange& change, commands::Host& host);

/// Versions in memory alone: an agent's edit is published and never written.
class AgentVersions final : public WorkspacePort {
 public:
  std::shared_ptr<const WorkspaceView> current() const override { return versions_.get(); }
  boost::asio::awaitable<molvek::Result<AgentEdited>> agent_edit(AgentChange change, commands::Host& host) override;
  void on_handed(CurrentWorkspace::Handed told) override { versions_.on_handed(std::move(told)); }
  /// Where the bridge and tests hand over a workspace as the page would.
  CurrentWorkspace& versions() { return versions_; }

 private:
  CurrentWorkspace versions_;
};

}  // namespace molvek_lib::workspace
