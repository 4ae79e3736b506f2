#pragma once
// The one temporary folder of the tests: a fresh folder under /tmp, removed with everything in
// it when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace molvek::test {

struct TempDir {
  /// Throws std::runtime_error when the folder cannot be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// A path below the folder.
  std::filesystem::path operator/(std::string_view rel) const { return std::filesystem::path(path) / rel; }

  std::string path;
};

}  // namespace molvek::test
