#pragma once
// Collection folders: a `Collection` saved as a folder of TOML files with its secrets in ".env",
// and read back. Blocking file operations on the calling thread (a blocking pool, never the
// interface thread); the callers hold the fingerprint registry's lock around each call (see
// watch.hpp).
//
//   top/
//     collection.toml      FolderMeta of the collection
//     .env  .gitignore     variables and secrets; ".env" kept out of git
//     login.toml           one request per file, named by slug
//     users/folder.toml    a folder directory, with its own requests and folders

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/model/collection.hpp"
#include "core/store/journal.hpp"
#include "core/store/listing.hpp"
#include "core/store/request_toml.hpp"
#include "core/util/files.hpp"
#include "core/util/result.hpp"

namespace molvek::store {

/// Request files by request id, as paths relative to the collection folder.
using RequestFiles = std::map<std::string, std::filesystem::path>;

/// How long a save waits for another process writing the same folder (the folder is locked
/// for the whole save) before it gives up, saying so.
inline constexpr std::chrono::milliseconds kFolderLockWait{2000};

/// What one save changed on disk, in the order it happened.
struct SaveSummary {
  std::vector<std::filesystem::path> written;
  std::vector<std::filesystem::path> removed;
  /// The request files among `removed`, by the id of the request each held.
  RequestFiles removedRequests;
  /// The file of every request the collection holds now.
  RequestFiles files;
};

/// Writes COLLECTION into the folder TOP (the collection's own `path` plays no part); only files whose
/// text changed are replaced. Order: ".gitignore", ".env", then the TOML files, then stale files and
/// emptied folder directories. Never removes anything reached through a link that leads out of TOP.
/// Errors: Io and Toml store errors; the first one ends the save and nothing is undone.
/// FORMER names files that earlier saves removed: a request found in no file (an undone delete)
/// takes its former file name again when that name is free in the directory it goes to.
/// HELD: the folder's lock (util::FileLock on TOP), when the caller took it to check the folder
/// before writing; otherwise the save takes it, waiting at most kFolderLockWait.
Result<SaveSummary> save_collection(const model::Collection& collection, const std::filesystem::path& top,
                                    const RequestFiles& former = {}, const util::FileLock* held = nullptr);

/// Writes edits of requests that changed in place, and nothing else: each to the file FILES names
/// for it (as the last load or save of BASE found them), no other file read or written. Applies
/// only when every edit keeps an existing request in its folder, no literal secret moves in or
/// out of ".env" and ".env" is a plain file or absent; otherwise nothing is touched and the answer
/// is false, for a whole save. HELD: as for save_collection.
Result<bool> save_in_place(const Edits& edits, const model::Collection& base, const std::filesystem::path& top,
                           const RequestFiles& files, const util::FileLock* held = nullptr);

/// Refuses (Errc::conflict) a folder whose "collection.toml" holds another collection's non-empty id,
/// so that choosing a folder to save into never destroys a collection that lives there.
Status check_not_other_collection(const model::Collection& collection, const std::filesystem::path& top);

/// What a load is told of the folder as this program last knew it, and what it tells back, so a
/// request file renamed by another program (a shell, git) keeps the request's place: the order of
/// "collection.toml" and "folder.toml" names files, and a renamed file's new name is listed nowhere.
struct KnownPlaces {
  /// In: for each request id, the file whose name holds its place in its directory's order (as the
  /// last load or whole write of this program left it). A request found under another name takes
  /// the place of that one; two swapped names give each request its own place back.
  RequestFiles before;
  /// Out: the same for this load, to hand to the next one.
  RequestFiles now;
  /// Out: the request ids in the order the folder's own lists give, without BEFORE: the collection
  /// as its files hold it, which the next whole save writes in the collection's order.
  std::vector<std::string> asListed;
};

/// Reads the collection folder TOP; `shown` is the path as the caller gave it (errors and `path`).
/// Nothing on disk changes but the removal of stray "*.tmp~" siblings that a save cut short left,
/// and nothing outside TOP is read: a file refused unread (a link out of the folder, a device or
/// FIFO, a file over kMaxFileBytes; see `is_refusal`) is passed over and its error added to
/// REFUSED, and the rest loads. A refused "collection.toml" fails the load.
/// Errors: NotCollection, Io, Toml, the first one met.
/// FILES, when given, gets the file of each request loaded. PLACES: see KnownPlaces; without it
/// (or with nothing known) requests come in the order the folder's lists give.
Result<model::Collection> load_collection(const std::filesystem::path& top, const std::string& shown,
                                          std::vector<Error>* refused = nullptr, RequestFiles* files = nullptr,
                                          KnownPlaces* places = nullptr);
Result<model::Collection> load_collection(const std::filesystem::path& top);

/// The collection's variables alone, as load_collection reads them from ".env" and ".env.example"
/// (refused files passed over): for a folder whose other files do not read.
Result<std::vector<model::KeyValue>> load_variables(const std::filesystem::path& top);

/// Reads a "collection.toml" or "folder.toml" (REL beneath the reader's folder).
Result<FolderMeta> read_meta(const FolderReader& reader, const std::filesystem::path& rel);
/// The same for a file outside any open folder (its own directory is the folder).
Result<FolderMeta> read_meta(const std::filesystem::path& file);

/// Reads one request file (Io for unreadable or non-UTF-8 text, Toml for the rest).
Result<model::HttpRequest> read_request(const FolderReader& reader, const std::filesystem::path& rel);

/// The request files and folder directories of the directory REL, each in reading order, by their
/// names' bytes as on disk; entries refused unread (links out, non-regular ".toml" files) as errors.
struct FolderListing {
  std::vector<std::string> requests;
  std::vector<std::string> folders;
  std::vector<Error> refused;
};
Result<FolderListing> list_folder(const FolderReader& reader, const std::filesystem::path& rel, const FolderMeta& meta,
                                  std::string_view meta_file);

/// Whether the file A (beneath the reader's folder) was written after B; of equal times, A. A
/// request found in two folders (a move cut short) is the newer file's.
bool newer_file(const FolderReader& reader, const std::filesystem::path& a, const std::filesystem::path& b);

/// Reads a whole file beneath the reader's folder as UTF-8 text: Errc::not_found when missing, a
/// refusal (see `is_refusal`), else an Io store error.
Result<std::string> read_utf8(const FolderReader& reader, const std::filesystem::path& rel);

}  // namespace molvek::store
