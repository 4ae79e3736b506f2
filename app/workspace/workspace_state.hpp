#pragma once
// The application state of the workspace: its one writer. What one save leaves for the next, the
// version agents read and the files it writes are held here alone, by the process from its start
// (registered with the others), instead of in function-local statics or in a copy of the MCP
// server's own. Every writer hands it a change with its base; it holds its lock from the publish
// of a version to the disk.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "app/commands/call.hpp"
#include "app/folders/folder_watch.hpp"
#include "app/folders/workspace.hpp"
#include "app/workspace/port.hpp"
#include "app/workspace/unsaved.hpp"
#include "core/model/collection.hpp"
#include "core/store/journal.hpp"
#include "core/workspace/current.hpp"

namespace molvek_lib::workspace {

/// The page's save: DELTA is the page's workspace, the parts unchanged since the last save as
/// their ids alone; its base is the copy the last save held.
struct PageSave {
  json delta;
};
/// "Keep mine": MINE, made on the folder's copy of GENERATION, laid over the folder at PATH as it
/// is now. UNREAD: the folder could not be read when that copy was handed out.
struct KeepMine {
  molvek::model::Collection mine;
  std::optional<std::uint64_t> generation;
  std::string path;
  bool unread = false;
};
/// A collection written whole to the folder at PATH without comparing (a new folder, "Save as
/// files", an import).
struct FolderSave {
  molvek::model::Collection collection;
  std::string path;
};
/// A removed collection's folder at PATH opened again: the edits kept for it are laid over, those
/// of ended copies taken over.
struct FolderOpen {
  std::string path;
};
using Change = std::variant<PageSave, KeepMine, FolderSave, FolderOpen>;

/// Any thread; the work runs on the blocking pool, one load, save or agent's edit at a time.
class Workspace final : public WorkspacePort {
 public:
  /// "workspace.json" and the folders in it, read once no save is under way (bounded as quitting
  /// is), then published as the current version; the answer is load_workspace's. GO_ON, asked
  /// before each folder, ends the load once it says no.
  boost::asio::awaitable<commands::Answer> load(folders::FolderWatch& folders, commands::Host& host, std::function<bool()> go_on);

  /// One change carried to the disk; FOLDERS' ticket is held from the call to the answer. A page's
  /// save: the held copy makes it whole, it becomes the current version, every folder-backed
  /// collection is planned and carried out (app/folders), the folder copies and "workspace.json"
  /// written; the answer is save_workspace's. A folder's change: that folder written (or read),
  /// the answer its command's.
  boost::asio::awaitable<commands::Answer> save(Change change, folders::FolderWatch& folders, commands::Host& host);

  /// An agent's edit: published, then the current version's collection CHANGE names written to
  /// its folder (or kept in the journal) and "workspace.json" with it, so the edit is on disk when
  /// the agent hears "saved", whether or not the page saves again. Without the folders' state
  /// (a test of the tools alone) the version published is all there is.
  boost::asio::awaitable<molvek::Result<AgentEdited>> agent_edit(AgentChange change, commands::Host& host) override;

  /// The version agents read: what the last load or save handed over, or an agent's edit of it;
  /// none before the first load. Any thread.
  std::shared_ptr<const WorkspaceView> current() const override { return versions_.get(); }
  void on_handed(CurrentWorkspace::Handed told) override { versions_.on_handed(std::move(told)); }

 private:
  struct Written {
    folders::FolderSaveOutcome outcome;
    std::optional<std::filesystem::path> otherCopy;  // where another copy's "workspace.json" was kept
  };
  // The work of each, on the blocking pool; each takes mutex_.
  commands::Answer load_now(folders::FolderWatch& folders, commands::Host& host, const std::function<bool()>& go_on);
  commands::Answer save_now(json delta, folders::FolderWatch& folders, commands::Host& host);
  commands::Answer folder_now(Change change, folders::FolderWatch& folders);
  molvek::Result<AgentEdited> agent_edit_now(const AgentChange& change, folders::FolderWatch& folders, commands::Host& host);
  /// SAVED's folders (those in UNCHANGED passed over) and "workspace.json" written, as a save
  /// does; with MERGED, another copy's changes to the file are merged in and given there, without
  /// it a file another copy changed is left to the page's next save. The caller holds mutex_.
  molvek::Result<Written> write(const json& saved, folders::FolderWatch& folders, commands::Host& host,
                                const std::set<std::string>* unchanged, const folders::HandedRequests* handed, json* merged);
  /// The data folder's journal; none when that folder cannot be determined. The caller holds mutex_.
  const molvek::store::Journal* journal();

  std::mutex mutex_;
  /// The versions current() reads.
  CurrentWorkspace versions_;
  /// The workspace the last save wrote, for the collections and requests the page hands over as
  /// unchanged (see take_unchanged), and the ids of its requests in order.
  json held_;
  folders::RequestOrder order_;
  /// The edits the folders have not taken (DATA_DIR/pending).
  std::optional<molvek::store::Journal> journal_;
  /// The folder-backed collections' requests, kept beside "workspace.json" rather than in it.
  std::optional<folders::FolderCopies> copies_;
  /// The version the last save published: once no reader holds it, the next save makes it into
  /// its own held copy, so the workspace is not copied whole with every save.
  std::shared_ptr<const WorkspaceView> published_;
  /// "workspace.json" as this process last read or wrote it.
  folders::WorkspaceFileStamp stamp_;
  /// The last workspace the disk did not take whole, offered to a page loaded again.
  UnsavedWorkspace unsaved_;
};

}  // namespace molvek_lib::workspace
