#pragma once
// The crash directory is set once per process: every test of this binary shares one, emptied
// by each test that uses it.

#include <filesystem>
#include <string>
#include <vector>

#include "app/crash/crash_dir.hpp"
#include "app/crash/report.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib::testing {

inline const std::filesystem::path& test_crash_dir() {
  static const molvek::test::TempDir root;
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = root / "crashes";
    crash::set_crash_dir(d);
    return d;
  }();
  return dir;
}

/// The shared crash directory, emptied.
inline const std::filesystem::path& fresh_crash_dir() {
  std::error_code ec;
  std::filesystem::remove_all(test_crash_dir(), ec);
  return test_crash_dir();
}

inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace molvek_lib::testing
