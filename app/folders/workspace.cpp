#include "app/folders/workspace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>
#include <unordered_set>

#include "core/json/json.hpp"
#include "core/model/collection.hpp"
#include "core/store/error.hpp"
#include "core/store/fingerprint.hpp"
#include "core/store/journal.hpp"
#include "core/store/layout.hpp"
#include "core/store/store.hpp"
#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "core/workspace/plan.hpp"

namespace molvek_lib::folders {
namespace {

namespace fs = std::filesystem;
using molvek::Errc;
using molvek::make_error;
namespace store = molvek::store;
namespace model = molvek::model;
namespace plan = molvek::workspace;

// Loads FOLDER and records its fingerprint; the caller holds the registry lock. Files refused
// unread go to REFUSED. A fault that escapes the store (a bug met by a hostile file) fails this
// collection alone. A request whose file another program renamed keeps the place the registry
// knew it at (see KnownPlaces); AS_LISTED, when given, gets the request ids in the order the
// folder's own lists give.
molvek::Result<model::Collection> load_locked(const fs::path& folder, store::FingerprintRegistry& registry,
                                              std::vector<molvek::Error>& refused, store::RequestFiles* files = nullptr,
                                              std::vector<std::string>* as_listed = nullptr) {
  molvek::Result<model::Collection> loaded = make_error(Errc::internal, "");
  // Seen before the read, so a change while it reads is never taken for what was read.
  store::FingerprintRegistry::Seen seen = registry.look(folder);
  store::KnownPlaces places;
  places.before = registry.places(folder);
  try {
    loaded = store::load_collection(folder, store::path_text(folder), &refused, files, &places);
  } catch (const std::exception& e) {
    loaded = make_error(Errc::internal, store::path_text(folder) + ": the folder could not be read (" + e.what() + ")");
  }
  registry.remember_read(folder, std::move(seen));
  if (loaded) registry.remember_places(folder, std::move(places.now));
  if (as_listed) *as_listed = std::move(places.asListed);
  return loaded;
}

// What the folder holds as its files list it: LOADED with its requests in the order AS_LISTED
// gives (see load_locked). Where a renamed file kept its request's place, the two differ, so the
// next save of the page's copy writes the order with the new name.
model::Collection as_listed_copy(const model::Collection& loaded, const std::vector<std::string>& as_listed) {
  std::map<std::string_view, std::size_t> rank;
  for (const auto& id : as_listed) rank.emplace(id, rank.size());
  const auto rank_of = [&](const model::HttpRequest& r) {
    const auto it = rank.find(r.id);
    return it == rank.end() ? rank.size() : it->second;
  };
  model::Collection out = loaded;
  std::stable_sort(out.requests.begin(), out.requests.end(),
                   [&](const model::HttpRequest& a, const model::HttpRequest& b) { return rank_of(a) < rank_of(b); });
  return out;
}

// Whether LOADED's requests come in the order AS_LISTED gives.
bool in_listed_order(const model::Collection& loaded, const std::vector<std::string>& as_listed) {
  if (as_listed.size() != loaded.requests.size()) return false;
  for (std::size_t i = 0; i < as_listed.size(); ++i) {
    if (loaded.requests[i].id != as_listed[i]) return false;
  }
  return true;
}

// The copy a load records as what the folder holds (see as_listed_copy): LOADED itself unless a
// renamed file kept its place.
model::Collection held_copy(const model::Collection& loaded, const std::vector<std::string>& as_listed) {
  return in_listed_order(loaded, as_listed) ? loaded : as_listed_copy(loaded, as_listed);
}

// The folder's lock, for a writer that reads what it decides from under it and holds it until it
// has written (see core/workspace/README.md); none for a folder that does not exist yet (the save
// that makes it takes the lock itself). The error: another writer held it past the bound.
molvek::Result<std::optional<molvek::util::FileLock>> lock_folder(const fs::path& folder) {
  if (std::error_code ec; !fs::is_directory(folder, ec)) return std::optional<molvek::util::FileLock>();
  auto taken = molvek::util::FileLock::acquire(folder, store::kFolderLockWait);
  if (!taken) return std::move(taken).error();
  return std::optional<molvek::util::FileLock>(std::move(*taken));
}

// The generation of the copy a page's entry derives from (see FingerprintRegistry::remember_base).
std::optional<std::uint64_t> base_of(const json& entry) {
  auto it = entry.find(kBaseMember);
  if (it == entry.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The first line of an error text, for a sentence of its own.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The kStaleMember of the edits STALE: the user's versions of the requests, and how many.
json stale_member(const store::Edits& stale) {
  json requests = json::array();
  for (const auto& [id, r] : stale.requests) {
    if (r) requests.push_back(r->to_value());
  }
  return {{"requests", std::move(requests)}, {"count", stale.size()}};
}

// The copy handed to the page: the folder's collection (BASE, as the files hold it) under the
// entry's own id, with the edits the folder has not accepted yet laid over it, those made against
// what it holds no more (another program changed them since) offered beside it instead.
json handed_value(const model::Collection& base, const json& entry, const store::Edits& kept, std::uint64_t generation,
                  bool sort = true) {
  store::Sorted sorted;
  if (!sort) {
    sorted.fresh = kept;
    sorted.stale.requests = std::move(sorted.fresh.crossed);  // never laid over
  } else if (!kept.empty()) {
    sorted = store::sort_out(kept, base);
  }
  model::Collection mine = sorted.fresh.empty() ? base : store::apply(base, sorted.fresh);
  if (entry.contains("id") && entry["id"].is_string()) mine.id = entry["id"].get<std::string>();
  json out = mine.to_value();
  out[kBaseMember] = generation;
  if (!sorted.fresh.empty()) out[kPendingMember] = sorted.fresh.size();
  if (!sorted.stale.empty()) out[kStaleMember] = stale_member(sorted.stale);
  return out;
}

// The texts of the refused files, as the collection's "fileErrors" member.
json file_errors(const std::vector<molvek::Error>& refused) {
  json out = json::array();
  for (const auto& e : refused) out.push_back(e.message);
  return out;
}

bool folder_backed(const json& entry) {
  return entry.is_object() && entry.contains("path") && entry["path"].is_string();
}

std::string text_member(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

FolderFailure failure_of(const json& entry, std::string error, bool kept = true) {
  return {text_member(entry, "id"), text_member(entry, "name"), text_member(entry, "path"), std::move(error), kept};
}

// What a write of C to FOLDER that ended with ST leaves recorded; the caller holds the registry
// lock. Success records the new stamp and, as the copy of GENERATION (a new one when none), what
// the folder now holds (its request FILES); a failure records no new fingerprint, only what it
// left as ours (see remember_failed_write). With SEEN (the folder as the save found it, under its
// lock), only TOUCHED, the files the write replaced or removed, are recorded as ours: a change
// another program made meanwhile still shows. The generation the folder now holds is the answer.
molvek::Result<std::uint64_t> note_write(molvek::Status st, const model::Collection& c, const fs::path& folder,
                                         store::FingerprintRegistry& registry, std::optional<std::uint64_t> generation,
                                         store::RequestFiles files, const store::FingerprintRegistry::Seen* seen,
                                         const std::vector<fs::path>& touched) {
  if (!st) {
    registry.remember_failed_write(folder, store::fingerprint(folder));
    return std::move(st).error();
  }
  if (seen) registry.remember_own_write(folder, *seen, touched);
  else registry.remember_written(folder);
  if (!generation) return registry.remember_base(folder, c, std::move(files));
  registry.update_base(folder, *generation, c, std::move(files));
  return *generation;
}

// Writes C to FOLDER whole under the registry lock, and records the request files it removed, so
// an undone delete writes its file again under the same name. A fault that escapes the store
// fails this collection alone. HELD: the folder's lock, taken by the caller. See note_write.
molvek::Result<std::uint64_t> save_whole(const model::Collection& c, const fs::path& folder, store::FingerprintRegistry& registry,
                                         std::optional<std::uint64_t> generation, const molvek::util::FileLock* held = nullptr) {
  molvek::Status st;
  store::RequestFiles files;
  std::vector<fs::path> touched;
  std::optional<store::FingerprintRegistry::Seen> seen;
  if (held) seen = registry.look(folder);
  try {
    auto saved = store::save_collection(c, folder, registry.removed_files(folder), held);
    if (saved) {
      registry.remember_removed_files(folder, saved->removedRequests);
      registry.remember_places(folder, saved->files);  // the order written lists them all
      files = std::move(saved->files);
      touched = std::move(saved->written);
      touched.insert(touched.end(), saved->removed.begin(), saved->removed.end());
    } else {
      st = std::move(saved).error();
    }
  } catch (const std::exception& e) {
    st = make_error(Errc::internal, store::path_text(folder) + ": the folder could not be written (" + e.what() + ")");
  }
  return note_write(std::move(st), c, folder, registry, generation, std::move(files), seen ? &*seen : nullptr, touched);
}

// The requests EDITS changed against BASE (the copy GENERATION, which the folder holds) written to
// their own files, and C recorded as what the folder holds; none when that cannot do it alone (a
// ".env" that is no plain file, a secret that changed): the plan then writes the folder whole. The
// caller holds the registry lock and the folder's (HELD). See note_write.
std::optional<molvek::Result<std::uint64_t>> save_difference(const store::Edits& edits, const model::Collection& c,
                                                             const model::Collection& base, const fs::path& folder,
                                                             store::FingerprintRegistry& registry, std::uint64_t generation,
                                                             const molvek::util::FileLock* held) {
  const store::RequestFiles* known = registry.base_files(folder, generation);
  if (!known) return std::nullopt;
  std::vector<fs::path> touched;
  for (const auto& [id, _] : edits.requests) {
    if (const auto file = known->find(id); file != known->end()) touched.push_back(file->second);
  }
  std::optional<store::FingerprintRegistry::Seen> seen;
  if (held) seen = registry.look(folder);
  molvek::Status st;
  try {
    auto wrote = store::save_in_place(edits, base, folder, *known, held);
    if (!wrote) st = std::move(wrote).error();
    else if (!*wrote) return std::nullopt;
  } catch (const std::exception& e) {
    st = make_error(Errc::internal, store::path_text(folder) + ": the folder could not be written (" + e.what() + ")");
  }
  return note_write(std::move(st), c, folder, registry, generation, *known, seen ? &*seen : nullptr, touched);
}

// Whether EDITS (MINE against BASE) change requests alone, each kept in its place and its folder:
// the collection's own fields and folders and the requests' order as BASE has them.
bool requests_only(const store::Edits& edits, const model::Collection& base, const model::Collection& mine) {
  if (edits.meta || edits.requests.empty() || base.requests.size() != mine.requests.size()) return false;
  for (std::size_t i = 0; i < base.requests.size(); ++i) {
    if (base.requests[i].id != mine.requests[i].id || base.requests[i].folderId != mine.requests[i].folderId) return false;
  }
  return std::all_of(edits.requests.begin(), edits.requests.end(), [](const auto& e) { return e.second.has_value(); });
}

// Keeps in the journal what MINE changed against BASE (and whatever the journal held already),
// since the folder did not take it. Nothing without a journal.
molvek::Status keep_edits(const store::Journal* journal, const fs::path& folder, const model::Collection* base,
                          const model::Collection& mine) {
  if (!journal) return {};
  // Without the copy the page's version derives from, only what the journal names is known to be
  // the user's; with it, exactly what the page still changes is kept.
  return journal->write(folder, store::refresh(journal->read(folder), base, mine));
}

// A changed collection whose folder holds the page's last copy: only the requests handed over
// whole (WHOLE) are converted and compared, those that changed go to their files, and the copy of
// GENERATION takes them in place. The ids written are the answer; none when the entry is more than
// requests changed in place (one added, removed, moved or unreadable, the collection's own fields
// changed) or the write fails: the caller then saves it whole, which says why. The caller holds
// the registry lock.
std::optional<std::vector<std::string>> save_in_step(const json& entry, const fs::path& folder, store::FingerprintRegistry& registry,
                                                     std::uint64_t generation, const HandedCollection& handed,
                                                     const molvek::util::FileLock* held, std::optional<std::uint64_t> mark) {
  const std::set<std::string>& whole = handed.whole;
  model::Collection* base = registry.base_to_update(folder, generation);
  const auto* files = registry.base_files(folder, generation);
  const auto requests = entry.find("requests");
  if (!base || !files || requests == entry.end() || !requests->is_array() || requests->size() != base->requests.size())
    return std::nullopt;
  json own = json::object();
  for (const auto& [key, value] : entry.items()) {
    if (key != "requests") own[key] = value;
  }
  auto fields = model::Collection::from_value(own);
  if (!fields || fields->path != base->path || !(store::meta_of(*fields) == store::meta_of(*base))) return std::nullopt;
  store::Edits edits;
  std::vector<std::size_t> at;
  // The folder's copy is the page's last one, so when every request kept its place only those
  // handed over whole need a look.
  std::vector<std::size_t> every;
  if (!handed.inPlace) {
    every.resize(requests->size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
  }
  for (const std::size_t i : handed.inPlace ? handed.places : every) {
    const json& r = (*requests)[i];
    const auto id = r.is_object() ? r.find("id") : r.end();
    if (id == r.end() || !id->is_string() || id->get_ref<const std::string&>() != base->requests[i].id) return std::nullopt;
    if (!whole.count(base->requests[i].id)) continue;
    auto mine = model::HttpRequest::from_value(r);
    if (!mine) return std::nullopt;
    if (*mine == base->requests[i]) continue;
    edits.requests.emplace_back(base->requests[i].id, std::move(*mine));
    at.push_back(i);
  }
  std::vector<std::string> ids;
  if (edits.empty()) return ids;
  // The folder was found as recorded: its stamp moves by what the written files' stamps do.
  // EACH, when given, takes every file's stamp too.
  auto stamps = [&](store::FileStamps* each) -> std::optional<std::uint64_t> {
    std::uint64_t sum = 0;
    for (const auto& [id, _] : edits.requests) {
      auto file = files->find(id);
      auto one = file == files->end() ? std::nullopt : store::file_stamp(folder, file->second);
      if (!one) return std::nullopt;
      sum += *one;
      if (each) each->insert_or_assign(store::file_stamp_key(file->second), *one);
    }
    return sum;
  };
  const std::optional<std::uint64_t> before = stamps(nullptr);
  try {
    auto wrote = store::save_in_place(edits, *base, folder, *files, held);
    if (!wrote || !*wrote) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The mark is the one the folder was found ours at (MARK, taken under its lock), never one taken
  // now: a report that came in while we wrote may be another program's, so the next look walks
  // the stamps, and only the files written here moved by our own write.
  store::FileStamps written;
  const std::optional<std::uint64_t> after = before ? stamps(&written) : std::nullopt;
  if (before && after) registry.remember_written_files(folder, *before, *after, mark, &written);
  else registry.remember_written(folder);
  for (std::size_t k = 0; k < at.size(); ++k) {
    ids.push_back(edits.requests[k].first);
    base->requests[at[k]] = std::move(*edits.requests[k].second);
  }
  return ids;
}

}  // namespace

// Shared by every copy of the program on the data folder: each keeps its own edits there.
store::Journal pending_journal(const fs::path& data_dir) { return store::Journal(data_dir / "pending", true, store::this_copy()); }

std::optional<store::Journal> data_folder_journal() {
  const auto dir = molvek::util::data_dir();
  if (dir.empty()) return std::nullopt;
  return pending_journal(dir);
}

molvek::Result<fs::path> workspace_file(const fs::path& data_dir) {
  if (data_dir.empty()) return make_error(Errc::not_found, "could not determine the application data directory");
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return molvek::make_os_error(molvek::util::os_error_text(ec.value()), ec.value());
  return data_dir / "workspace.json";
}

molvek::Result<json> load_workspace_file(const fs::path& file, store::FingerprintRegistry& registry,
                                         const std::function<bool()>& go_on) {
  auto text = molvek::util::read_file(file);
  if (!text) {
    if (text.error().code == Errc::not_found) return json(nullptr);
    return make_error(Errc::io, text.error().message);
  }
  auto value = molvek::json::read_text<json>(*text);
  if (!value) return make_error(Errc::invalid_input, file.string() + ": " + value.error().message);
  json workspace = std::move(*value);
  if (workspace.is_object() && workspace.contains("collections") && workspace["collections"].is_array()) {
    const store::Journal journal = pending_journal(file.parent_path());
    const FolderCopies copies(file.parent_path());
    for (auto& entry : workspace["collections"]) {
      if (!folder_backed(entry)) continue;
      if (go_on && !go_on()) return make_error(Errc::cancelled, "Loading the workspace was cancelled.");
      const fs::path folder = store::expand_home(entry["path"].get<std::string>());
      std::vector<molvek::Error> refused;
      store::RequestFiles files;
      std::vector<std::string> listed;
      auto lock = registry.lock();
      // Where each request stood when an earlier run last read or wrote the folder.
      if (registry.places(folder).empty()) registry.remember_places(folder, copies.places(folder));
      molvek::Result<model::Collection> loaded = load_locked(folder, registry, refused, &files, &listed);
      // Edits an earlier run could not write there come back with the folder's copy; those of a
      // copy of the program still running stay its own.
      const store::Edits kept = journal.adopt(folder);
      if (!loaded) {
        // The stored copy is what the page edits from now on; what it changes is kept until the
        // folder reads again.
        const std::string error = loaded.error().message;
        auto stored = model::Collection::from_value(entry);
        if (stored && !entry.contains("requests")) {
          // A "workspace.json" that holds only the collection's own fields: its requests as the
          // folder last held them, its variables as its ".env" holds them (never copied here).
          if (auto requests = copies.read(folder)) stored->requests = std::move(*requests);
          if (!entry.contains("variables")) {
            if (auto variables = store::load_variables(folder)) stored->variables = std::move(*variables);
          }
        }
        if (stored) {
          // The stored copy may hold the kept edits already: the copy they were made against is
          // what the page's version derives from, and every kept edit is laid over it (whether the
          // folder changed beneath them is known only once it reads).
          *stored = store::before(std::move(*stored), kept);
          const std::uint64_t generation = registry.remember_base(folder, *stored);
          entry = handed_value(*stored, entry, kept, generation, false);
        } else {
          entry.erase(kBaseMember);  // an earlier run's number names no copy of this one
        }
        entry["error"] = error;
        continue;
      }
      // As the files hold it: an entry whose own id differs is written once, so the two agree.
      const std::uint64_t generation = registry.remember_base(folder, held_copy(*loaded, listed), std::move(files));
      entry = handed_value(*loaded, entry, kept, generation);
      if (!refused.empty()) entry["fileErrors"] = file_errors(refused);
    }
  }
  return workspace;
}

namespace {

/// One folder-backed collection of a save: what its plan is decided from, gathered under the
/// folder's lock, and what carrying the action out needs.
struct FolderRun {
  const json& entry;
  std::string id;
  fs::path folder;
  store::FingerprintRegistry& registry;
  const store::Journal* journal;
  const HandedRequests* handed;
  FolderSaveOutcome& out;
  std::vector<std::string>& changedPaths;

  plan::FolderFacts facts;
  std::string lockedOut;  // why the lock could not be had
  const molvek::util::FileLock* holding = nullptr;
  std::optional<std::uint64_t> mark;  // the watch's mark before the look at the disk
  std::optional<std::uint64_t> newest;
  std::optional<std::uint64_t> generation;
  HandedRequests::const_iterator whole;
  std::optional<std::vector<fs::path>> writes;  // the files a save in step writes, when known
  std::optional<model::Collection> collection;
  const model::Collection* base = nullptr;
  store::Edits edits;   // what the page's copy changes against its base, when only requests
  std::string refused;  // why the page's copy does not read
  std::string shown;    // the path as the page names it
};

/// Every fact of the folder but what converting the page's copy tells (convert_facts), read under
/// its lock HELD (none for an unreadable folder; an error: another writer kept it past the bound),
/// which the caller holds from before this until the folder is done: a save that waited for
/// another copy of the program (or any writer that takes the lock) then finds what that writer
/// left, never what it found before it waited. The caller holds the registry lock too.
void gather_facts(FolderRun& run, const molvek::Result<std::optional<molvek::util::FileLock>>& held) {
  auto& f = run.facts;
  run.lockedOut = held ? std::string() : held.error().message;
  f.lockRefused = !held;
  run.holding = held && *held ? &**held : nullptr;
  // Taken before the look below: a report after it shows as a moved mark.
  run.mark = run.registry.quiet_mark(run.folder);
  run.newest = run.registry.newest_base(run.folder);
  run.generation = base_of(run.entry) ? base_of(run.entry) : run.newest;
  run.whole = run.handed ? run.handed->find(run.id) : HandedRequests::const_iterator();
  f.inStep = run.handed && run.whole != run.handed->end() && run.generation && run.generation == run.newest &&
             !run.registry.partly_written(run.folder) && run.registry.in_step(run.folder, *run.generation);
  // A save in step writes no more than the files of the requests handed over whole: only they
  // need be as we left them, not every file of the folder.
  if (const auto* files = f.inStep ? run.registry.base_files(run.folder, *run.generation) : nullptr) {
    run.writes.emplace();
    for (const auto& rid : run.whole->second.whole) {
      auto file = files->find(rid);
      if (file == files->end()) {
        run.writes.reset();
        break;
      }
      run.writes->push_back(file->second);
    }
  }
  // From the stamps whatever the watch's mark says, read here under the lock.
  f.oursOnDisk = f.unreadable || f.lockRefused ||
                 (run.writes ? run.registry.left_by_us_now(run.folder, *run.writes) : run.registry.left_by_us_on_disk(run.folder));
}

/// What the page's copy, read as a collection, tells against the copy it derives from. Only a
/// save that leaves the folder holding that copy keeps the two in step.
void convert_facts(FolderRun& run) {
  auto& f = run.facts;
  auto read = model::Collection::from_value(run.entry);
  f.converts = static_cast<bool>(read);
  if (!read) {
    run.refused = read.error().message;
    return;
  }
  run.collection = std::move(*read);
  run.shown = run.collection->path.value_or(run.entry["path"].get<std::string>());
  run.base = run.generation ? run.registry.base(run.folder, *run.generation) : nullptr;
  f.baseKnown = run.base != nullptr;
  f.edited = !run.base || run.registry.partly_written(run.folder) || !(*run.base == *run.collection);
  f.undecided = base_of(run.entry) && run.newest && *base_of(run.entry) != *run.newest;
  f.filesKnown = run.base && !run.registry.partly_written(run.folder) && run.registry.base_files(run.folder, *run.generation);
  if (f.filesKnown && f.edited) {
    run.edits = store::diff(*run.base, *run.collection);
    f.requestsOnly = requests_only(run.edits, *run.base, *run.collection);
  }
  if (run.generation) run.registry.note_in_step(run.folder, *run.generation, false);
}

/// write_in_step: the requests handed over whole go to their files. False when it cannot do it:
/// the facts then say so, for the whole save.
bool write_in_step(FolderRun& run) {
  if (auto ids = save_in_step(run.entry, run.folder, run.registry, *run.generation, run.whole->second, run.holding, run.mark)) {
    if (!ids->empty()) run.out.written.emplace(store::path_key(run.folder), std::move(*ids));
    if (run.journal) (void)run.journal->clear(run.folder);  // the files hold it
    return true;
  }
  // A whole save may write any file: every file must be as we left it.
  run.facts.inStepFailed = true;
  if (run.writes) run.facts.oursOnDisk = run.facts.unreadable || run.registry.left_by_us_on_disk(run.folder);
  return false;
}

/// The journal holds what the page still changes, no more: an edit typed back or discarded
/// leaves it with this save. A failure to keep an edit is said, never passed over.
bool keep(FolderRun& run) {
  auto kept_now = keep_edits(run.journal, run.folder, run.base, *run.collection);
  if (!kept_now) {
    run.out.failed.push_back(failure_of(run.entry, "your changes could not be kept (" + first_line(kept_now.error().message) + ")", false));
  }
  return static_cast<bool>(kept_now);
}

/// Carries out ACTION, planned once every fact was known (never skip's, write_in_step's or
/// convert's: those come before).
void carry_out(FolderRun& run, plan::FolderAction action) {
  const json& entry = run.entry;
  switch (action) {
    case plan::FolderAction::skip:
    case plan::FolderAction::write_in_step:
    case plan::FolderAction::convert:
      break;
    case plan::FolderAction::refuse:
      run.out.failed.push_back(failure_of(entry, run.refused, false));
      break;
    case plan::FolderAction::keep_unreadable:
      // Nothing can be written there; what the user changed since the copy was handed out waits.
      if (keep(run) && run.journal && run.facts.edited) {
        run.out.failed.push_back(failure_of(entry, "its folder could not be read (" +
                                                       first_line(entry["error"].is_string() ? entry["error"].get<std::string>() : std::string("unknown error")) +
                                                       "); your changes are kept and written once it reads again"));
      }
      break;
    case plan::FolderAction::keep_locked:
      // Another writer holds the folder past the bound: nothing was looked at or written.
      run.out.failed.push_back(failure_of(entry, run.lockedOut));
      (void)keep(run);
      break;
    case plan::FolderAction::report_changed:
      run.changedPaths.push_back(run.shown);
      run.out.changed.push_back(run.shown);
      (void)keep(run);
      break;
    case plan::FolderAction::wait_for_choice:
      // The folder was read again since this copy was handed out and the user has not chosen
      // between the two yet ("Keep mine" or "Take theirs"): nothing is written meanwhile.
      run.out.changed.push_back(run.shown);
      (void)keep(run);
      break;
    case plan::FolderAction::in_step:
      if (run.generation) run.registry.note_in_step(run.folder, *run.generation, true);
      if (run.journal) (void)run.journal->clear(run.folder);  // the files hold it already
      break;
    case plan::FolderAction::write_difference:
    case plan::FolderAction::write_whole: {
      std::optional<molvek::Result<std::uint64_t>> saved;
      if (action == plan::FolderAction::write_difference) {
        saved = save_difference(run.edits, *run.collection, *run.base, run.folder, run.registry, *run.generation, run.holding);
      }
      // The difference could not do it (a ".env" that is no plain file, a secret changed): the
      // folder is written whole, which refuses it or moves the secret, and says why.
      if (!saved) saved = save_whole(*run.collection, run.folder, run.registry, run.generation, run.holding);
      if (!*saved) {
        run.out.failed.push_back(failure_of(entry, saved->error().message));
        (void)keep(run);
      } else {
        run.registry.note_in_step(run.folder, **saved, true);
        run.out.written.insert_or_assign(store::path_key(run.folder), std::nullopt);
        if (run.journal) (void)run.journal->clear(run.folder);
      }
      break;
    }
  }
}

}  // namespace

FolderSaveOutcome save_workspace_folders(const json& workspace, store::FingerprintRegistry& registry,
                                         const std::function<void(const std::string& path)>& changed,
                                         const store::Journal* journal, const std::set<std::string>* unchanged,
                                         const HandedRequests* handed) {
  FolderSaveOutcome out;
  std::vector<std::string> changed_paths;
  if (workspace.is_object() && workspace.contains("collections") && workspace["collections"].is_array()) {
    for (const auto& entry : workspace["collections"]) {
      if (!folder_backed(entry)) continue;
      FolderRun run{entry, text_member(entry, "id"), store::expand_home(entry["path"].get<std::string>()), registry, journal, handed, out,
                    changed_paths};
      // The facts are gathered as the plan asks for them: an unchanged collection costs one look
      // at the journal, one changed in step no conversion of the page's copy.
      run.facts.journalHolds = journal && journal->holds(run.folder);
      run.facts.handedUnchanged = unchanged && unchanged->count(run.id);
      if (plan::plan_folder(run.facts) == plan::FolderAction::skip) continue;  // as the last save left it, before any lock
      run.facts.unreadable = entry.contains("error");
      auto lock = registry.lock();
      const auto held = run.facts.unreadable ? molvek::Result<std::optional<molvek::util::FileLock>>(std::nullopt) : lock_folder(run.folder);
      gather_facts(run, held);
      plan::FolderAction action = plan::plan_folder(run.facts);
      if (action == plan::FolderAction::write_in_step) {
        if (write_in_step(run)) continue;
        action = plan::plan_folder(run.facts);  // the whole save's: the page's copy is read first
      }
      if (action == plan::FolderAction::convert) {
        convert_facts(run);
        action = plan::plan_folder(run.facts);
      }
      carry_out(run, action);
    }
  }
  for (const auto& path : changed_paths) changed(path);
  return out;
}

molvek::Result<json> keep_mine(const model::Collection& mine, std::optional<std::uint64_t> generation, const std::string& path,
                               store::FingerprintRegistry& registry, const store::Journal* journal, bool where_unchanged) {
  const fs::path folder = store::expand_home(path);
  auto lock = registry.lock();
  // The folder is read under its lock and written before it is let go, so what is laid over is
  // what the write replaces.
  auto folder_lock = lock_folder(folder);
  if (!folder_lock) return std::move(folder_lock).error();
  std::vector<molvek::Error> refused;
  store::RequestFiles files;
  std::vector<std::string> listed;
  auto theirs = load_locked(folder, registry, refused, &files, &listed);
  if (!theirs) return std::move(theirs).error();
  if (!generation) generation = registry.newest_base(folder);
  const model::Collection* base = generation ? registry.base(folder, *generation) : nullptr;
  const store::Edits older = journal ? journal->read(folder) : store::Edits{};
  // Without a copy to compare with, only what the journal names is known to be the user's.
  store::Edits edits = store::refresh(older, base, mine);
  store::Edits stale;
  if (where_unchanged) {
    // The folder's version of what changed there since (a merge resolved) wins; the user's is offered.
    store::Sorted sorted = store::sort_out(edits, *theirs);
    edits = std::move(sorted.fresh);
    stale = std::move(sorted.stale);
  }
  model::Collection target = store::apply(*theirs, edits);
  target.id = mine.id;
  target.path = mine.path;
  std::uint64_t held = 0;
  // A file another program renamed keeps its request's place in TARGET, while the folder's lists
  // still name it by its old name: the write lists the new one there, with or without edits.
  if (edits.empty() && in_listed_order(*theirs, listed)) {
    held = registry.remember_base(folder, *theirs, std::move(files));
  } else {
    auto saved = save_whole(target, folder, registry, std::nullopt, *folder_lock ? &**folder_lock : nullptr);
    if (!saved) {
      molvek::Error error = std::move(saved).error();
      if (auto st = keep_edits(journal, folder, base, mine); !st)
        error.message += "\nYour changes could not be kept either (" + first_line(st.error().message) + ").";
      return error;
    }
    held = *saved;
  }
  if (journal) (void)journal->clear(folder);
  json out = target.to_value();
  out[kBaseMember] = held;
  if (!refused.empty()) out["fileErrors"] = file_errors(refused);
  if (!stale.empty()) out[kStaleMember] = stale_member(stale);
  return out;
}

json save_answer(const FolderSaveOutcome& outcome, const std::optional<fs::path>& other_copy) {
  if (outcome.failed.empty() && outcome.changed.empty() && !other_copy) return nullptr;
  json list = json::array();
  for (const auto& f : outcome.failed) {
    list.push_back({{"id", f.id}, {"name", f.name}, {"path", f.path}, {"error", f.error}});
    if (!f.kept) list.back()["kept"] = false;  // the page's tab stays unsaved
  }
  json answer = {{"failed", std::move(list)}};
  if (!outcome.changed.empty()) answer["changed"] = outcome.changed;
  if (other_copy) answer["otherCopy"] = other_copy->string();
  return answer;
}

WorkspaceFileStamp::Stamp WorkspaceFileStamp::stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void WorkspaceFileStamp::note(const fs::path& file, std::optional<std::uint64_t> text) {
  std::lock_guard lock(mutex_);
  last_ = stamp_of(file);
  text_ = text;
}

bool WorkspaceFileStamp::holds(const fs::path& file, std::uint64_t text) {
  std::lock_guard lock(mutex_);
  return last_ && last_->exists && text_ == text && *last_ == stamp_of(file);
}

bool WorkspaceFileStamp::changed_since(const fs::path& file) {
  std::lock_guard lock(mutex_);
  return last_ && !(*last_ == stamp_of(file));
}

namespace {

std::uint64_t hash_of(const json& value) {
  store::SipHasher13 h;
  h.write(value.dump(-1, ' ', false, json::error_handler_t::replace));
  return h.finish();
}

// A collection kept in "workspace.json" itself, by its text id; none for a folder-backed one.
bool in_file(const json& entry) { return entry.is_object() && !folder_backed(entry) && entry.contains("id") && entry["id"].is_string(); }

// ENTRY's members but its requests.
json own_of(const json& entry) {
  json own = json::object();
  for (const auto& [k, v] : entry.items()) {
    if (k != "requests") own[k] = v;
  }
  return own;
}

// The print of ENTRY; with WAS and PARTLY (its requests handed over whole), the others' prints
// are WAS's.
CollectionPrint print_of(const json& entry, const CollectionPrint* was = nullptr, const HandedCollection* partly = nullptr) {
  CollectionPrint out;
  out.own = hash_of(own_of(entry));
  if (const auto requests = entry.find("requests"); requests != entry.end() && requests->is_array()) {
    for (const auto& r : *requests) {
      if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) continue;
      const std::string& id = r["id"].get_ref<const std::string&>();
      std::optional<std::uint64_t> kept;
      if (was && partly && !partly->whole.count(id)) {
        if (const auto known = was->requests.find(id); known != was->requests.end()) kept = known->second;
      }
      out.requests.emplace(id, kept ? *kept : hash_of(r));
    }
  }
  return out;
}

// The requests of ENTRY (a collection) by text id.
std::map<std::string, const json*> requests_by_id(const json& entry) {
  std::map<std::string, const json*> out;
  if (const auto requests = entry.find("requests"); requests != entry.end() && requests->is_array()) {
    for (const auto& r : *requests) {
      if (r.is_object() && r.contains("id") && r["id"].is_string()) out.emplace(r["id"].get<std::string>(), &r);
    }
  }
  return out;
}

// OURS' collection with what THEIRS' changed since BASE laid over it; true when that changed it.
bool merge_collection(json& ours, const json& theirs, const CollectionPrint& base) {
  bool changed = false;
  if (hash_of(own_of(ours)) == base.own && hash_of(own_of(theirs)) != base.own) {
    json requests = ours.contains("requests") ? std::move(ours["requests"]) : json::array();
    ours = own_of(theirs);
    ours["requests"] = std::move(requests);
    changed = true;
  }
  const auto there = requests_by_id(theirs);
  json out = json::array();
  std::set<std::string> seen;
  if (ours.contains("requests") && ours["requests"].is_array()) {
    for (auto& r : ours["requests"]) {
      const std::string id = text_member(r, "id");
      seen.insert(id);
      const auto b = base.requests.find(id);
      if (id.empty() || b == base.requests.end() || hash_of(r) != b->second) {
        out.push_back(std::move(r));  // ours, new or changed since: ours stays
        continue;
      }
      const auto t = there.find(id);
      if (t == there.end()) {
        changed = true;  // removed there
        continue;
      }
      if (hash_of(*t->second) != b->second) changed = true;
      out.push_back(*t->second);
    }
  }
  if (const auto requests = theirs.find("requests"); requests != theirs.end() && requests->is_array()) {
    for (const auto& r : *requests) {
      const std::string id = text_member(r, "id");
      if (id.empty() || seen.count(id) || base.requests.count(id)) continue;  // ours, or removed here
      out.push_back(r);
      changed = true;
    }
  }
  ours["requests"] = std::move(out);
  return changed;
}

}  // namespace

std::vector<std::string> merge_other_copy(json& ours, const json& theirs, const WorkspacePrints& base) {
  std::vector<std::string> out;
  if (!ours.is_object() || !ours.contains("collections") || !ours["collections"].is_array() || !theirs.is_object() ||
      !theirs.contains("collections") || !theirs["collections"].is_array())
    return out;
  std::map<std::string, const json*> there;
  for (const auto& c : theirs["collections"]) {
    if (in_file(c)) there.emplace(c["id"].get<std::string>(), &c);
  }
  json list = json::array();
  std::set<std::string> seen;
  for (auto& c : ours["collections"]) {
    if (!in_file(c)) {
      list.push_back(std::move(c));
      continue;
    }
    const std::string id = c["id"].get<std::string>();
    seen.insert(id);
    const auto b = base.find(id);
    const auto t = there.find(id);
    if (b != base.end() && t == there.end()) {
      // Removed there: gone here too unless changed here since.
      const CollectionPrint now = print_of(c);
      if (now.own == b->second.own && now.requests == b->second.requests) continue;
    }
    if (b != base.end() && t != there.end() && merge_collection(c, *t->second, b->second)) out.push_back(id);
    list.push_back(std::move(c));
  }
  for (const auto& c : theirs["collections"]) {
    if (!in_file(c)) continue;
    const std::string id = c["id"].get<std::string>();
    if (seen.count(id) || base.count(id)) continue;  // ours, or removed here
    list.push_back(c);
    out.push_back(id);
  }
  ours["collections"] = std::move(list);
  return out;
}

void WorkspaceFileStamp::remember(const json& workspace, const std::set<std::string>* unchanged, const HandedRequests* handed) {
  WorkspacePrints was;
  {
    std::lock_guard lock(mutex_);
    was = std::move(prints_);
  }
  WorkspacePrints next;
  if (workspace.is_object() && workspace.contains("collections") && workspace["collections"].is_array()) {
    for (const auto& c : workspace["collections"]) {
      if (!in_file(c)) continue;
      const std::string id = c["id"].get<std::string>();
      const auto before = was.find(id);
      if (before != was.end() && unchanged && unchanged->count(id)) {
        next.insert_or_assign(id, std::move(before->second));
        continue;
      }
      const auto partly = handed ? handed->find(id) : HandedRequests::const_iterator();
      const bool known = before != was.end() && handed && partly != handed->end();
      if (!next.count(id)) next.emplace(id, print_of(c, known ? &before->second : nullptr, known ? &partly->second : nullptr));
    }
  }
  std::lock_guard lock(mutex_);
  prints_ = std::move(next);
}

WorkspacePrints WorkspaceFileStamp::prints() const {
  std::lock_guard lock(mutex_);
  return prints_;
}

namespace {

std::string pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

// TEXT as it reads nested SPACES deep in a pretty-printed whole (strings hold no raw line breaks).
std::string indented(const std::string& text, std::size_t spaces) {
  std::string out;
  out.reserve(text.size() + spaces * 8);
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(spaces, ' ');
  }
  return out;
}

// WORKSPACE as pretty() writes it, the collections whose ids are in LEFT_OUT without their
// requests and variables; nothing else is copied.
std::string workspace_text(const json& workspace, const std::set<std::string>* left_out) {
  if (!left_out || left_out->empty() || !workspace.is_object() || !workspace.contains("collections") ||
      !workspace["collections"].is_array() || workspace["collections"].empty())
    return pretty(workspace);
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : workspace.items()) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += json(key).dump() + ": ";
    if (key != "collections") {
      out += indented(pretty(value), 2);
      continue;
    }
    out += "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      const json& entry = value[i];
      out += i == 0 ? "\n    " : ",\n    ";
      if (!entry.is_object() || !left_out->count(text_member(entry, "id"))) {
        out += indented(pretty(entry), 4);
        continue;
      }
      // Its variables are the folder's ".env" (and ".env.example"): the values stay there alone.
      json own = json::object();
      for (const auto& [k, v] : entry.items()) {
        if (k != "requests" && k != "variables") own[k] = v;
      }
      out += indented(pretty(own), 4);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

}  // namespace

molvek::Result<std::optional<fs::path>> write_workspace_file(const json& workspace, const fs::path& file,
                                                             WorkspaceFileStamp* stamp, const std::set<std::string>* kept_elsewhere,
                                                             json* merged, const std::set<std::string>* unchanged,
                                                             const HandedRequests* handed) {
  molvek::util::ReplaceOptions opts;
  opts.tmpExtension = "json.tmp";
  opts.mode = 0600;
  std::string text = workspace_text(workspace, kept_elsewhere);
  const auto hash_text = [](const std::string& t) {
    store::SipHasher13 hasher;
    hasher.write(t);
    return hasher.finish();
  };
  std::uint64_t hash = hash_text(text);
  if (stamp && stamp->holds(file, hash)) return std::optional<fs::path>{};  // the disk holds it already
  // Another copy of the program sharing the data folder writes first; a stuck one only so long.
  auto lock = molvek::util::FileLock::acquire(fs::path(file) += ".lock", kWorkspaceLockWait);
  if (!lock) return std::move(lock).error();
  std::optional<fs::path> kept;
  std::optional<json> mixed;  // the workspace with the other copy's changes merged in
  if (stamp && stamp->changed_since(file)) {
    // Another copy wrote it: its version is kept, never reverted without a word.
    auto theirs = molvek::util::read_file(file);
    if (theirs) {
      const fs::path copy = file.parent_path() / kOtherCopyName;
      if (auto st = molvek::util::replace_file(copy, *theirs, opts); !st) return std::move(st).error();
      kept = copy;
      auto value = merged ? molvek::json::read_text<json>(*theirs) : molvek::Result<json>(make_error(Errc::internal, ""));
      if (value) {
        json mine = workspace;
        const std::vector<std::string> ids = merge_other_copy(mine, *value, stamp->prints());
        if (!ids.empty()) {
          *merged = json::array();
          for (const auto& c : mine["collections"]) {
            if (in_file(c) && std::find(ids.begin(), ids.end(), c["id"].get<std::string>()) != ids.end()) merged->push_back(c);
          }
          text = workspace_text(mine, kept_elsewhere);
          hash = hash_text(text);
          mixed = std::move(mine);
        }
      }
    }
  }
  if (auto st = molvek::util::replace_file(file, text, opts); !st) return std::move(st).error();
  if (stamp) {
    stamp->note(file, hash);
    stamp->remember(mixed ? *mixed : workspace, mixed ? nullptr : unchanged, mixed ? nullptr : handed);
  }
  return kept;
}

molvek::Result<json> load_folder_value(const std::string& path, store::FingerprintRegistry& registry,
                                       const store::Journal* journal, bool opening, std::optional<std::uint64_t> held) {
  const fs::path folder = store::expand_home(path);
  auto lock = registry.lock();
  if (held) registry.hold_base(folder, *held);
  std::vector<molvek::Error> refused;
  store::RequestFiles files;
  std::vector<std::string> listed;
  auto loaded = load_locked(folder, registry, refused, &files, &listed);
  if (!loaded) return std::move(loaded).error();
  const std::uint64_t generation = registry.remember_base(folder, held_copy(*loaded, listed), std::move(files));
  if (opening && journal) {
    // A collection the workspace does not hold, opened again: its kept edits come back as at a
    // start, laid over where the folder still holds what they were made on, offered otherwise.
    if (const store::Edits kept = journal->adopt(folder); !kept.empty()) {
      json out = handed_value(*loaded, json::object(), kept, generation);
      if (!refused.empty()) out["fileErrors"] = file_errors(refused);
      return json(out.dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }
  std::string text;
  loaded->write_json(text);
  json extra = json::object();
  if (!refused.empty()) extra["fileErrors"] = file_errors(refused);
  extra[kBaseMember] = generation;
  // Edits the folder has not accepted yet are the page's to offer back ("Keep mine" writes them).
  if (journal) {
    if (const store::Edits kept = journal->read(folder); !kept.empty()) extra[kPendingMember] = kept.size();
  }
  if (text.ends_with('}')) {
    text.pop_back();
    for (const auto& [key, value] : extra.items())
      text += ",\"" + key + "\":" + value.dump(-1, ' ', false, json::error_handler_t::replace);
    text += "}";
  }
  return json(std::move(text));
}

void hold_page_version(store::FingerprintRegistry& registry, const json& workspace, const json* also) {
  store::FingerprintRegistry::Held held;
  for (const json* w : {&workspace, also}) {
    if (!w || !w->is_object() || !w->contains("collections") || !(*w)["collections"].is_array()) continue;
    for (const auto& entry : (*w)["collections"]) {
      if (!folder_backed(entry)) continue;
      if (const auto base = base_of(entry)) held.emplace_back(store::expand_home(entry["path"].get<std::string>()), *base);
    }
  }
  auto lock = registry.lock();
  registry.hold_bases(held);
}

molvek::Status save_folder(const model::Collection& c, const std::string& path, store::FingerprintRegistry& registry) {
  const fs::path folder = store::expand_home(path);
  auto lock = registry.lock();
  molvek::Status st = store::check_not_other_collection(c, folder);
  if (st) {
    auto saved = store::save_collection(c, folder, registry.removed_files(folder));
    if (saved) {
      registry.remember_removed_files(folder, saved->removedRequests);
      registry.remember_places(folder, saved->files);
    } else {
      st = std::move(saved).error();
    }
  }
  registry.remember(folder, store::fingerprint(folder));
  if (st) (void)registry.remember_base(folder, c);
  return st;
}

FolderCopies::FolderCopies(const fs::path& data_dir)
    : dir_(data_dir / "folder-copies"), whole_(dir_), changes_(dir_ / "changes", false), stamps_(dir_ / "stamps") {}

namespace {

// The requests of BASE as changes: those whose ids are in IDS, as BASE holds them now (none when
// it holds them no more).
store::Edits changes_of(const model::Collection& base, const std::set<std::string>& ids) {
  store::Edits out;
  // By hash, and no further than the last one found: the copy holds many requests, a save
  // changed a few.
  std::unordered_set<std::string_view> missing(ids.begin(), ids.end());
  for (auto r = base.requests.begin(); !missing.empty() && r != base.requests.end(); ++r) {
    if (missing.erase(r->id)) out.requests.emplace_back(r->id, model::HttpRequest::clone(*r));
  }
  for (const auto& id : ids) {
    if (missing.count(id)) out.requests.emplace_back(id, std::nullopt);
  }
  return out;
}

}  // namespace

std::set<std::string> FolderCopies::update(const json& workspace, store::FingerprintRegistry& registry,
                                           const FolderSaveOutcome& outcome) {
  std::set<std::string> current;
  if (!workspace.is_object() || !workspace.contains("collections") || !workspace["collections"].is_array()) return current;
  std::set<std::string> held;  // every folder the workspace still holds, readable or not
  for (const auto& entry : workspace["collections"]) {
    if (folder_backed(entry)) held.insert(store::path_key(store::expand_home(entry["path"].get<std::string>())));
  }
  // A copy this process wrote for a folder the workspace no longer holds (the user removed the
  // collection, or moved it elsewhere) goes with it. Copies it never wrote are left alone: another
  // copy of the program sharing the data folder may hold them (and writes a copy gone missing again).
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (held.count(it->first)) {
      ++it;
      continue;
    }
    const fs::path folder(it->first);
    (void)stamps_.clear(folder);
    (void)changes_.clear(folder);
    (void)whole_.clear(folder);
    it = kept_.erase(it);
  }
  for (const auto& entry : workspace["collections"]) {
    if (!folder_backed(entry) || entry.contains("error")) continue;
    const fs::path folder = store::expand_home(entry["path"].get<std::string>());
    const std::string key = store::path_key(folder);
    Kept next;
    std::optional<std::string> whole;  // the whole list, when it is written again
    std::optional<std::uint64_t> stamp;  // the folder's stamp that the whole list is a copy of
    store::Edits changes;
    {
      auto lock = registry.lock();
      const std::optional<std::uint64_t> generation = registry.newest_base(folder);
      const model::Collection* base = generation ? registry.base(folder, *generation) : nullptr;
      if (!base || registry.partly_written(folder)) {
        kept_.erase(key);  // the folder holds no copy of ours: "workspace.json" keeps the page's
        continue;
      }
      const auto kept = kept_.find(key);
      const auto written = outcome.written.find(key);
      // A copy that another copy of the program removed is written again.
      const bool same = kept != kept_.end() && kept->second.generation == *generation && whole_.holds(folder);
      if (same && written == outcome.written.end()) {
        current.insert(text_member(entry, "id"));
        continue;
      }
      stamp = registry.recorded_stamp(folder);
      if (kept == kept_.end() && written == outcome.written.end() && stamp && stamp_of_copy(folder) == stamp) {
        // A copy an earlier run left of the folder as it is now: not written again.
        kept_[key] = {*generation, 0, base->requests.size()};
        current.insert(text_member(entry, "id"));
        continue;
      }
      if (same && written->second) {
        next = kept->second;
        ++next.records;
      }
      if (next.records > 0 && next.records * 8 <= next.count) {
        changes = changes_of(*base, std::set<std::string>(written->second->begin(), written->second->end()));
      } else {
        next = {*generation, 0, base->requests.size()};
        json doc = {{"path", key}, {"requests", model::HttpRequest::list_to_value(base->requests)}};
        json places = json::object();
        for (const auto& [id, rel] : registry.places(folder)) places[id] = rel.generic_string();
        doc["places"] = std::move(places);  // for a start's load, see KnownPlaces
        whole = doc.dump(-1, ' ', false, json::error_handler_t::replace);
      }
    }
    molvek::Status st;
    if (whole) {
      // The older changes go first: a cut between the two leaves an older list, never changes
      // laid over a newer one.
      st = changes_.clear(folder);
      molvek::util::ReplaceOptions opts;
      opts.tmpExtension = "json.tmp";
      opts.mode = 0600;
      opts.uniqueSibling = true;  // a second copy of the program sharing the data folder writes its own
      // The stamp goes first and is written again after: a cut between leaves none that matches.
      if (st) st = stamps_.clear(folder);
      if (st) st = molvek::util::replace_file(whole_.file_of(folder), *whole, opts);
      if (st && stamp) {
        const json doc = {{"path", key}, {"stamp", *stamp}};
        st = molvek::util::replace_file(stamps_.file_of(folder), doc.dump(), opts);
      }
    } else {
      st = changes_.append(folder, changes);
    }
    if (!st) {
      kept_.erase(key);
      continue;
    }
    kept_[key] = std::move(next);
    current.insert(text_member(entry, "id"));
  }
  return current;
}

std::optional<std::uint64_t> FolderCopies::stamp_of_copy(const fs::path& folder) const {
  // With changes laid over it the copy is no longer the folder the stamp was taken of.
  if (changes_.holds(folder) || !whole_.holds(folder)) return std::nullopt;
  auto text = molvek::util::read_file(stamps_.file_of(folder));
  if (!text) return std::nullopt;
  auto value = molvek::json::read_text<json>(*text);
  if (!value || !value->is_object() || text_member(*value, "path") != store::path_key(folder)) return std::nullopt;
  const auto s = value->find("stamp");
  if (s == value->end() || !s->is_number_unsigned()) return std::nullopt;
  return s->get<std::uint64_t>();
}

store::FingerprintRegistry::Files FolderCopies::places(const fs::path& folder) const {
  store::RequestFiles out;
  auto text = molvek::util::read_file(whole_.file_of(folder));
  if (!text) return out;
  auto value = molvek::json::read_text<json>(*text);
  if (!value || !value->is_object() || text_member(*value, "path") != store::path_key(folder)) return out;
  const auto places = value->find("places");
  if (places == value->end() || !places->is_object()) return out;
  for (const auto& [id, rel] : places->items()) {
    if (rel.is_string()) out.emplace(id, fs::path(rel.get<std::string>()));
  }
  return out;
}

std::optional<std::vector<model::HttpRequest>> FolderCopies::read(const fs::path& folder) const {
  auto text = molvek::util::read_file(whole_.file_of(folder));
  if (!text) return std::nullopt;
  auto value = molvek::json::read_text<json>(*text);
  if (!value || !value->is_object()) return std::nullopt;
  // Two folders whose names hash alike never take each other's requests.
  if (text_member(*value, "path") != store::path_key(folder) || !value->contains("requests")) return std::nullopt;
  auto requests = model::HttpRequest::list_from_value((*value)["requests"]);
  if (!requests) return std::nullopt;
  model::Collection c;
  c.requests = std::move(*requests);
  return store::apply(std::move(c), changes_.read(folder)).requests;
}

void SavesInFlight::begin() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void SavesInFlight::end() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

bool SavesInFlight::wait_idle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, bound, [this] { return running_ == 0; });
}

}  // namespace molvek_lib::folders
