#pragma once
// "workspace.json" and the collection folders inside it: the command bodies' core, JSON in and
// JSON out, so it can be driven without the desktop shell.

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/collection.hpp"
#include "core/store/journal.hpp"
#include "core/store/watch.hpp"
#include "core/util/result.hpp"
#include "core/workspace/handed.hpp"

namespace molvek_lib::folders {

using json = nlohmann::ordered_json;

/// The member of a folder-backed entry that names the copy it derives from (a number the core
/// handed out with it; see FingerprintRegistry::remember_base), and the one that counts the edits
/// its folder has not accepted yet, offered back with it.
inline constexpr const char* kBaseMember = "folderBase";
inline constexpr const char* kPendingMember = "pendingEdits";
/// The member of a folder-backed entry that offers the kept edits made against what its folder
/// holds no more (another program changed those requests or fields since): {"requests": the
/// user's versions of the changed requests, "count": every such edit, deletions and fields too}.
/// The folder's version is the entry's; the page opens the requests in unsaved tabs.
inline constexpr const char* kStaleMember = "staleEdits";

/// How long a save waits for another copy of the program holding "workspace.json.lock".
inline constexpr std::chrono::milliseconds kWorkspaceLockWait{2000};

/// The journal of edits that collection folders have not accepted yet: DATA_DIR/pending.
molvek::store::Journal pending_journal(const std::filesystem::path& data_dir);
/// That journal in the application's data folder; none when it cannot be determined.
std::optional<molvek::store::Journal> data_folder_journal();

/// DATA_DIR/workspace.json, creating DATA_DIR (and its parents) when missing.
molvek::Result<std::filesystem::path> workspace_file(const std::filesystem::path& data_dir);

/// The stored workspace with each folder-backed entry read afresh from its folder (an "error"
/// member when that fails, the others still load), or null when the file does not exist. Files of a
/// folder refused unread (links out of it, devices, FIFOs, oversized) are listed in a "fileErrors"
/// member of that collection. Records each folder's fingerprint and the copy handed out (its
/// generation in kBaseMember). Edits kept in the journal beside FILE are laid over the folder's
/// copy (kPendingMember counts them) and stay kept until a save writes them; a folder that cannot
/// be read keeps the stored copy, the journal's edits laid over it too. `go_on`, asked before each
/// folder, ends the load with Errc::cancelled once it says no (the page let go).
molvek::Result<json> load_workspace_file(const std::filesystem::path& file, molvek::store::FingerprintRegistry& registry,
                                         const std::function<bool()>& go_on = {});

/// A folder-backed collection that a save could not write, and why (the store error's text).
struct FolderFailure {
  std::string id;
  std::string name;
  std::string path;  // as the entry holds it
  std::string error;
  bool kept = true;  // the edit waits in the journal; false: it is held in the page alone
};

// What the page handed over as the last save had it, and the held copy it is made whole from
// (core/workspace/handed.hpp).
using molvek::workspace::HandedCollection;
using molvek::workspace::HandedRequests;
using molvek::workspace::layered_copy;
using molvek::workspace::RequestOrder;
using molvek::workspace::take_unchanged;

struct FolderSaveOutcome {
  /// The folders that could not be written (or read), in order.
  std::vector<FolderFailure> failed;
  /// The folders written (by path_key of the expanded path): the ids of the requests changed in
  /// place, or none when the collection was written whole.
  std::map<std::string, std::optional<std::vector<std::string>>> written;
  /// The paths (as the entries hold them) not written because the folder changed on disk, or was
  /// read again since the entry's copy was handed out and the user has not chosen yet.
  std::vector<std::string> changed;
};

/// Writes each folder-backed entry (a "path" string, no "error") to its folder unless another program
/// changed the folder since this process last read or wrote it; those paths go to `changed`, in order,
/// once every folder is tried. Every folder is tried: one that cannot be converted or written is
/// named, in order, and records no new fingerprint; the others are written. What a folder did not
/// take (changed on disk, unreadable, a failed write) is kept in JOURNAL, cleared once it holds it.
/// Entries whose id is in UNCHANGED (the page handed them over as unchanged) are passed over,
/// unless the journal keeps edits of theirs. Of a collection in HANDED whose folder is in step
/// with the page's copy, only the requests handed over whole are converted and compared.
FolderSaveOutcome save_workspace_folders(const json& workspace, molvek::store::FingerprintRegistry& registry,
                                         const std::function<void(const std::string& path)>& changed,
                                         const molvek::store::Journal* journal = nullptr,
                                         const std::set<std::string>* unchanged = nullptr,
                                         const HandedRequests* handed = nullptr);

/// "Keep mine": the folder at PATH as it is now, with what MINE changed since the copy of
/// GENERATION (and what the journal kept) laid over it, written there; every other request and
/// field stays as the folder has it. A request whose file another program renamed keeps its
/// place, and the order written names the new file there, whether or not anything of MINE is
/// left to write. The collection written is the answer, with its generation.
/// WHERE_UNCHANGED (a folder that could not be read reads again): an edit goes over only where
/// the folder still holds what it was made against; the others are offered in kStaleMember and
/// the folder's version stays.
molvek::Result<json> keep_mine(const molvek::model::Collection& mine, std::optional<std::uint64_t> generation,
                               const std::string& path, molvek::store::FingerprintRegistry& registry,
                               const molvek::store::Journal* journal, bool where_unchanged = false);

/// The answer of `save_workspace`: null when every folder was written and no other copy's file was
/// replaced, else {"failed": [{id, name, path, error}]} ("kept": false in an entry whose edit is held
/// in the page alone: neither its folder nor the journal took it) with "changed" (the paths left alone) and
/// "otherCopy" (the path its version was kept under) when another copy of the program had written
/// "workspace.json".
json save_answer(const FolderSaveOutcome& outcome, const std::optional<std::filesystem::path>& other_copy = {});

/// Of each collection kept in "workspace.json" itself (no "path"), hashes of what this process
/// last wrote or read: its own members, and each request by id. So when another copy of the
/// program wrote the file meanwhile, what each side changed since is told request by request.
struct CollectionPrint {
  std::uint64_t own = 0;
  std::map<std::string, std::uint64_t> requests;
};
using WorkspacePrints = std::map<std::string, CollectionPrint>;

/// OURS with what THEIRS (the file as another copy of the program wrote it) changed since BASE in
/// the collections kept in the file itself, request by request: a request (or a collection's own
/// members) that OURS left as BASE has it takes THEIRS' version, or goes where THEIRS removed it;
/// THEIRS' additions are added; where both changed it, OURS' stays (THEIRS' is kept as
/// kOtherCopyName). Folder-backed collections and every other part stay OURS'. The answer: the
/// ids of OURS' collections the merge changed or added, in order.
std::vector<std::string> merge_other_copy(json& ours, const json& theirs, const WorkspacePrints& base);

/// "workspace.json" as this process last read or wrote it, so that a file written meanwhile by
/// another copy of the program (the single-instance rule failing, a second user session) is never
/// replaced without a word. Any thread.
class WorkspaceFileStamp {
 public:
  /// Records the file as it is now (also when it does not exist), and the hash of the text this
  /// process just wrote there, when it did.
  void note(const std::filesystem::path& file, std::optional<std::uint64_t> text = std::nullopt);
  /// Whether the file is no longer as recorded; false when nothing was recorded yet.
  bool changed_since(const std::filesystem::path& file);
  /// Whether the file is as recorded and holds the text of hash TEXT, written by this process.
  bool holds(const std::filesystem::path& file, std::uint64_t text);
  /// Records the prints of WORKSPACE, as read or written; those of the collections in UNCHANGED
  /// are kept as they were (the page handed them over as the last save had them), and so are
  /// those of the requests of a collection in HANDED that came as their ids alone.
  void remember(const json& workspace, const std::set<std::string>* unchanged = nullptr, const HandedRequests* handed = nullptr);
  WorkspacePrints prints() const;

