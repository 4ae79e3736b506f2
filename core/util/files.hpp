#pragma once
// File replacement: every store is written to a sibling, flushed to disk and renamed over
// the old file, so a crash leaves either the old or the new text, never half of one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace molvek::util {

struct ReplaceOptions {
  /// Extension of the temporary sibling: "json.tmp" for JSON stores, "tmp~" for collection files.
  std::string tmpExtension = "json.tmp";
  /// Mode for a file created anew; 0600 for files holding secrets or tokens.
  unsigned mode = 0644;
  /// Keep an existing file's mode instead of `mode` (secrets files always force 0600 instead).
  bool keepExistingMode = false;
  /// A file created anew takes `mode` less the user's umask, as the user's other documents do
  /// (a page meant for sharing); otherwise it gets `mode` exactly.
  bool lessUmask = false;
  /// A sibling name of its own for each write ("x.PID-N.tmp~"), for files that more than one
  /// process or thread may write at once; otherwise the one sibling "x.tmp~".
  bool uniqueSibling = false;
  /// Whether the file must survive a power cut once written (fsync of the file and its folder).
  /// False only for caches that the program rebuilds from the truth elsewhere: a cut may then leave
  /// the older file, or (rarely) an empty one, never a torn one reached through the rename.
  bool durable = true;
};

/// The `kind` of a replace_file Error: writing the sibling failed, or renaming it over the file.
inline constexpr std::string_view kReplaceWriteFailed = "replace_file.write";
inline constexpr std::string_view kReplaceRenameFailed = "replace_file.rename";

/// Writes `bytes` to `path` through a sibling, fsync, rename and a flush of the folder; any thread.
/// Creates missing parent folders (each flushed into its parent). Errors name the path and carry
/// the system's error number (`osError`) and the failed step (`kind`; a folder that cannot be
/// flushed after the rename counts as the rename).
Status replace_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& opts = {});

/// Flushes a folder's entries to disk (after a rename, a removal or a new entry). EINVAL (a file
/// system that cannot flush folders) is no error.
Status sync_directory(const std::filesystem::path& folder);

/// Creates DIR and its missing parents, each new one flushed into its parent; an existing
/// folder is no error, anything else in its place is.
Status make_directories(const std::filesystem::path& dir);

/// An exclusive lock (flock) on a file or a folder, held while the object lives, so that copies
/// of the program writing the same store take turns.
class FileLock {
 public:
  /// Locks PATH: a folder as it is, a file created 0600 when missing. Waits at most BOUND for a
  /// holder to let go, then fails (Errc::timeout) saying so; other faults are io errors.
  static Result<FileLock> acquire(const std::filesystem::path& path, std::chrono::milliseconds bound);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// The sibling name pattern of replace_file, without its unique part: "x.json" with "json.tmp" gives "x.json.tmp".
std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view tmp_extension);

/// Writes all of `bytes` to `path` in place, as given (no "~/" expansion, no parents made, no
/// rename): created with `mode` less the umask, or truncated keeping its mode. For files the
/// user names; stores go through replace_file. Errors: "PATH: {os_error_text}", with osError.
Status write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

/// Adds `line` and a line break at the end of `path` (created with `mode`, parents made) in one
/// write, no sibling and no rename: for logs whose reader takes every whole line and passes over
/// a torn one. A line left torn by a cut is ended first, so it never swallows the next. Not
/// flushed to disk: for caches rebuilt from the truth elsewhere.
Status append_line(const std::filesystem::path& path, std::string_view line, unsigned mode = 0600);

/// The system's words for an error number with the number itself: "Permission denied (os error 13)".
std::string os_error_text(int os_error);

/// Reads a whole file; not_found when it does not exist, io for any other fault.
Result<std::string> read_file(const std::filesystem::path& path);

/// The `kind` of a read_regular refusal (code conflict): the file is a device, FIFO, socket or
/// directory; or it holds more than the bound.
inline constexpr std::string_view kNotRegularFile = "read.not_regular";
inline constexpr std::string_view kFileTooLarge = "read.too_large";

/// Reads the open descriptor FD whole and closes it, when it is a regular file of at most
/// MAX_BYTES; a file that grows past the bound while read is refused too. Any thread. Errors carry
/// no path (the caller names the file): a refusal of the kinds above, else io with osError.
Result<std::string> read_regular(int fd, std::size_t max_bytes);

/// Opens REL beneath the open directory DIR_FD, whose path is TOP: links are followed only while
/// they stay inside (openat2 RESOLVE_BENEATH; on kernels without it, the resolved path is checked
/// against TOP's). A link or ".." that leaves fails with EXDEV, a link loop with ELOOP. Add
/// O_NONBLOCK to FLAGS for files, so a FIFO never blocks the open. -1 and errno on failure.
int open_beneath(int dir_fd, const std::filesystem::path& top, const std::filesystem::path& rel, int flags);

/// Moves an unreadable store aside to "NAME.bad" (replacing an older one) so the next write
/// does not destroy what the user may still want; says so in one line on standard error.
void move_aside(const std::filesystem::path& path, std::string_view why);

}  // namespace molvek::util
