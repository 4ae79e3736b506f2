#pragma once
// Directory listing shared by the load, the save's scan and the fingerprint: one entry per name
// with what it is once symbolic links are followed, and its (device, inode) so walks end link loops.

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace molvek::store {

struct DirEntry {
  std::string raw;   // the name's bytes as on disk
  std::string name;  // the name as text (malformed UTF-8 replaced)
  bool is_dir = false;
  bool is_file = false;  // a regular file
};

/// Lists DIR (without "." and ".."); links are followed for the kind. Fails with errno.
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);

/// The (device, inode) of a directory (links followed), or nothing when it cannot be examined.
using DirKey = std::pair<dev_t, ino_t>;
bool dir_key(const std::filesystem::path& dir, DirKey& key);

/// The set of directories a walk has entered; a directory seen again is a link loop or a second link.
using Visited = std::set<DirKey>;

/// Adds DIR to the set; false when it was there already (or cannot be examined).
bool enter_once(const std::filesystem::path& dir, Visited& visited);

}  // namespace molvek::store
