#pragma once
// Folder snapshots, golden-folder copies and command lines for the store tests.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::store::testing {

/// Runs a command line (fixed by the test, never from input) and returns its standard output.
inline std::string run(const std::string& command, int* status = nullptr) {
  auto ran = molvek::test::run_shell(command);
  if (status) *status = ran.status;
  return std::move(ran.out);
}

/// The repository root (MOLVEK_SOURCE_DIR, else the working directory).
inline std::filesystem::path source_dir() {
  const char* s = std::getenv("MOLVEK_SOURCE_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

/// Every file below DIR (relative path -> bytes); in golden folders "dot-env" stands for ".env",
/// "dot-env.example" for ".env.example" and "dot-gitignore" for ".gitignore", so the repository's
/// own git leaves them alone.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir, bool golden_names = false) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (golden_names && rel == "dot-env") rel = ".env";
    if (golden_names && rel == "dot-env.example") rel = ".env.example";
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
inline void copy_golden(const std::string& name, const molvek::test::TempDir& target) {
  for (const auto& [rel, bytes] : snapshot(source_dir() / "tests/store/golden" / name, true)) target.write(rel, bytes);
}

}  // namespace molvek::store::testing
