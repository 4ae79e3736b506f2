#include "app/workspace/workspace_state.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <set>
#include <utility>

#include "app/commands/runtime.hpp"
#include "core/util/paths.hpp"

namespace molvek_lib::workspace {

boost::asio::awaitable<commands::Answer> Workspace::save(json delta, folders::FolderWatch& folders, commands::Host& host) {
  // Held from the call until the answer, queued time included: quitting waits for it.
  folders::SavesInFlight::Ticket ticket(folders.saves);
  // Converting and writing every folder of a large workspace took the window's thread for a
  // fifth of a second, and key presses waited behind it. The page keeps one save in flight,
  // so saves still land in the order they were made.
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  std::lock_guard one_at_a_time(mutex);
  std::set<std::string> unchanged;
  folders::HandedRequests handed;
  // Kept beside the published version only once that version is made: a save cut short keeps none.
  folders::RequestOrder taken = std::exchange(order, {});
  // The version the last save published fills in what came as ids, and this one is published
  // before anything is written; it is what this save writes.
  const std::shared_ptr<const WorkspaceView> version = versions->next(std::move(published), [&](json& last) -> std::optional<json> {
    molvek::workspace::Moves moves;
    if (folders::take_unchanged(delta, last, unchanged, &handed, &taken, &moves)) return std::move(delta);
    molvek::workspace::put_back(moves);
    return std::nullopt;
  });
  if (!version) co_return json{{"failed", json::array()}, {"needWhole", true}};  // nothing written: the page sends all
  const json& saved = version->handed_over();
  // Every folder is tried and "workspace.json" is written whatever happened to them: one folder
  // that cannot be written must not cost the other collections, the history or the environments.
  const auto kept = folders::data_folder_journal();
  const auto outcome = folders::save_workspace_folders(
      saved, folders.fingerprints,
      [&host](const std::string& path) { host.emit("collection-folder-changed", json{{"path", path}}); },
      kept ? &*kept : nullptr, &unchanged, &handed);
  // The agents hear of what the user changed once the folders hold it.
  versions->tell();
  auto file = folders::workspace_file(molvek::util::data_dir());
  if (!file) {
    unsaved.saved(saved, false);
    co_return file.error();
  }
  if (!copies || copies->dir() != folders::FolderCopies(file->parent_path()).dir()) copies.emplace(file->parent_path());
  const std::set<std::string> kept_elsewhere = copies->update(saved, folders.fingerprints, outcome);
  json merged;  // the collections another copy of the program changed meanwhile, merged in
  auto written = folders::write_workspace_file(saved, *file, &stamp, &kept_elsewhere, &merged, &unchanged, &handed);
  unsaved.saved(saved, outcome.failed.empty() && written);
  if (!written) co_return written.error();
  json answer = folders::save_answer(outcome, *written);
  if (!merged.is_null()) answer["merged"] = std::move(merged);
  order = std::move(taken);
  published = version;
  co_return answer;
}

}  // namespace molvek_lib::workspace
