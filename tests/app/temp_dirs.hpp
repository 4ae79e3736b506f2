#pragma once
// Points the data and configuration directories at a fresh temporary folder for one test.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
    std::string pattern = (std::filesystem::temp_directory_path() / "molvek-app-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~TempDirs() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data" / "com.tarnwell.molvek"; }

 private:
  std::filesystem::path root_;
};

}  // namespace molvek_lib::testing
