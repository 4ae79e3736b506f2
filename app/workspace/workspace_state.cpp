#include "app/workspace/workspace_state.hpp"

#include <set>
#include <utility>

#include "app/commands/runtime.hpp"
#include "core/util/paths.hpp"

namespace molvek_lib::workspace {
namespace {

// The workspace a save made (SAVED), for the next one to take its unchanged parts from: the
// version of the save before, once no reader holds it (REPLACED, when OURS), with what this save
// changed laid over it; else a whole copy.
json next_held(std::shared_ptr<const WorkspaceView> replaced, bool ours, const json& saved,
               const std::set<std::string>& unchanged, const folders::HandedRequests& handed) {
  if (ours) {
    if (auto older = WorkspaceView::release(std::move(replaced))) return folders::layered_copy(std::move(*older), saved, unchanged, handed);
  }
  return saved;
}

}  // namespace

boost::asio::awaitable<commands::Answer> Workspace::save(json delta, folders::FolderWatch& folders, commands::Host& host) {
  // Held from the call until the answer, queued time included: quitting waits for it.
  folders::SavesInFlight::Ticket ticket(folders.saves);
  // Converting and writing every folder of a large workspace took the window's thread for a
  // fifth of a second, and key presses waited behind it. The page keeps one save in flight,
  // so saves still land in the order they were made.
  co_return co_await commands::run_blocking([&] { return save_now(std::move(delta), folders, host); });
}

commands::Answer Workspace::save_now(json delta, folders::FolderWatch& folders, commands::Host& host) {
  std::lock_guard one_at_a_time(mutex);
  std::set<std::string> unchanged;
  folders::HandedRequests handed;
  // Kept beside the held copy only once that copy is made: a save cut short keeps none.
  folders::RequestOrder taken = std::exchange(order, {});
  if (!folders::take_unchanged(delta, held, unchanged, &handed, &taken)) {
    held = nullptr;
    published.reset();
    return json{{"failed", json::array()}, {"needWhole", true}};  // nothing written: the page sends all
  }
  // Before anything is written; the version handed over is what this save writes.
  std::set<std::string> relaid;  // collections an agent changed since what the page handed
  auto [version, replaced] = versions->hand(std::move(delta), &relaid);
  for (const auto& id : relaid) {  // written whole, and ordered afresh at the next save
    unchanged.erase(id);
    handed.erase(id);
    taken.erase(id);
  }
  const json& saved = version->handed_over();
  const bool ours = published && replaced == published;
  published.reset();
  json merged;  // the collections another copy of the program changed meanwhile, merged in
  auto written = write(saved, folders, host, &unchanged, &handed, &merged);
  if (!written) {
    held = nullptr;
    return written.error();
  }
  const auto& [outcome, other_copy] = *written;
  json answer = folders::save_answer(outcome, other_copy);
  if (!merged.is_null()) answer["merged"] = std::move(merged);
  held = next_held(std::move(replaced), ours, saved, unchanged, handed);
  order = std::move(taken);
  published = std::move(version);
  return answer;
}

molvek::Result<Workspace::Written> Workspace::write(const json& saved, folders::FolderWatch& folders, commands::Host& host,
                                                    const std::set<std::string>* unchanged,
                                                    const folders::HandedRequests* handed, json* merged) {
  // Every folder is tried and "workspace.json" is written whatever happened to them: one folder
  // that cannot be written must not cost the other collections, the history or the environments.
  const auto kept = folders::data_folder_journal();
  Written out;
  out.outcome = folders::save_workspace_folders(
      saved, folders.fingerprints,
      [&host](const std::string& path) { host.emit("collection-folder-changed", json{{"path", path}}); },
      kept ? &*kept : nullptr, unchanged, handed);
  // The agents hear of what the user changed once the folders hold it.
  versions->tell();
  auto file = folders::workspace_file(molvek::util::data_dir());
  if (!file) {
    unsaved.saved(saved, false);
    return file.error();
  }
  if (!copies || copies->dir() != folders::FolderCopies(file->parent_path()).dir()) copies.emplace(file->parent_path());
  const std::set<std::string> kept_elsewhere = copies->update(saved, folders.fingerprints, out.outcome);
  if (!merged && stamp.changed_since(*file)) {
    // Another copy of the program wrote the file: only a save of the page's merges it and tells
    // the page, so the page's next save writes it.
    unsaved.saved(saved, false);
    return out;
  }
  auto written = folders::write_workspace_file(saved, *file, &stamp, &kept_elsewhere, merged, unchanged, handed);
  unsaved.saved(saved, out.outcome.failed.empty() && written);
  if (!written) return written.error();
  out.otherCopy = std::move(*written);
  return out;
}

molvek::Result<json> Workspace::write_agent_edit_now(const std::string& collection_id, folders::FolderWatch& folders,
                                                    commands::Host& host) {
  std::lock_guard one_at_a_time(mutex);
  // The current version holds the edit (and whatever the page or other agents changed since):
  // its collection is written, every other one is as the last save left it.
  const std::shared_ptr<const WorkspaceView> version = versions->get();
  if (!version) return json(nullptr);
  // With the history entries agents' sends added since: what a send says it added is written too.
  const json& saved = version->value();
  std::set<std::string> unchanged;
  if (const json* list = version->list("collections")) {
    for (const auto& c : *list) {
      if (c.is_object() && c.contains("id") && c["id"].is_string() && c["id"] != collection_id) unchanged.insert(c["id"].get<std::string>());
    }
  }
  auto written = write(saved, folders, host, &unchanged, nullptr, nullptr);
  if (!written) return written.error();
  return folders::save_answer(written->outcome, written->otherCopy);
}

boost::asio::awaitable<molvek::Result<json>> Workspace::write_agent_edit(std::string collection_id, folders::FolderWatch& folders,
                                                                         commands::Host& host) {
  folders::SavesInFlight::Ticket ticket(folders.saves);
  // On the blocking pool, where the wait for a save under way and the writes block no session;
  // the caller (an MCP session's strand) resumes on its own executor once it is done.
  co_return co_await commands::run_blocking([&] { return write_agent_edit_now(collection_id, folders, host); });
}

}  // namespace molvek_lib::workspace