 private:
  struct Stamp {
    bool exists = false;
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp_of(const std::filesystem::path& file);
  mutable std::mutex mutex_;
  std::optional<Stamp> last_;
  std::optional<std::uint64_t> text_;
  WorkspacePrints prints_;
};

/// The name of the copy kept of a "workspace.json" that another copy of the program wrote.
inline constexpr std::string_view kOtherCopyName = "workspace.other-copy.json";

/// Writes the whole value, as received, pretty-printed, through a "json.tmp" sibling; created 0600
/// since the workspace holds the collections' secrets. Two copies of the program never write at
/// once (an exclusive lock on a "workspace.json.lock" sibling), so neither can rename the other's
/// half-written sibling into place; one that holds the lock longer than kWorkspaceLockWait makes
/// the write fail, saying so. With STAMP: when another copy wrote the file since this one
/// last read or wrote it, that file is first kept as kOtherCopyName beside it, and its path is the
/// answer; otherwise the answer is empty. A text the file holds already, as this process wrote
/// it (STAMP says so), is not written again. The collections whose ids are in KEPT_ELSEWHERE are
/// written without their requests (FolderCopies keeps them; the load reads them from there) and
/// without their variables (the folder's ".env" holds them, and their values stay there alone).
/// With MERGED too, another copy's file is not replaced wholesale: what it changed in the
/// collections kept in the file itself is merged in (merge_other_copy, against STAMP's prints),
/// that is written, and MERGED gets the collections the merge changed, for the page to take.
/// UNCHANGED and HANDED say what the page handed over as the last save had it (see take_unchanged).
molvek::Result<std::optional<std::filesystem::path>> write_workspace_file(const json& workspace,
                                                                          const std::filesystem::path& file,
                                                                          WorkspaceFileStamp* stamp = nullptr,
                                                                          const std::set<std::string>* kept_elsewhere = nullptr,
                                                                          json* merged = nullptr,
                                                                          const std::set<std::string>* unchanged = nullptr,
                                                                          const HandedRequests* handed = nullptr);

/// The requests of each folder-backed collection as its folder last held them, kept in the data
/// folder (DATA_DIR/folder-copies) so that a collection whose folder cannot be read at start still
/// shows them, while "workspace.json" holds only its own fields and is not rewritten whole with
/// every save. Per folder, a file of the whole list, written again only when the folder was read
/// afresh or written whole, and beside it a small one to which each save that changed requests in
/// place adds them as a line (the whole list is written again once those saves pass an eighth of
/// its requests). The folder is the truth and the pending journal keeps what it has not accepted,
/// so the small file is not flushed to disk before the save answers: a power cut may lose its last
/// changes (or tear its last line, which is passed over), and a start that cannot read the
/// folder then shows those requests as an earlier save left them, while the folder (flushed) holds
/// the newer files and reloads them once it reads. The whole list and the removal of the changes
/// before it are flushed, so older changes never lie over a newer list. Beside the whole list, the
/// folder's stamp it copies: the first save after a start that finds the folder at that stamp (and
/// no changes since) takes the copy as current instead of writing it again. Not thread-safe: the saves
/// that use it run one at a time.
class FolderCopies {
 public:
  explicit FolderCopies(const std::filesystem::path& data_dir);
  const std::filesystem::path& dir() const { return dir_; }
  /// After WORKSPACE's folders were saved (OUTCOME): brings the copy of each folder-backed entry
  /// that reads (no "error") up to what its folder holds now. The answer: the ids of the entries
  /// whose copy is on disk and current, which "workspace.json" may then hold without requests.
  std::set<std::string> update(const json& workspace, molvek::store::FingerprintRegistry& registry,
                               const FolderSaveOutcome& outcome);
  /// The requests kept for FOLDER (expanded path), the changes since laid over them; none when
  /// nothing is kept or the copy does not read.
  std::optional<std::vector<molvek::model::HttpRequest>> read(const std::filesystem::path& folder) const;
  /// Where each of those requests stood in its directory's order (see KnownPlaces); empty when
  /// nothing is kept.
  molvek::store::FingerprintRegistry::Files places(const std::filesystem::path& folder) const;

