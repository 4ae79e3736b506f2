// The collection folder commands: thin bodies over app/folders/workspace.hpp and core/store
// (the workspace's own, load_workspace and save_workspace, are app/workspace's). What writes a
// folder or the journal is a change handed to the Workspace state, its one writer.
// Loads, the watcher's walks and git run on the blocking pool, never on the interface thread.

#include <mutex>
#include <optional>
#include <set>

#include "app/folders/folder_watch.hpp"
#include "app/folders/workspace.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/commands/runtime.hpp"
#include "app/workspace/workspace_state.hpp"
#include "core/model/collection.hpp"
#include "core/store/git_status.hpp"
#include "core/store/layout.hpp"
#include "core/util/paths.hpp"

namespace molvek_lib::folders {

namespace store = molvek::store;

Answer collection_folder_exists(Call& call) {
  auto path = commands::text_arg(call, "path");
  if (!path) return path.error();
  return json(store::is_collection_folder(store::expand_home(*path)));
}

AsyncAnswer collection_folder_load(Call& call) {
  auto watch = commands::state_arg<FolderWatch>(call, "watch");
  if (!watch) co_return watch.error();
  auto path = commands::text_arg(call, "path");
  if (!path) co_return path.error();
  auto opening = commands::optional_bool_arg(call, "opening");
  if (!opening) co_return opening.error();
  // The copy the page's version derives from: held while the page may not take the new one.
  auto base = commands::optional_arg<std::uint64_t>(call, "base");
  if (!base) co_return base.error();
  if (opening->value_or(false)) {
    // Opened again, the folder's kept edits are laid over and ended copies' taken over: a write
    // of the journal, made by the workspace's writer.
    auto saves = commands::state_arg<workspace::Workspace>(call, "saves");
    if (!saves) co_return saves.error();
    workspace::Change open = workspace::FolderOpen{*path};  // named: a temporary in a co_await is not safe with every compiler
    co_return co_await (*saves)->save(std::move(open), **watch, call.host());
  }
  co_return co_await commands::run_blocking([&]() -> Answer {
    const auto kept = data_folder_journal();
    auto loaded = load_folder_value(*path, (*watch)->fingerprints, kept ? &*kept : nullptr, false, *base);
    if (!loaded) return loaded.error();
    return std::move(*loaded);
  });
}

namespace {

// What "Save as files" and "Keep mine" both take: the states, the collection and its folder.
struct FolderChangeArgs {
  FolderWatch* watch;
  workspace::Workspace* saves;
  molvek::model::Collection collection;
  std::string path;
};

molvek::Result<FolderChangeArgs> folder_change_args(Call& call) {
  auto watch = commands::state_arg<FolderWatch>(call, "watch");
  if (!watch) return watch.error();
  auto saves = commands::state_arg<workspace::Workspace>(call, "saves");
  if (!saves) return saves.error();
  const json* args = call.payload_json();
  auto collection = molvek::model::Collection::from_ipc_arg(args ? *args : json(nullptr), call.command());
  if (!collection) return collection.error();
  auto path = commands::text_arg(call, "path");
  if (!path) return path.error();
  return FolderChangeArgs{*watch, *saves, std::move(*collection), std::move(*path)};
}

}  // namespace

AsyncAnswer collection_folder_save(Call& call) {
  auto args = folder_change_args(call);
  if (!args) co_return args.error();
  workspace::Change whole = workspace::FolderSave{std::move(args->collection), args->path};
  co_return co_await args->saves->save(std::move(whole), *args->watch, call.host());
}

// "Keep mine": only what the user changed goes over the folder as it is now.
AsyncAnswer collection_keep_mine(Call& call) {
  auto args = folder_change_args(call);
  if (!args) co_return args.error();
  std::optional<std::uint64_t> generation;
  // A collection whose folder could not be read, handed over once it reads again: what changed
  // there meanwhile (a merge resolved) is the folder's, not overwritten.
  bool unread = false;
  const json* payload = call.payload_json();
  if (payload && payload->contains("collection") && (*payload)["collection"].is_object()) {
    const json& c = (*payload)["collection"];
    if (auto it = c.find(kBaseMember); it != c.end() && it->is_number_unsigned()) generation = it->get<std::uint64_t>();
    unread = c.contains("error");
  }
  workspace::Change mine = workspace::KeepMine{std::move(args->collection), generation, args->path, unread};
  co_return co_await args->saves->save(std::move(mine), *args->watch, call.host());
}

AsyncAnswer collection_folders_watch(Call& call) {
  auto watch = commands::state_arg<FolderWatch>(call, "watch");
  if (!watch) co_return watch.error();
  auto paths = commands::text_list_arg(call, "paths");
  if (!paths) co_return paths.error();
  FolderWatch* state = *watch;
  commands::Host* host = &call.host();
  // The walk that places the watches reads every directory of every folder.
  molvek::Status st = co_await commands::run_blocking([&]() -> molvek::Status {
    std::lock_guard lock(state->mutex);
    if (!state->watcher) {
      state->watcher = std::make_unique<store::FolderWatcher>(
          state->fingerprints,
          [host](const std::string& event, const std::string& path) { host->emit(event, json{{"path", path}}); });
    }
    return state->watcher->watch(*paths);
  });
  if (!st) co_return st.error();
  co_return nullptr;
}

AsyncAnswer collection_git_status(Call& call) {
  auto path = commands::text_arg(call, "path");
  if (!path) co_return path.error();
  // git runs on the blocking pool, never on a thread that other commands wait for.
  auto status = co_await commands::run_blocking([&] { return store::git_status(*path); });
  if (!status) co_return nullptr;
  co_return json(store::to_json(*status));
}

}  // namespace molvek_lib::folders
