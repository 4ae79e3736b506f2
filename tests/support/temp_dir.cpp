#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace molvek::test {

TempDir::TempDir() {
  char tmpl[] = "/tmp/molvek-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace molvek::test
