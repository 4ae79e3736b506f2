#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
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

void TempDir::write(std::string_view rel, std::string_view text) const {
  const auto p = *this / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string TempDir::read(std::string_view rel) const {
  std::ifstream in(*this / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace molvek::test
