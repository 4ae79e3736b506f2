#pragma once
// The rule for files that a collection's requests name: they are read from the collection's
// folder and never from outside it, unless the user's setting allows it.

#include <filesystem>
#include <string>
#include <string_view>

namespace molvek::util {

/// Where the files that a collection's requests name may be read from: multipart file parts,
/// .proto files and their imports.
struct FolderRule {
  /// The folder of the collection the request comes from: relative paths are read from it, and a
  /// file must lie inside it once links are followed. Empty for a request outside any collection
  /// folder: its user chose the paths, read as written.
  std::filesystem::path folder;
  /// The user's setting "Allow files outside the collection folder": lifts the second rule.
  bool allowOutside = false;
  /// Whether files must lie inside `folder`.
  bool confines() const { return !folder.empty() && !allowOutside; }
};

/// PATH as RULE reads it: a relative path joined to the folder, when there is one. Pure.
std::filesystem::path anchored(const std::filesystem::path& path, const FolderRule& rule);

/// Opens PATH read-only and non-blocking (a FIFO never blocks the open) under RULE. When the rule
/// confines, the file is opened beneath the real folder, so a link swapped in after a check
/// cannot lead out either: a path, link or ".." that leaves it fails with EXDEV. -1 and errno on
/// failure. Any thread.
int open_by_rule(const std::filesystem::path& path, const FolderRule& rule);

/// The reason a confining RULE refuses a file, naming the folder and the setting that lifts it:
/// "it is outside the collection folder F; turn on "Allow files outside the collection folder"
/// (Settings, Requests) to " followed by PURPOSE.
std::string outside_folder_text(const FolderRule& rule, std::string_view purpose);

}  // namespace molvek::util
