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

AsyncAnswer load_workspace(Call& call) {
  auto folders = commands::state_arg<folders::FolderWatch>(call, "watch");
  if (!folders) co_return folders.error();
  auto saves = commands::state_arg<Workspace>(call, "saves");
  if (!saves) co_return saves.error();
  // Every folder-backed collection is read afresh from its folder.
  std::function<bool()> go_on = [&call] { return !call.cancellation()->cancelled(); };
  co_return co_await (*saves)->load(**folders, call.host(), std::move(go_on));
}

AsyncAnswer save_workspace(Call& call) {
  auto folders = commands::state_arg<folders::FolderWatch>(call, "watch");
  if (!folders) co_return folders.error();
  auto saves = commands::state_arg<Workspace>(call, "saves");
  if (!saves) co_return saves.error();
  auto workspace = commands::value_arg(call, "workspace");
  if (!workspace) co_return workspace.error();
  Change change = PageSave{std::move(*workspace)};  // named: a temporary in a co_await is not safe with every compiler
  co_return co_await (*saves)->save(std::move(change), **folders, call.host());
}

}  // namespace molvek_lib::workspace
