// A folder that another tool wrote (its own layout, comments and spacing) keeps every file that
// an edit did not touch, on the first save after loading it too.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/store/store.hpp"
#include "tests/store/folder_util.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::store {
namespace {

using molvek::test::TempDir;
namespace fs = std::filesystem;

std::string number(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(width - std::min<int>(width, static_cast<int>(s.size())), '0') + s;
}

// AREAS folders of PER requests each, written the way a hand or another program writes TOML:
// literal strings, aligned keys, comments, keys in another order, optional tables left out.
void write_foreign_folder(const TempDir& dir, int areas, int per) {
  std::string top = "# Written by another tool; keep this comment.\nname = 'Big API'   # shown in the sidebar\nid   = 'big'\n";
  std::string folders = "folders = [";
  for (int a = 0; a < areas; ++a) {
    const std::string area = "area" + number(a, 2);
    folders += (a ? ", '" : "'") + area + "'";
    std::string meta = "# area " + std::to_string(a) + "\nid = 'f" + number(a, 2) + "'\nname = 'Area " + std::to_string(a) +
                       "'\norder = [\n";
    for (int r = 0; r < per; ++r) {
      const std::string file = "r" + number(a * per + r, 5);
      meta += "  '" + file + ".toml',\n";
      std::string text = "# request " + file + "\nurl    = 'http://127.0.0.1:9/" + area + "/" + file +
                         "'   # the endpoint\nmethod = 'GET'\nname   = 'Request " + file + "'\nid     = '" + file + "'\n";
      if (r % 3 == 0) text += "headers = [ { key = 'Accept', value = 'application/json', enabled = true } ]\n";
      if (r % 5 == 0) text += "\n[body]\n    type    = 'json'\n    content = '''\n{ \"n\": " + std::to_string(r) + " }'''\n";
      dir.write(area + "/" + file + ".toml", text);
    }
    dir.write(area + "/folder.toml", meta + "]\n");
  }
  dir.write("collection.toml", top + folders + "]\n");
  dir.write(".gitignore", "# local only\n.env\n");
}

TEST(FirstSave, OneEditInAForeignFolderChangesOneFile) {
  TempDir dir;
  write_foreign_folder(dir, 50, 100);
  const auto before = testing::snapshot(dir.path);
  ASSERT_EQ(before.size(), 5052u);

  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->requests.size(), 5000u);
  auto& edited = loaded->requests[150];
  ASSERT_EQ(edited.id, "r00150");
  edited.url = "http://127.0.0.1:9/area01/r00150?edited=1";

  auto saved = save_collection(*loaded, dir.path);
  ASSERT_TRUE(saved) << saved.error().message;
  const auto after = testing::snapshot(dir.path);
  std::vector<std::string> changed;
  for (const auto& [rel, bytes] : after) {
    auto it = before.find(rel);
    if (it == before.end() || it->second != bytes) changed.push_back(rel);
  }
  for (const auto& [rel, bytes] : before) {
    if (!after.count(rel)) changed.push_back(rel + " (removed)");
  }
  EXPECT_EQ(changed, std::vector<std::string>{"area01/r00150.toml"});
  EXPECT_EQ(saved->written, std::vector<fs::path>{dir / "area01/r00150.toml"});

  auto again = load_collection(dir.path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->requests[150].url, "http://127.0.0.1:9/area01/r00150?edited=1");
  EXPECT_EQ(again->requests[149].url, "http://127.0.0.1:9/area01/r00149");
}

// What makes a record differ from the file is written; the layout alone never is.
TEST(FirstSave, ARecordChangeIsWrittenTheLayoutAloneIsNot) {
  struct Case {
    const char* what;
    std::function<void(model::Collection&)> edit;
    std::vector<std::string> changed;
  };
  const std::vector<Case> cases = {
      {"nothing", [](model::Collection&) {}, {}},
      {"a header of one request", [](model::Collection& c) { c.requests[1].headers.push_back({"X-New", "1", true}); },
       {"area00/r00001.toml"}},
      {"a folder's name", [](model::Collection& c) { c.folders[1].name = "Renamed"; }, {"area01/folder.toml"}},
      {"the collection's description", [](model::Collection& c) { c.description = "New"; }, {"collection.toml"}},
      {"the order of two requests",
       [](model::Collection& c) { std::swap(c.requests[0], c.requests[1]); },
       {"area00/folder.toml"}},
  };
  for (const auto& tc : cases) {
    TempDir dir;
    write_foreign_folder(dir, 2, 3);
    const auto before = testing::snapshot(dir.path);
    auto loaded = load_collection(dir.path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    tc.edit(*loaded);
    ASSERT_TRUE(save_collection(*loaded, dir.path)) << tc.what;
    const auto after = testing::snapshot(dir.path);
    std::vector<std::string> changed;
    for (const auto& [rel, bytes] : after) {
      if (!before.count(rel) || before.at(rel) != bytes) changed.push_back(rel);
    }
    EXPECT_EQ(changed, tc.changed) << tc.what;
  }
}

// A save cut short (the program killed between writing a sibling and its rename) leaves a
// "tmp~" file; the next load removes it and nothing else.
TEST(FirstSave, TheNextLoadRemovesStraySiblings) {
  TempDir dir;
  write_foreign_folder(dir, 1, 2);
  dir.write("area00/r00001.tmp~", "half a request");
  dir.write("collection.tmp~", "half");
  dir.write("notes.txt", "kept");
  dir.write("area00/keep.tmp", "not ours");
  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_FALSE(fs::exists(dir / "area00/r00001.tmp~"));
  EXPECT_FALSE(fs::exists(dir / "collection.tmp~"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "area00/keep.tmp"));
  EXPECT_EQ(loaded->requests.size(), 2u);
}

}  // namespace
}  // namespace molvek::store