 private:
  struct Kept {
    std::uint64_t generation = 0;
    std::size_t records = 0;  // saves whose changes in place were added to the list's since it was written
    std::size_t count = 0;    // requests in the whole list
  };
  std::filesystem::path dir_;
  molvek::store::Journal whole_;    // names the files of the whole lists
  molvek::store::Journal changes_;  // the changes since, as a journal of their own
  molvek::store::Journal stamps_;   // the folder's stamp each whole list is a copy of
  std::map<std::string, Kept> kept_;  // by path_key
  std::optional<std::uint64_t> stamp_of_copy(const std::filesystem::path& folder) const;
};

/// Loads one folder under the registry lock and records its fingerprint whatever the outcome;
/// refused files as a "fileErrors" member, as above; its generation in kBaseMember, and the count
/// of the edits JOURNAL keeps for it in kPendingMember (they are not laid over it: the page holds
/// them). OPENING (a collection the workspace does not hold, opened again): the kept edits are
/// laid over and offered as load_workspace_file does, the ended copies' taken over. HELD: the
/// copy the page's version of the collection derives from (its kBaseMember), held before the new
/// copy is kept (FingerprintRegistry::hold_base), since the page may not take the new one.
molvek::Result<json> load_folder_value(const std::string& path, molvek::store::FingerprintRegistry& registry,
                                       const molvek::store::Journal* journal = nullptr, bool opening = false,
                                       std::optional<std::uint64_t> held = std::nullopt);

/// The page's version is WORKSPACE, as a load hands it out or a save hands it back: the copies
/// its folder-backed collections derive from (their kBaseMember) are held in place of those held
/// before (FingerprintRegistry::hold_bases), and those of ALSO when given, a version the page may
/// still take up (the workspace a page loaded again is offered, see UnsavedWorkspace). Takes the
/// registry lock.
void hold_page_version(molvek::store::FingerprintRegistry& registry, const json& workspace, const json* also = nullptr);

/// Saves one collection to PATH without comparing fingerprints (refusing a folder that holds another
/// collection), and records the new fingerprint whatever the outcome.
molvek::Status save_folder(const molvek::model::Collection& collection, const std::string& path,
                           molvek::store::FingerprintRegistry& registry);

/// The saves under way, so that quitting lets the newest one reach the disk: each `save_workspace`
/// holds a ticket from the moment it is called until it has answered. Any thread.
class SavesInFlight {
 public:
  class Ticket {
   public:
    explicit Ticket(SavesInFlight& saves) : saves_(&saves) { saves_->begin(); }
    ~Ticket() {
      if (saves_) saves_->end();
    }
    Ticket(Ticket&& other) noexcept : saves_(std::exchange(other.saves_, nullptr)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;

   private:
    SavesInFlight* saves_;
  };

  /// Waits until no save is under way, at most BOUND; false when one still is.
  bool wait_idle(std::chrono::milliseconds bound);

 private:
  void begin();
  void end();
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace molvek_lib::folders
