#include "app/workspace/workspace_state.hpp"

#include <boost/asio/post.hpp>
#include <set>
#include <utility>
#include <variant>
#include <vector>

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

boost::asio::awaitable<commands::Answer> Workspace::load(folders::FolderWatch& folders, commands::Host& host,
                                                        std::function<bool()> go_on) {
  co_return co_await commands::run_blocking([&] { return load_now(folders, host, go_on); });
}

commands::Answer Workspace::load_now(folders::FolderWatch& folders, commands::Host& host, const std::function<bool()>& go_on) {
  // A page loaded again after its process ended may ask while the core still writes what the
  // old page handed over: reading first would show the older file, and the next save would
  // write it back over the newer one. Bounded as quitting is; waited for before the lock, which
  // the save under way holds.
  (void)folders.saves.wait_idle(folders::kQuitWaitsForSaves);
  std::lock_guard one_at_a_time(mutex_);
  auto file = folders::workspace_file(molvek::util::data_dir());
  if (!file) return file.error();
  stamp_.note(*file);  // before the read: a write in between is taken as another copy's
  auto workspace = folders::load_workspace_file(*file, folders.fingerprints, go_on);
  if (workspace) stamp_.remember(*workspace);
  const auto unsaved = unsaved_.get();
  // The page's version is what this load hands out (or the unsaved one it is offered): the
  // copies the page before held are let go of.
  if (workspace) folders::hold_page_version(folders.fingerprints, *workspace, unsaved.get());
  // What the disk refused is offered before the answer (events reach the page first): a page
  // loaded again after its process ended would otherwise show only the older saved state.
  if (unsaved) host.emit("workspace-unsaved", *unsaved);
  if (!workspace) return workspace.error();
  if (!workspace->is_null()) {
    // The agents' edits announced so far are the page's to take from their events; its saves
    // name the last one they hold (see CurrentWorkspace::hand).
    const std::uint64_t seen = versions_.last_agent_edit();
    (void)versions_.hand(*workspace);
    versions_.tell();
    if (workspace->is_object()) (*workspace)["agentSeen"] = seen;
  }
  return std::move(*workspace);
}

boost::asio::awaitable<commands::Answer> Workspace::save(Change change, folders::FolderWatch& folders, commands::Host& host) {
  // Held from the call until the answer, queued time included: quitting waits for it.
  folders::SavesInFlight::Ticket ticket(folders.saves);
  // Converting and writing every folder of a large workspace took the window's thread for a
  // fifth of a second, and key presses waited behind it. The page keeps one save in flight,
  // so saves still land in the order they were made.
  if (auto* page = std::get_if<PageSave>(&change)) {
    co_return co_await commands::run_blocking([&] { return save_now(std::move(page->delta), folders, host); });
  }
  co_return co_await commands::run_blocking([&] { return folder_now(std::move(change), folders); });
}

commands::Answer Workspace::save_now(json delta, folders::FolderWatch& folders, commands::Host& host) {
  // The page's {"id", "unchanged"} entries: freed on another pool thread once the files are
  // written (ten thousand small frees are no part of the answer), or here on a failed take.
  std::vector<json> spent;
  std::lock_guard one_at_a_time(mutex_);
  std::set<std::string> unchanged;
  folders::HandedRequests handed;
  // Kept beside the held copy only once that copy is made: a save cut short keeps none.
  folders::RequestOrder taken = std::exchange(order_, {});
  if (!folders::take_unchanged(delta, held_, unchanged, &handed, &taken, &spent)) {
    held_ = nullptr;
    published_.reset();
    return json{{"failed", json::array()}, {"needWhole", true}};  // nothing written: the page sends all
  }
  // Before anything is written; the version handed over is what this save writes.
  std::set<std::string> relaid;  // collections an agent changed since what the page handed
  auto [version, replaced] = versions_.hand(std::move(delta), &relaid);
  for (const auto& id : relaid) {  // written whole, and ordered afresh at the next save
    unchanged.erase(id);
    handed.erase(id);
    taken.erase(id);
  }
  const json& saved = version->handed_over();
  // What the page's version derives from now, held before this save reads any folder.
  folders::hold_page_version(folders.fingerprints, saved);
  const bool ours = published_ && replaced == published_;
  published_.reset();
  json merged;  // the collections another copy of the program changed meanwhile, merged in
  auto written = write(saved, folders, host, &unchanged, &handed, &merged);
  if (!written) {
    held_ = nullptr;
    return written.error();
  }
  const auto& [outcome, other_copy] = *written;
  json answer = folders::save_answer(outcome, other_copy);
  if (!merged.is_null()) answer["merged"] = std::move(merged);
  held_ = next_held(std::move(replaced), ours, saved, unchanged, handed);
  order_ = std::move(taken);
  published_ = std::move(version);
  if (!spent.empty()) boost::asio::post(commands::blocking_pool(), [gone = std::move(spent)]() mutable { gone.clear(); });
  return answer;
}

