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
  std::string tmp_extension = "json.tmp";
  /// Mode for a file created anew; 0600 for files holding secrets or tokens.
  unsigned mode = 0644;
  /// Keep an existing file's mode instead of `mode` (secrets files always force 0600 instead).
  bool keep_existing_mode = false;
};

/// The `kind` of a replace_file Error: writing the sibling failed, or renaming it over the file.
inline constexpr std::string_view kReplaceWriteFailed = "replace_file.write";
inline constexpr std::string_view kReplaceRenameFailed = "replace_file.rename";

/// Writes `bytes` to `path` through a sibling, fsync and rename; any thread.
/// Creates missing parent folders. Errors name the path and carry the system's error number
/// (`os_error`) and the failed step (`kind`).
Status replace_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& opts = {});

/// The sibling that replace_file writes first: "x.json" with "json.tmp" gives "x.json.tmp".
std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view tmp_extension);

/// Writes all of `bytes` to `path` in place, as given (no "~/" expansion, no parents made, no
/// rename): created with `mode` less the umask, or truncated keeping its mode. For files the
/// user names; stores go through replace_file. Errors: "PATH: {os_error_text}", with os_error.
Status write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

/// The system's words for an error number with the number itself: "Permission denied (os error 13)".
std::string os_error_text(int os_error);

/// Reads a whole file; not_found when it does not exist, io for any other fault.
Result<std::string> read_file(const std::filesystem::path& path);

/// Moves an unreadable store aside to "NAME.bad" (replacing an older one) so the next write
/// does not destroy what the user may still want; says so in one line on standard error.
void move_aside(const std::filesystem::path& path, std::string_view why);

}  // namespace molvek::util
