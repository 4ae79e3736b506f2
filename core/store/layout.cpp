/*
 * Settles how a collection folder's contents are named and ordered. merge_order reconciles a saved
 * order with the names present on disk, and the other functions derive ids, display stems and
 * paths from those names. Nothing is kept between calls.
 */
#include "core/store/layout.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/store/error.hpp"
#include "core/util/utf8.hpp"

namespace molvek::store {

std::vector<std::string> merge_order(const std::vector<std::string>& stored, std::vector<std::string> found) {
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  out.reserve(found.size());
  // The lookup relies on the sort above. With stored {c, x, a} and found {b, a, c}, this loop
  // gives c, a; the last loop adds b.
  for (const auto& name : stored) {
    if (std::binary_search(found.begin(), found.end(), name)) out.push_back(name);
  }
  std::vector<std::string> listed = out;
  std::sort(listed.begin(), listed.end());
  for (const auto& name : found) {
    if (!std::binary_search(listed.begin(), listed.end(), name)) out.push_back(name);
  }
  return out;
}

std::string relative_id(const std::filesystem::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    // A trailing slash yields an empty last component; skipping it gives "a/b/" and "a/b" one id.
    if (part.empty()) continue;
    if (!out.empty()) out += '/';
    out += util::lossy_utf8(part.native());
  }
  return out;
}

std::string strip_toml(std::string_view file_name) {
  while (file_name.size() >= 5 && file_name.substr(file_name.size() - 5) == ".toml") {
    file_name.remove_suffix(5);
  }
  return std::string(file_name);
}

std::filesystem::path expand_home(std::string_view typed) {
  if (typed.size() >= 2 && typed.substr(0, 2) == "~/") {
    const char* home = std::getenv("HOME");
    if (!home) home = std::getenv("USERPROFILE");
    // With neither variable set, "~/" stays in the path literally.
    if (home) return std::filesystem::path(home) / std::string(typed.substr(2));
  }
  return std::filesystem::path(std::string(typed));
}

bool regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_collection_folder(const std::filesystem::path& dir) { return regular_file_at(dir / kCollectionFile); }

}  // namespace molvek::store
