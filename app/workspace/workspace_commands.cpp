// The workspace's commands: `load_workspace` reads "workspace.json" and the folders in it,
// `save_workspace` is decode -> take what came as ids from the held copy -> the folders and the
// data folder -> answer. Bodies over app/folders/workspace.hpp; the state is Workspace.

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <set>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/runtime.hpp"
#include "app/folders/folder_watch.hpp"
#include "app/folders/workspace.hpp"
#include "app/mcp/mcp.hpp"
#include "app/workspace/workspace_state.hpp"
#include "core/util/paths.hpp"

namespace molvek_lib::workspace {
namespace {

// The workspace a save made (SAVED), for the next one to take its unchanged parts from: the
// version of the save before, once the MCP server let it go (REPLACED, when OURS), with what this
// save changed laid over it; else a whole copy.
json next_held(std::shared_ptr<const mcp::WorkspaceView> replaced, bool ours, const json& saved,
               const std::set<std::string>& unchanged, const folders::HandedRequests& handed) {
  if (ours) {
    if (auto older = mcp::WorkspaceView::release(std::move(replaced))) return folders::layered_copy(std::move(*older), saved, unchanged, handed);
  }
  return saved;
}

}  // namespace

AsyncAnswer load_workspace(Call& call) {
  auto state = commands::state_arg<mcp::Mcp>(call, "mcp");
  if (!state) co_return state.error();
  auto folders = commands::state_arg<folders::FolderWatch>(call, "watch");
  if (!folders) co_return folders.error();
  auto saves = commands::state_arg<Workspace>(call, "saves");
  if (!saves) co_return saves.error();
  Workspace& ws = **saves;
  // Every folder-backed collection is read afresh from its folder.
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  // A page loaded again after its process ended may ask while the core still writes what the
  // old page handed over: reading first would show the older file, and the next save would
  // write it back over the newer one. Bounded as quitting is.
  (void)(*folders)->saves.wait_idle(folders::kQuitWaitsForSaves);
  auto file = folders::workspace_file(molvek::util::data_dir());
  if (!file) co_return file.error();
  ws.stamp.note(*file);  // before the read: a write in between is taken as another copy's
  auto workspace = folders::load_workspace_file(*file, (*folders)->fingerprints, [&call] { return !call.cancellation()->cancelled(); });
  if (workspace) ws.stamp.remember(*workspace);
  // What the disk refused is offered before the answer (events reach the page first): a page
  // loaded again after its process ended would otherwise show only the older saved state.
  if (auto unsaved = ws.unsaved.get()) call.host().emit("workspace-unsaved", *unsaved);
  if (!workspace) co_return workspace.error();
  if (!workspace->is_null()) {
    // The agents' edits announced so far are the page's to take from their events; its saves
    // name the last one they hold (see hand_workspace).
    const std::uint64_t seen = mcp::last_agent_edit(**state);
    mcp::set_workspace_snapshot(**state, *workspace);
    if (workspace->is_object()) (*workspace)["agentSeen"] = seen;
  }
  co_return std::move(*workspace);
}

AsyncAnswer save_workspace(Call& call) {
  auto state = commands::state_arg<mcp::Mcp>(call, "mcp");
  if (!state) co_return state.error();
  auto folders = commands::state_arg<folders::FolderWatch>(call, "watch");
  if (!folders) co_return folders.error();
  // Held from the call until the answer, queued time included: quitting waits for it.
  folders::SavesInFlight::Ticket ticket((*folders)->saves);
  auto saves = commands::state_arg<Workspace>(call, "saves");
  if (!saves) co_return saves.error();
  molvek::store::FingerprintRegistry& fingerprints = (*folders)->fingerprints;
  auto workspace = commands::value_arg(call, "workspace");
  if (!workspace) co_return workspace.error();
  // Converting and writing every folder of a large workspace took the window's thread for a
  // fifth of a second, and key presses waited behind it. The page keeps one save in flight,
  // so saves still land in the order they were made.
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  Workspace& held = **saves;
  std::lock_guard one_at_a_time(held.mutex);
  std::set<std::string> unchanged;
  folders::HandedRequests handed;
  // Kept beside the held copy only once that copy is made: a save cut short keeps none.
  folders::RequestOrder order = std::exchange(held.order, {});
  if (!folders::take_unchanged(*workspace, held.held, unchanged, &handed, &order)) {
    held.held = nullptr;
    held.published.reset();
    co_return json{{"failed", json::array()}, {"needWhole", true}};  // nothing written: the page sends all
  }
  // Before anything is written; the version handed over is what this save writes.
  std::set<std::string> relaid;  // collections an agent changed since what the page handed
  auto [version, replaced] = mcp::hand_workspace(**state, std::move(*workspace), &relaid);
  for (const auto& id : relaid) {  // written whole, and ordered afresh at the next save
    unchanged.erase(id);
    handed.erase(id);
    order.erase(id);
  }
  const json& saved = version->handed_over();
  const bool ours = held.published && replaced == held.published;
  held.published.reset();
  commands::Host& host = call.host();
  // Every folder is tried and "workspace.json" is written whatever happened to them: one folder
  // that cannot be written must not cost the other collections, the history or the environments.
  const auto kept = folders::data_folder_journal();
  const auto outcome = folders::save_workspace_folders(
      saved, fingerprints,
      [&](const std::string& path) { host.emit("collection-folder-changed", json{{"path", path}}); },
      kept ? &*kept : nullptr, &unchanged, &handed);
  auto file = folders::workspace_file(molvek::util::data_dir());
  if (!file) {
    held.held = nullptr;
    held.unsaved.saved(saved, false);
    co_return file.error();
  }
  if (!held.copies || held.copies->dir() != folders::FolderCopies(file->parent_path()).dir()) held.copies.emplace(file->parent_path());
  const std::set<std::string> kept_elsewhere = held.copies->update(saved, fingerprints, outcome);
  json merged;  // the collections another copy of the program changed meanwhile, merged in
  auto written = folders::write_workspace_file(saved, *file, &held.stamp, &kept_elsewhere, &merged, &unchanged, &handed);
  held.unsaved.saved(saved, outcome.failed.empty() && written);
  if (!written) {
    held.held = nullptr;
    co_return written.error();
  }
  json answer = folders::save_answer(outcome, *written);
  if (!merged.is_null()) answer["merged"] = std::move(merged);
  held.held = next_held(std::move(replaced), ours, saved, unchanged, handed);
  held.order = std::move(order);
  held.published = std::move(version);
  co_return answer;
}

}  // namespace molvek_lib::workspace
