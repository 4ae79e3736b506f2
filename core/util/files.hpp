#pragma once
// File replacement: every store is written to a sibling, flushed to disk and renamed over
// the old file, so a crash leaves either the old or the new text, never half of one.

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
};

/// The `kind` of a replace_file Error: writing the sibling failed, or renaming it over the file.
inline constexpr std::string_view kReplaceWriteFailed = "replace_file.write";
inline constexpr std::string_view kReplaceRenameFailed = "replace_file.rename";

/// Writes `bytes` to `path` through a sibling, fsync and rename; any thread.
/// Creates missing parent folders. Errors name the path and carry the system's error number
/// (`osError`) and the failed step (`kind`).
Status replace_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& opts = {});

/// The sibling that replace_file writes first: "x.json" with "json.tmp" gives "x.json.tmp".
std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view tmp_extension);

/// Writes all of `bytes` to `path` in place, as given (no "~/" expansion, no parents made, no
/// rename): created with `mode` less the umask, or truncated keeping its mode. For files the
/// user names; stores go through replace_file. Errors: "PATH: {os_error_text}", with osError.
Status write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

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
