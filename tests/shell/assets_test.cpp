/*
 * Checks the table of built-in assets against the fixture files on disk. A path goes through two
 * steps: find matches it to a stored, packed record, and load unpacks that record into bytes with
 * a type and a hash. The tests cover each step, so a path that is unknown and a record that is
 * damaged both end in an empty load, but only the first also fails in find. The type guessed from
 * a path's extension is tested on its own, without the table.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/assets.hpp"

namespace molvek::shell {
const AssetTable& test_assets();
}

namespace molvek::shell {
namespace {

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error, so a wrong root shows up as a mismatch in the caller.
std::string fixture(const std::string& rel) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(root != nullptr ? root : ".") / "tests/shell/fixture" / rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssetTable, ServesEachFileWholeWithItsType) {
  struct Case {
    const char* path;
    const char* file;
    const char* mime;
  } const cases[] = {
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/logo.svg", "logo.svg", "image/svg+xml"},
      {"/assets/index-Ab3_x-9Z.js", "assets/index-Ab3_x-9Z.js", "text/javascript; charset=utf-8"},
      {"/assets/inter-latin-wght-normal-Q1w2e3r4.woff2", "assets/inter-latin-wght-normal-Q1w2e3r4.woff2", "font/woff2"},
  };
  const AssetTable& table = test_assets();
  // Ties the list to the table both ways: a file added to the table needs a row here too.
  EXPECT_EQ(table.records().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = table.load(c.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, fixture(c.file));
    EXPECT_EQ(asset->mime, c.mime);
    EXPECT_EQ(asset->hash.size(), 64u);
  }
  // Text compresses: the stored script is smaller than the file.
  const AssetRecord* js = table.find("/assets/index-Ab3_x-9Z.js");
  ASSERT_NE(js, nullptr);
  // The record's size counts packed bytes: a script of 4000 bytes must be stored in fewer than
  // 1000.
  EXPECT_LT(js->size, fixture("assets/index-Ab3_x-9Z.js").size() / 4);
}

TEST(AssetTable, FindsOnlyExactPaths) {
  // Near misses in letter case, slashes and a dot segment: nothing is normalized before the
  // lookup.
  for (const char* path : {"/favicon.ico", "/assets/", "/INDEX.HTML", "/Index.html", "index.html", "", "/index.html/",
                           "/assets/index-Ab3_x-9Z.JS", "/./index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(test_assets().find(path), nullptr);
    EXPECT_FALSE(test_assets().load(path).has_value());
  }
}

TEST(AssetTable, DamagedStreamCountsAsMissing) {
  const AssetRecord& good = *test_assets().find("/logo.svg");
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  // One byte after a complete stream, so load must also notice input left over at the end.
  const std::string trailing = std::string(reinterpret_cast<const char*>(good.data), good.size) + "x";
  // The records hold plain pointers, so the garbage array and the trailing string must stay in
  // place while the table is used.
  const AssetRecord records[] = {
      {"/garbage", "text/plain", "", garbage, sizeof garbage},
      {"/truncated", "image/svg+xml", "", good.data, good.size - 3},
      {"/trailing", "image/svg+xml", "", reinterpret_cast<const std::uint8_t*>(trailing.data()), trailing.size()},
      {"/good", "image/svg+xml", "", good.data, good.size},
  };
  AssetTable table(records);
  for (const char* path : {"/garbage", "/truncated", "/trailing"}) {
    SCOPED_TRACE(path);
    // The lookup goes by path alone; the damage shows only on unpacking.
    EXPECT_NE(table.find(path), nullptr);
    EXPECT_FALSE(table.load(path).has_value());
  }
  // Made by hand like the others and also without a hash, so the refusals above come from the
  // bytes.
  EXPECT_TRUE(table.load("/good").has_value());
}

TEST(MimeForPath, ByExtensionCaseInsensitive) {
  // Only the last path segment counts: the dot in "/dir.js/file" belongs to a folder, and
  // "/weird." has nothing after its dot, so both get the default type.
  struct Case {
    const char* path;
    const char* mime;
  } const cases[] = {
      {"/a/index.HTML", "text/html; charset=utf-8"},
      {"/x.css", "text/css; charset=utf-8"},
      {"/x.mjs", "text/javascript; charset=utf-8"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/i.png", "image/png"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/weird.", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime_for_path(c.path), c.mime);
  }
}

}  // namespace
}  // namespace molvek::shell
