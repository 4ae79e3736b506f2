// The collection folder commands: thin bodies over app/folders/workspace.hpp and core/store.
// Loads, the watcher's walks and git run on the blocking pool, never on the interface thread.

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <set>

#include "app/folders/folder_watch.hpp"
#include "app/folders/unsaved.hpp"
#include "app/folders/workspace.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/commands/runtime.hpp"
#include "app/mcp/mcp.hpp"
#include "core/model/collection.hpp"
#include "core/store/git_status.hpp"
#include "core/store/layout.hpp"
#include "core/util/paths.hpp"

namespace molvek_lib::folders {

namespace store = molvek::store;

namespace {

// The workspace the last save wrote, for the collections the page hands over as unchanged; held
// for a whole save, so saves run one at a time.
struct HeldWorkspace {
  std::mutex mutex;
  json value;
  RequestOrder order;  // of VALUE's requests (see take_unchanged)
  // The folder-backed collections' requests, kept beside "workspace.json" rather than in it.
  std::optional<FolderCopies> copies;
  // The version the last save handed to the MCP server: once the server lets it go, the next
  // save makes it into its own, so the workspace is not copied whole with every save.
  std::shared_ptr<const mcp::WorkspaceView> published;
};

HeldWorkspace& held_workspace() {
  static HeldWorkspace held;
  return held;
}

// "workspace.json" as this process last read or wrote it.
WorkspaceFileStamp& workspace_stamp() {
  static WorkspaceFileStamp stamp;
  return stamp;
}

}  // namespace

molvek::store::FingerprintRegistry& known_fingerprints() {
  static store::FingerprintRegistry registry;
  return registry;
}

namespace {

// The copy of the workspace that the MCP server answers agents from.
void hand_to_mcp(mcp::Mcp& state, const json& workspace) { mcp::set_workspace_snapshot(state, workspace); }

// The edits collection folders have not accepted yet, in the data folder.
std::optional<store::Journal> journal() {
  const auto dir = molvek::util::data_dir();
  if (dir.empty()) return std::nullopt;
  return pending_journal(dir);
}

}  // namespace

namespace {

// The workspace a save made (SAVED), for the next one to take its unchanged parts from: the
// version of the save before, once the MCP server let it go (REPLACED, when OURS), with what this
// save changed laid over it; else a whole copy.
json next_held(std::shared_ptr<const mcp::WorkspaceView> replaced, bool ours, const json& saved,
               const std::set<std::string>& unchanged, const HandedRequests& handed) {
  if (ours) {
    if (auto older = mcp::WorkspaceView::release(std::move(replaced))) return layered_copy(std::move(*older), saved, unchanged, handed);
  }
  return saved;
}

}  // namespace

SavesInFlight& saves_in_flight() {
  static SavesInFlight saves;
  return saves;
}

Answer collection_folder_exists(Call& call) {
  auto path = commands::text_arg(call, "path");
  if (!path) return path.error();
  return json(store::is_collection_folder(store::expand_home(*path)));
}

AsyncAnswer collection_folder_load(Call& call) {
  auto path = commands::text_arg(call, "path");
  if (!path) co_return path.error();
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  const auto kept = journal();
  auto loaded = load_folder_value(*path, known_fingerprints(), kept ? &*kept : nullptr);
  if (!loaded) co_return loaded.error();
  co_return std::move(*loaded);
}

Answer collection_folder_save(Call& call) {
  const json* args = call.payload_json();
  auto collection = molvek::model::Collection::from_ipc_arg(args ? *args : json(nullptr), call.command());
  if (!collection) return collection.error();
  auto path = commands::text_arg(call, "path");
  if (!path) return path.error();
  if (auto st = save_folder(*collection, *path, known_fingerprints()); !st) return st.error();
  return nullptr;
}

// "Keep mine": only what the user changed goes over the folder as it is now.
AsyncAnswer collection_keep_mine(Call& call) {
  const json* args = call.payload_json();
  auto collection = molvek::model::Collection::from_ipc_arg(args ? *args : json(nullptr), call.command());
  if (!collection) co_return collection.error();
  auto path = commands::text_arg(call, "path");
  if (!path) co_return path.error();
  std::optional<std::uint64_t> generation;
  // A collection whose folder could not be read, handed over once it reads again: what changed
  // there meanwhile (a merge resolved) is the folder's, not overwritten.
  bool unread = false;
  if (args && args->contains("collection") && (*args)["collection"].is_object()) {
    const json& c = (*args)["collection"];
    if (auto it = c.find(kBaseMember); it != c.end() && it->is_number_unsigned()) generation = it->get<std::uint64_t>();
    unread = c.contains("error");
  }
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  const auto kept = journal();
  auto written = keep_mine(*collection, generation, *path, known_fingerprints(), kept ? &*kept : nullptr, unread);
  if (!written) co_return written.error();
  co_return std::move(*written);
}

AsyncAnswer collection_folders_watch(Call& call) {
  auto watch = commands::state_arg<FolderWatch>(call, "watch");
  if (!watch) co_return watch.error();
  auto paths = commands::text_list_arg(call, "paths");
  if (!paths) co_return paths.error();
  FolderWatch* state = *watch;
  commands::Host* host = &call.host();
  // The walk that places the watches reads every directory of every folder.
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  molvek::Status st = [&]() -> molvek::Status {
    std::lock_guard lock(state->mutex);
    if (!state->watcher) {
      state->watcher = std::make_unique<store::FolderWatcher>(
          known_fingerprints(),
          [host](const std::string& event, const std::string& path) { host->emit(event, json{{"path", path}}); });
    }
    return state->watcher->watch(*paths);
  }();
  if (!st) co_return st.error();
  co_return nullptr;
}

AsyncAnswer collection_git_status(Call& call) {
  auto path = commands::text_arg(call, "path");
  if (!path) co_return path.error();
  // git runs on the blocking pool, never on a thread that other commands wait for.
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  auto status = store::git_status(*path);
  if (!status) co_return nullptr;
  co_return json(store::to_json(*status));
}

AsyncAnswer load_workspace(Call& call) {
  auto state = commands::state_arg<mcp::Mcp>(call, "mcp");
  if (!state) co_return state.error();
  // Every folder-backed collection is read afresh from its folder.
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  // A page loaded again after its process ended may ask while the core still writes what the
  // old page handed over: reading first would show the older file, and the next save would
  // write it back over the newer one. Bounded as quitting is.
  (void)saves_in_flight().wait_idle(kQuitWaitsForSaves);
  auto file = workspace_file(molvek::util::data_dir());
  if (!file) co_return file.error();
  workspace_stamp().note(*file);  // before the read: a write in between is taken as another copy's
  auto workspace = load_workspace_file(*file, known_fingerprints(), [&call] { return !call.cancellation()->cancelled(); });
  if (workspace) workspace_stamp().remember(*workspace);
  // What the disk refused is offered before the answer (events reach the page first): a page
  // loaded again after its process ended would otherwise show only the older saved state.
  if (auto unsaved = unsaved_workspace().get()) call.host().emit("workspace-unsaved", *unsaved);
  if (!workspace) co_return workspace.error();
  if (!workspace->is_null()) hand_to_mcp(**state, *workspace);
  co_return std::move(*workspace);
}

AsyncAnswer save_workspace(Call& call) {
  // Held from the call until the answer, queued time included: quitting waits for it.
  SavesInFlight::Ticket ticket(saves_in_flight());
  auto state = commands::state_arg<mcp::Mcp>(call, "mcp");
  if (!state) co_return state.error();
  auto workspace = commands::value_arg(call, "workspace");
  if (!workspace) co_return workspace.error();
  // Converting and writing every folder of a large workspace took the window's thread for a
  // fifth of a second, and key presses waited behind it. The page keeps one save in flight,
  // so saves still land in the order they were made.
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  HeldWorkspace& held = held_workspace();
  std::lock_guard one_at_a_time(held.mutex);
  std::set<std::string> unchanged;
  HandedRequests handed;
  // Kept beside the held copy only once that copy is made: a save cut short keeps none.
  RequestOrder order = std::exchange(held.order, {});
  if (!take_unchanged(*workspace, held.value, unchanged, &handed, &order)) {
    held.value = nullptr;
    held.published.reset();
    co_return json{{"failed", json::array()}, {"needWhole", true}};  // nothing written: the page sends all
  }
  // Before anything is written; the version handed over is what this save writes.
  auto [version, replaced] = mcp::hand_workspace(**state, std::move(*workspace));
  const json& saved = version->handed_over();
  const bool ours = held.published && replaced == held.published;
  held.published.reset();
  commands::Host& host = call.host();
  // Every folder is tried and "workspace.json" is written whatever happened to them: one folder
  // that cannot be written must not cost the other collections, the history or the environments.
  const auto kept = journal();
  const auto outcome = save_workspace_folders(
      saved, known_fingerprints(),
      [&](const std::string& path) { host.emit("collection-folder-changed", json{{"path", path}}); },
      kept ? &*kept : nullptr, &unchanged, &handed);
  auto file = workspace_file(molvek::util::data_dir());
  if (!file) {
    held.value = nullptr;
    unsaved_workspace().saved(saved, false);
    co_return file.error();
  }
  if (!held.copies || held.copies->dir() != FolderCopies(file->parent_path()).dir()) held.copies.emplace(file->parent_path());
  const std::set<std::string> kept_elsewhere = held.copies->update(saved, known_fingerprints(), outcome);
  json merged;  // the collections another copy of the program changed meanwhile, merged in
  auto written = write_workspace_file(saved, *file, &workspace_stamp(), &kept_elsewhere, &merged, &unchanged, &handed);
  unsaved_workspace().saved(saved, outcome.failed.empty() && written);
  if (!written) {
    held.value = nullptr;
    co_return written.error();
  }
  json answer = save_answer(outcome, *written);
  if (!merged.is_null()) answer["merged"] = std::move(merged);
  held.value = next_held(std::move(replaced), ours, saved, unchanged, handed);
  held.order = std::move(order);
  held.published = std::move(version);
  co_return answer;
}

}  // namespace molvek_lib::folders
