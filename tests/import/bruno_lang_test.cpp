// The .bru reader against Bruno's own parser (npm @usebruno/lang in tests/import/bruno-lang):
// every request file of the fixtures, block by block. Skipped when node or the package is missing.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/import/bruno.hpp"
#include "tests/import/support.hpp"
#include "tests/store/folder_util.hpp"

namespace molvek::import::bruno {
namespace {

namespace fs = std::filesystem;

// Each entry becomes a [key, value, enabled] triple in list order, so a wrong order, a lost
// duplicate or a wrong enabled flag shows in the dumped text just as a wrong value does.
json::Value rows(const std::vector<BruEntry>& entries) {
  json::Value out = json::Value::array();
  for (const auto& e : entries) out.push_back(json::Value::array({e.key, e.value, e.enabled}));
  return out;
}

// The keys set here must match those in the script's answer, since the two objects are compared as
// dumped text. The query is read from the raw params:query block, while the other lists come from
// the parsed request. The empty fallback name has no effect, as the name is not compared.
json::Value ours(const std::string& text) {
  const auto blocks = parse_blocks(text);
  const BruRequest r = parse_request_file(text, "");
  json::Value out = json::Value::object();
  out["method"] = r.method;
  out["url"] = r.url;
  out["body"] = r.bodyMode;
  out["auth"] = r.authMode;
  out["query"] = rows(block_entries(blocks, "params:query"));
  out["path"] = rows(r.pathParams);
  out["headers"] = rows(r.headers);
  out["assert"] = rows(r.asserts);
  out["vars:pre-request"] = rows(r.preRequestVars);
  out["vars:post-response"] = rows(r.postResponseVars);
  out["body:json"] = block_text(blocks, "body:json");
  out["docs"] = block_text(blocks, "docs");
  return out;
}

TEST(BruLang, ReadsTheFixturesAsBrunoDoes) {
  const fs::path source = store::testing::source_dir();
  const fs::path package = source / "tests/import/bruno-lang";
  if (!fs::exists(package / "node_modules/@usebruno/lang")) GTEST_SKIP() << "npm @usebruno/lang is not installed";
  std::string command = "node " + (package / "blocks.mjs").string();
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(source / "tests/import/fixtures/bruno/shop")) {
    const std::string name = e.path().filename().string();
    // Folder, collection and environment files are also .bru but hold no request, so they stay out
    // of the comparison.
    if (e.path().extension() == ".bru" && name != "folder.bru" && name != "collection.bru" &&
        e.path().parent_path().filename() != "environments") {
      files.push_back(e.path());
      command += " '" + e.path().string() + "'";  // fixture paths of this repository: no quotes in them
    }
  }
  int status = 0;
  // Stderr is merged so that the shell's "node: not found" can be told from a real failure of the
  // script.
  const std::string out = store::testing::run(command + " 2>&1", &status);
  if (status != 0 && out.find("node: not found") != std::string::npos) GTEST_SKIP() << "node is not installed";
  ASSERT_EQ(status, 0) << out;
  const json::Value theirs = json::Value::parse(out);
  // Without a lower bound, a walk that finds no files would let the loop below pass with nothing
  // compared.
  ASSERT_GE(files.size(), 8u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    // The fixture is read by its path below the fixtures directory, but the script's answer is
    // keyed by the full path it was given on the command line.
    EXPECT_EQ(ours(testing::fixture(fs::relative(f, source / "tests/import/fixtures").string())).dump(1), theirs.at(f.string()).dump(1));
  }
}

}  // namespace
}  // namespace molvek::import::bruno
