#pragma once
// The application state of the workspace's saves: what one save leaves for the next, held by the
// process from its start (registered with the others) instead of in function-local statics.

#include <memory>
#include <mutex>
#include <optional>

#include "app/folders/workspace.hpp"
#include "app/mcp/mcp.hpp"
#include "app/workspace/unsaved.hpp"

namespace molvek_lib::workspace {

using json = nlohmann::ordered_json;

/// What `save_workspace` and `load_workspace` share. Saves run one at a time under MUTEX.
struct Workspace {
  std::mutex mutex;
  /// The workspace the last save wrote, for the collections and requests the page hands over as
  /// unchanged (see take_unchanged), and the ids of its requests in order.
  json held;
  folders::RequestOrder order;
  /// The folder-backed collections' requests, kept beside "workspace.json" rather than in it.
  std::optional<folders::FolderCopies> copies;
  /// The version the last save handed to the MCP server: once the server lets it go, the next
  /// save makes it into its own, so the workspace is not copied whole with every save.
  std::shared_ptr<const mcp::WorkspaceView> published;
  /// "workspace.json" as this process last read or wrote it.
  folders::WorkspaceFileStamp stamp;
  /// The last workspace the disk did not take whole, offered to a page loaded again.
  UnsavedWorkspace unsaved;
};

}  // namespace molvek_lib::workspace
