#pragma once
// Names and paths of a collection folder: request file and folder directory slugs, the reading
// order of stored names, relative ids, "~/" expansion and the collection-folder test.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace molvek::store {

inline constexpr std::string_view kCollectionFile = "collection.toml";
inline constexpr std::string_view kFolderFile = "folder.toml";
inline constexpr std::size_t kMaxDepth = 32;

/// The slug of a request (name, method, url) or of a folder (name, "", "folder"): Unicode
/// lower-cased, alphanumerics kept, every other run one '-', at most 60 characters, never empty.
std::string slug(std::string_view name, std::string_view method, std::string_view url);

/// The names in reading order: stored names that were found, in stored order (repeats kept),
/// then the found names not yet listed, in byte order. Pure.
std::vector<std::string> merge_order(const std::vector<std::string>& stored, std::vector<std::string> found);

/// The components of a relative path joined with "/"; empty for an empty path.
std::string relative_id(const std::filesystem::path& relative);

/// A file name without every ".toml" at its end ("a.toml.toml" gives "a").
std::string strip_toml(std::string_view file_name);

/// A leading "~/" replaced by $HOME (else $USERPROFILE); anything else as typed. Reads the environment.
std::filesystem::path expand_home(std::string_view typed);

/// True when DIR/collection.toml is a regular file (links followed); false when it cannot be examined.
bool is_collection_folder(const std::filesystem::path& dir);

/// True when PATH is a regular file (links followed), without throwing.
bool regular_file_at(const std::filesystem::path& path);

}  // namespace molvek::store
