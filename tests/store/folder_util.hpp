#pragma once
// Folder snapshots and golden-folder copies for the save and load tests.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/store/temp_dir.hpp"

namespace molvek::store::testing {

/// Every file below DIR (relative path -> bytes); in golden folders "dot-env" stands for ".env"
/// and "dot-gitignore" for ".gitignore", so the repository's own git leaves them alone.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir, bool golden_names = false) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (golden_names && rel == "dot-env") rel = ".env";
    if (golden_names && rel == "dot-gitignore") rel = ".gitignore";
    std::ifstream in(e.path(), std::ios::binary);
    out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

/// Modification times and inodes of every entry, to prove that nothing was touched.
inline std::map<std::string, std::pair<long, ino_t>> stamps(const std::filesystem::path& dir) {
  std::map<std::string, std::pair<long, ino_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[std::filesystem::relative(e.path(), dir).string()] = {st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000L, st.st_ino};
  }
  return out;
}

/// Copies the golden folder NAME into TARGET with its real file names.
inline void copy_golden(const std::string& name, const TempDir& target) {
  for (const auto& [rel, bytes] : snapshot(source_dir() / "tests/store/golden" / name, true)) target.write(rel, bytes);
}

}  // namespace molvek::store::testing
