#pragma once
// Edits a collection folder has not accepted yet (a full disk, a folder that cannot be read, a
// change on disk the user has not answered, a quit), kept as a small file per folder in the data
// folder: offered back when the folder is read and cleared only once the folder holds them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/collection.hpp"
#include "core/util/files.hpp"
#include "core/util/result.hpp"

namespace molvek::store {

/// What one copy of a collection changed against another: requests by id (nothing = deleted),
/// and the collection's own fields and folders as a whole.
struct Edits {
  std::vector<std::pair<std::string, std::optional<model::HttpRequest>>> requests;  // in MINE's order
  std::optional<model::Collection> meta;  // every field but requests and path
  /// What each request's edit was made against, by id: the request as the folder held it then,
  /// or none when it held no such request. An id missing here is an edit whose base is unknown
  /// (kept by an older journal that recorded none).
  std::map<std::string, std::optional<model::HttpRequest>> bases;
  /// The fields (meta_of) the META edit was made against; none when unknown.
  std::optional<model::Collection> metaBase;
  /// Edits of a request that another copy's later edit of it replaced in REQUESTS (two copies
  /// that ended kept one each): the user's too, so offered beside the folder's version
  /// (sort_out: stale), never laid over, and let go with the next save like any offered edit.
  std::vector<std::pair<std::string, std::optional<model::HttpRequest>>> crossed;
  bool empty() const { return requests.empty() && !meta; }
  std::size_t size() const { return requests.size() + (meta ? 1 : 0); }
};

/// The collection's own fields and folders, without its requests and path.
model::Collection meta_of(const model::Collection& c);

/// What MINE changed against BASE. Pure.
Edits diff(const model::Collection& base, const model::Collection& mine);

/// ONTO with the edits laid over it: changed requests replaced in place, new ones appended,
/// deleted ones removed, the collection's own fields taken from the edits when they hold them.
model::Collection apply(model::Collection onto, const Edits& edits);

/// What the journal keeps of MINE: with BASE, the copy MINE derives from, what MINE changed
/// against it (an edit typed back or discarded leaves), each with BASE's version as what it was
/// made against, and OLDER's edits whose base is unknown in the version MINE holds now. Without
/// BASE only OLDER's requests and fields are known to be the user's: those, in the version MINE
/// holds now, with the bases OLDER recorded.
Edits refresh(const Edits& older, const model::Collection* base, const model::Collection& mine);

/// C with every kept edit whose base is known undone (its request, or fields, as the edit found
/// them): the copy a folder's edits were made against, out of one the edits may be laid over.
model::Collection before(model::Collection c, const Edits& kept);

/// Kept edits sorted against NOW, the folder's copy as it is: those made against what NOW still
/// holds are laid over it; the others are stale (another program changed the request or the
/// fields since), and the folder's version stays. An edit NOW already holds (whatever it was made
/// against) is dropped; one whose base is unknown is stale otherwise; a crossed one is stale.
struct Sorted {
  Edits fresh;
  Edits stale;
};
Sorted sort_out(const Edits& kept, const model::Collection& now);

/// The copy of the program this process is, as a journal names it: the boot, the process id and
/// the process's start time, so no other process, now or after a restart, has the same. Any thread.
std::string this_copy();
/// Whether the copy COPY (see this_copy) still runs; false for any text that names none. Any thread.
bool copy_running(std::string_view copy);

/// How long a journal split by copy waits for another copy of the program writing it.
inline constexpr std::chrono::milliseconds kJournalLockWait{2000};

/// One file per collection folder under DIR (written through a sibling, 0600: requests hold secrets).
///
/// With COPY (see this_copy), the journal is shared by every copy of the program on one data
/// folder: each file holds one line of edits per copy, and a copy reads, replaces and clears only
/// its own, under the lock of DIR (read, changed, written whole), so two copies never drop each
/// other's edits. A copy that has ended leaves its edits to the next start that reads the folder
/// (`adopt`). Without COPY, the file is the one writer's (the folder copies' lists and log).
class Journal {
 public:
  /// DURABLE false: writes are not flushed to disk (see ReplaceOptions::durable); removals still are.
  explicit Journal(std::filesystem::path dir, bool durable = true, std::string copy = {})
      : dir_(std::move(dir)), durable_(durable), copy_(std::move(copy)) {}
  /// The edits kept for FOLDER (expanded path) by this copy, each appended line laid over those
  /// before it; none when nothing is kept or the file is unreadable, and a torn line is passed over.
  Edits read(const std::filesystem::path& folder) const;
  /// This copy's edits with those of every copy that has ended laid under them, which become this
  /// copy's from now on (written back under the lock): what a start, or a folder opened again,
  /// offers. An edit of a request that a later line of another copy changed otherwise is kept as
  /// crossed (Edits::crossed), so neither copy's is dropped. Without COPY, read(). A failure to
  /// write them back leaves them where they were.
  Edits adopt(const std::filesystem::path& folder) const;
  /// Keeps EDITS for FOLDER as this copy's; empty edits clear them. Other copies' stay.
  Status write(const std::filesystem::path& folder, const Edits& edits) const;
  /// Lays EDITS over those kept for FOLDER by adding them at the end of its file (see
  /// util::append_line): what a save changed costs its own size, not all kept so far. Only for a
  /// journal that is not DURABLE.
  Status append(const std::filesystem::path& folder, const Edits& edits) const;
  /// Lets go of this copy's edits for FOLDER; other copies' stay.
  Status clear(const std::filesystem::path& folder) const;
  /// Whether this copy keeps edits for FOLDER.
  bool holds(const std::filesystem::path& folder) const;
  std::filesystem::path file_of(const std::filesystem::path& folder) const;

 private:
  struct Line {
    std::string copy;  // empty: a journal's line that names none (an older one's)
    std::string text;
  };
  std::vector<Line> lines_of(const std::filesystem::path& folder) const;
  /// Writes LINES as FOLDER's file (none: removed); the caller holds DIR's lock.
  Status put(const std::filesystem::path& folder, const std::vector<Line>& lines) const;
  bool holds_any(const std::filesystem::path& folder) const;
  Result<util::FileLock> lock_dir() const;
  std::filesystem::path dir_;
  bool durable_ = true;
  std::string copy_;
};

}  // namespace molvek::store
