#pragma once
// Edits a collection folder has not accepted yet (a full disk, a folder that cannot be read, a
// change on disk the user has not answered, a quit), kept as a small file per folder in the data
// folder: offered back when the folder is read and cleared only once the folder holds them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/collection.hpp"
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
/// fields since), and the folder's version stays. An edit whose base is unknown is stale unless
/// NOW already holds what it would write, and then it is dropped.
struct Sorted {
  Edits fresh;
  Edits stale;
};
Sorted sort_out(const Edits& kept, const model::Collection& now);

/// One file per collection folder under DIR (written through a sibling, 0600: requests hold secrets).
class Journal {
 public:
  /// DURABLE false: writes are not flushed to disk (see ReplaceOptions::durable); removals still are.
  explicit Journal(std::filesystem::path dir, bool durable = true) : dir_(std::move(dir)), durable_(durable) {}
  /// The edits kept for FOLDER (expanded path), each appended line laid over those before it;
  /// none when nothing is kept or the file is unreadable, and a torn line is passed over.
  Edits read(const std::filesystem::path& folder) const;
  /// Keeps EDITS for FOLDER; empty edits clear it.
  Status write(const std::filesystem::path& folder, const Edits& edits) const;
  /// Lays EDITS over those kept for FOLDER by adding them at the end of its file (see
  /// util::append_line): what a save changed costs its own size, not all kept so far. Only for a
  /// journal that is not DURABLE.
  Status append(const std::filesystem::path& folder, const Edits& edits) const;
  Status clear(const std::filesystem::path& folder) const;
  bool holds(const std::filesystem::path& folder) const;
  std::filesystem::path file_of(const std::filesystem::path& folder) const;

 private:
  std::filesystem::path dir_;
  bool durable_ = true;
};

}  // namespace molvek::store
