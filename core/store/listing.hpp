#pragma once
// Reading a collection folder without leaving it: every file and directory is opened beneath the
// folder's own descriptor (openat2 with RESOLVE_BENEATH), so a link that leads out of the folder,
// a link loop, a device, a FIFO or an oversized file is refused instead of read. Listings give one
// entry per name with what it is once links are followed inside the folder, and its (device,
// inode) so walks end link loops.

#include <sys/types.h>

#include <fcntl.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace molvek::store {

/// The most bytes one collection file may hold; a larger one is refused unread.
inline constexpr std::size_t kMaxFileBytes = 16u << 20;

struct DirEntry {
  std::string raw;   // the name's bytes as on disk
  std::string name;  // the name as text (malformed UTF-8 replaced)
  bool isDir = false;
  bool isFile = false;   // a regular file
  bool refused = false;   // a link that leads out of the folder or loops: never followed
};

/// True for the error of a file refused unread (a link out of the folder, not a regular file, over
/// the size bound): code Errc::conflict. The load passes over such a file and names it.
bool is_refusal(const Error& e);
/// The refusal of PATH: "PATH: not read: WHY", with WHY alone as its detail. Pure.
Error refusal(const std::filesystem::path& path, std::string_view why);

using DirKey = std::pair<dev_t, ino_t>;

/// The set of directories a walk has entered; a directory seen again is a link loop or a second link.
using Visited = std::set<DirKey>;

/// A collection folder open for reading. Paths given to it are relative to the folder.
class FolderReader {
 public:
  /// Opens TOP as a directory (links followed: the user chose this folder). Io error otherwise.
  static Result<FolderReader> open(const std::filesystem::path& top);
  FolderReader(FolderReader&& other) noexcept;
  FolderReader& operator=(FolderReader&&) = delete;
  ~FolderReader();

  const std::filesystem::path& top() const { return top_; }

  /// The bytes of the regular file REL, at most kMaxFileBytes. Errors name top/REL: not_found when
  /// missing, a refusal (see `is_refusal`) for a link out or loop, a non-regular file or one too
  /// big, else io.
  Result<std::string> read(const std::filesystem::path& rel) const;

  /// Lists the directory REL (without "." and ".."). Fails with errno as an Io store error.
  Result<std::vector<DirEntry>> list(const std::filesystem::path& rel) const;

  /// True when REL is a regular file reached without leaving the folder.
  bool regular_file(const std::filesystem::path& rel) const;

  /// Opens the directory REL beneath the top for fstatat (the caller closes it); -1 and errno on
  /// failure.
  int open_directory(const std::filesystem::path& rel) const { return open_beneath(rel, O_RDONLY | O_DIRECTORY); }

  /// Adds the directory REL to VISITED; false when it was there already or cannot be examined.
  bool enter_once(const std::filesystem::path& rel, Visited& visited) const;

 private:
  FolderReader(std::filesystem::path top, int fd) : top_(std::move(top)), fd_(fd) {}
  int open_beneath(const std::filesystem::path& rel, int flags) const;  // -1 and errno on failure

  std::filesystem::path top_;
  int fd_ = -1;
};

/// Lists DIR with links not followed (a link is neither a directory nor a file): for walks that
/// must never leave the tree they were given, such as the folder watcher's.
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);

}  // namespace molvek::store
