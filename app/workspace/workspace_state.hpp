#pragma once
// The application state of the workspace's saves: what one save leaves for the next and the
// version agents read, held by the process from its start (registered with the others) instead
// of in function-local statics or in a copy of the MCP server's own.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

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

  /// After an agent's edit of collection COLLECTION_ID ("" for none) was published (the MCP server's tools):
  /// the current version's collection is written to its folder (or kept in the journal) and
  /// "workspace.json" with it, one at a time with the page's saves, so the edit is on disk when
  /// the agent hears "saved", whether or not the page saves again. Runs on the blocking pool;
  /// FOLDERS' ticket is held meanwhile. The answer is save_workspace's (null: all written), or
  /// the error that kept "workspace.json" from being written.
  boost::asio::awaitable<molvek::Result<json>> write_agent_edit(std::string collection_id, folders::FolderWatch& folders,
                                                                commands::Host& host);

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

 private:
  struct Written {
    folders::FolderSaveOutcome outcome;
    std::optional<std::filesystem::path> otherCopy;  // where another copy's "workspace.json" was kept
  };
  /// save's work, on the blocking pool.
  commands::Answer save_now(json delta, folders::FolderWatch& folders, commands::Host& host);
  /// write_agent_edit's work, on the blocking pool.
  molvek::Result<json> write_agent_edit_now(const std::string& collection_id, folders::FolderWatch& folders, commands::Host& host);
  /// SAVED's folders (those in UNCHANGED passed over) and "workspace.json" written, as a save
  /// does; with MERGED, another copy's changes to the file are merged in and given there, without
  /// it a file another copy changed is left to the page's next save. The caller holds MUTEX.
  molvek::Result<Written> write(const json& saved, folders::FolderWatch& folders, commands::Host& host,
                                const std::set<std::string>* unchanged, const folders::HandedRequests* handed, json* merged);
};

}  // namespace molvek_lib::workspace