commands::Answer Workspace::folder_now(Change change, folders::FolderWatch& folders) {
  std::lock_guard one_at_a_time(mutex_);
  const molvek::store::Journal* kept = journal();
  if (auto* mine = std::get_if<KeepMine>(&change)) {
    auto written = folders::keep_mine(mine->mine, mine->generation, mine->path, folders.fingerprints, kept, mine->unread);
    if (!written) return written.error();
    return std::move(*written);
  }
  if (auto* whole = std::get_if<FolderSave>(&change)) {
    if (auto st = folders::save_folder(whole->collection, whole->path, folders.fingerprints); !st) return st.error();
    return json(nullptr);
  }
  auto loaded = folders::load_folder_value(std::get<FolderOpen>(change).path, folders.fingerprints, kept, true);
  if (!loaded) return loaded.error();
  return std::move(*loaded);
}

const molvek::store::Journal* Workspace::journal() {
  journal_ = folders::data_folder_journal();  // the data folder as it is named now
  return journal_ ? &*journal_ : nullptr;
}

molvek::Result<Workspace::Written> Workspace::write(const json& saved, folders::FolderWatch& folders, commands::Host& host,
                                                    const std::set<std::string>* unchanged,
                                                    const folders::HandedRequests* handed, json* merged) {
  // Every folder is tried and "workspace.json" is written whatever happened to them: one folder
  // that cannot be written must not cost the other collections, the history or the environments.
  const molvek::store::Journal* kept = journal();
  Written out;
  out.outcome = folders::save_workspace_folders(
      saved, folders.fingerprints,
      [&host](const std::string& path) { host.emit("collection-folder-changed", json{{"path", path}}); }, kept, unchanged, handed);
  // The agents hear of what the user changed once the folders hold it.
  versions_.tell();
  auto file = folders::workspace_file(molvek::util::data_dir());
  if (!file) {
    unsaved_.saved(saved, false);
    return file.error();
  }
  if (!copies_ || copies_->dir() != folders::FolderCopies(file->parent_path()).dir()) copies_.emplace(file->parent_path());
  const std::set<std::string> kept_elsewhere = copies_->update(saved, folders.fingerprints, out.outcome);
  if (!merged && stamp_.changed_since(*file)) {
    // Another copy of the program wrote the file: only a save of the page's merges it and tells
    // the page, so the page's next save writes it.
    unsaved_.saved(saved, false);
    return out;
  }
  auto written = folders::write_workspace_file(saved, *file, &stamp_, &kept_elsewhere, merged, unchanged, handed);
  unsaved_.saved(saved, out.outcome.failed.empty() && written);
  if (!written) return written.error();
  out.otherCopy = std::move(*written);
  return out;
}

boost::asio::awaitable<molvek::Result<AgentEdited>> Workspace::agent_edit(AgentChange change, commands::Host& host) {
  auto* folders = host.states().try_state<folders::FolderWatch>();
  if (!folders) co_return publish_agent_edit(versions_, change, host);
  folders::SavesInFlight::Ticket ticket(folders->saves);
  // On the blocking pool, where the wait for a save under way and the writes block no session;
  // the caller (an MCP session's strand) resumes on its own executor once it is done.
  co_return co_await commands::run_blocking([&] { return agent_edit_now(change, *folders, host); });
}

molvek::Result<AgentEdited> Workspace::agent_edit_now(const AgentChange& change, folders::FolderWatch& folders, commands::Host& host) {
  std::lock_guard one_at_a_time(mutex_);
  if (auto made = publish_agent_edit(versions_, change, host); !made) return made.error();
  // The current version holds the edit (and whatever the page or other agents changed since):
  // its collection is written, every other one is as the last save left it.
  const std::shared_ptr<const WorkspaceView> version = versions_.get();
  if (!version) return AgentEdited{json(nullptr)};
  // With the history entries agents' sends added since: what a send says it added is written too.
  const json& saved = version->value();
  std::set<std::string> unchanged;
  if (const json* list = version->list("collections")) {
    for (const auto& c : *list) {
      if (c.is_object() && c.contains("id") && c["id"].is_string() && c["id"] != change.collection) unchanged.insert(c["id"].get<std::string>());
    }
  }
  auto written = write(saved, folders, host, &unchanged, nullptr, nullptr);
  if (!written) return AgentEdited{written.error()};
  return AgentEdited{folders::save_answer(written->outcome, written->otherCopy)};
}

}  // namespace molvek_lib::workspace
