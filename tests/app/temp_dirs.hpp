#pragma once
// Points the data and configuration directories at a fresh temporary folder for one test.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace molvek_lib::testing {

/// A whole file as bytes; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Writes a file whole, making its parents.
inline void write_all(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class TempDirs {
 public:
  TempDirs() {
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~TempDirs() {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::path root() const { return root_.path; }
  std::filesystem::path data() const { return root_ / "data" / "com.tarnwell.molvek"; }

 private:
  molvek::test::TempDir root_;
};

}  // namespace molvek_lib::testing
