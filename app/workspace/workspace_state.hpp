#pragma once
// The application state of the workspace's saves: what one save leaves for the next and the
// version agents read, held by the process from its start (registered with the others) instead
// of in function-local statics or in a copy of the MCP server's own.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "app/commands/call.hpp"
#include "app/folders/folder_watch.hpp"
#include "app/folders/workspace.hpp"
#include "app/workspace/unsaved.hpp"
#include "core/workspace/current.hpp"

namespace molvek_lib::workspace {

using json = nlohmann::ordered_json;
using molvek::workspace::CurrentWorkspace;
using molvek::workspace::WorkspaceView;

/// What `save_workspace` and `load_workspace` share. Saves run one at a time under MUTEX.
struct Workspace {
  /// One save: DELTA is the page's workspace, the parts unchanged since the last save as their
  /// ids alone. The held copy makes it whole, it becomes the current version, every folder-backed
  /// collection is planned and carried out (app/folders), the folder copies and "workspace.json"
  /// written. Runs on the blocking pool; FOLDERS' ticket is held from the call to the answer.
  /// The answer is save_workspace's.
  boost::asio::awaitable<commands::Answer> save(json delta, folders::FolderWatch& folders, commands::Host& host);

  /// The version agents read: what the last load or save handed over, or an agent's edit of it;
  /// none before the first load. Any thread.
  std::shared_ptr<const WorkspaceView> current() const { return versions->get(); }

  std::mutex mutex;
  /// The versions current() reads; the MCP server shares them (Mcp's constructor).
  std::shared_ptr<CurrentWorkspace> versions = std::make_shared<CurrentWorkspace>();
  /// The workspace the last save wrote, for the collections and requests the page hands over as
  /// unchanged (see take_unchanged), and the ids of its requests in order.
  json held;
  folders::RequestOrder order;
  /// The folder-backed collections' requests, kept beside "workspace.json" rather than in it.
  std::optional<folders::FolderCopies> copies;
  /// The version the last save published: once no reader holds it, the next save makes it into
  /// its own held copy, so the workspace is not copied whole with every save.
  std::shared_ptr<const WorkspaceView> published;
  /// "workspace.json" as this process last read or wrote it.
  folders::WorkspaceFileStamp stamp;
  /// The last workspace the disk did not take whole, offered to a page loaded again.
  UnsavedWorkspace unsaved;
};

}  // namespace molvek_lib::workspace
