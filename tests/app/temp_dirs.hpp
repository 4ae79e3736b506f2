#pragma once
// Points the data and configuration directories at a fresh temporary folder for one test.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace molvek_lib::testing {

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
