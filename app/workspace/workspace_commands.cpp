// The workspace's commands: `load_workspace` reads "workspace.json" and the folders in it,
// `save_workspace` is decode -> Workspace::save -> answer. Bodies over app/folders/workspace.hpp;
// the state is Workspace.

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/runtime.hpp"
#include "app/folders/folder_watch.hpp"
#include "app/folders/workspace.hpp"
#include "app/workspace/workspace_state.hpp"
#include "core/util/paths.hpp"

namespace molvek_lib::workspace {

namespace {

// load_workspace's work, on the blocking pool.
Answer load_now(Call& call, folders::FolderWatch& watch, Workspace& ws) {
  // A page loaded again after its process ended may ask while the core still writes what the
  // old page handed over: reading first would show the older file, and the next save would
  // write it back over the newer one. Bounded as quitting is.
  (void)watch.saves.wait_idle(folders::kQuitWaitsForSaves);
  auto file = folders::workspace_file(molvek::util::data_dir());
  if (!file) return file.error();
  ws.stamp.note(*file);  // before the read: a write in between is taken as another copy's
  auto workspace = folders::load_workspace_file(*file, watch.fingerprints, [&call] { return !call.cancellation()->cancelled(); });
  if (workspace) ws.stamp.remember(*workspace);
  // What the disk refused is offered before the answer (events reach the page first): a page
  // loaded again after its process ended would otherwise show only the older saved state.
  if (auto unsaved = ws.unsaved.get()) call.host().emit("workspace-unsaved", *unsaved);
  if (!workspace) return workspace.error();
  if (!workspace->is_null()) {
    // The agents' edits announced so far are the page's to take from their events; its saves
    // name the last one they hold (see CurrentWorkspace::hand).
    const std::uint64_t seen = ws.versions->last_agent_edit();
    (void)ws.versions->hand(*workspace);
    ws.versions->tell();
    if (workspace->is_object()) (*workspace)["agentSeen"] = seen;
  }
  return std::move(*workspace);
}

}  // namespace

AsyncAnswer load_workspace(Call& call) {
  auto folders = commands::state_arg<folders::FolderWatch>(call, "watch");
  if (!folders) co_return folders.error();
  auto saves = commands::state_arg<Workspace>(call, "saves");
  if (!saves) co_return saves.error();
  // Every folder-backed collection is read afresh from its folder.
  co_return co_await commands::run_blocking([&] { return load_now(call, **folders, **saves); });
}

AsyncAnswer save_workspace(Call& call) {
  auto folders = commands::state_arg<folders::FolderWatch>(call, "watch");
  if (!folders) co_return folders.error();
  auto saves = commands::state_arg<Workspace>(call, "saves");
  if (!saves) co_return saves.error();
  auto workspace = commands::value_arg(call, "workspace");
  if (!workspace) co_return workspace.error();
  co_return co_await (*saves)->save(std::move(*workspace), **folders, call.host());
}

}  // namespace molvek_lib::workspace
