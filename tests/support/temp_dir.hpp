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

  /// Writes a file below the folder whole, creating its parents.
  void write(std::string_view rel, std::string_view text) const;
  /// A file below the folder as bytes; empty when it cannot be read.
  std::string read(std::string_view rel) const;

  std::string path;
};

}  // namespace molvek::test
