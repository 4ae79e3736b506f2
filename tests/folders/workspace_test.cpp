#include "app/folders/workspace.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/store/fingerprint.hpp"
#include "core/store/store.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib::folders {
namespace {

using molvek::test::TempDir;
namespace store = molvek::store;
namespace model = molvek::model;

model::Collection small(const std::string& id) {
  model::Collection c;
  c.id = id;
  c.name = "C " + id;
  model::HttpRequest r;
  r.id = "r1";
  r.name = "One";
  r.url = "https://x.test";
  c.requests = {r};
  return c;
}

class HomeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", home.path.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1); else ::unsetenv("HOME");
  }
  TempDir home, data;
  store::FingerprintRegistry registry;
  std::optional<std::string> saved_;
};

TEST_F(HomeDir, MissingWorkspaceIsNull) {
  auto w = load_workspace_file(data / "workspace.json", registry);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->is_null());
}

TEST_F(HomeDir, NotJsonNamesTheFileAndThePlace) {
  data.write("workspace.json", "{\"a\": 1} x");
  auto w = load_workspace_file(data / "workspace.json", registry);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message.rfind((data / "workspace.json").string() + ": ", 0), 0u);
  EXPECT_NE(w.error().message.find(" at line 1 column"), std::string::npos) << w.error().message;
}

TEST_F(HomeDir, FolderEntriesAreReadAfresh) {
  ASSERT_TRUE(store::save_collection(small("in-folder"), home / "api"));
  data.write("workspace.json", R"({"version": 1, "collections": [
    {"id": "kept-id", "name": "stale", "path": "~/api", "error": "old failure", "requests": []},
    {"id": "b", "name": "broken", "path": "~/missing"},
    {"id": "c", "name": "memory only", "requests": []}
  ], "history": []})");
  auto w = load_workspace_file(data / "workspace.json", registry);
  ASSERT_TRUE(w) << w.error().message;
  const auto& cols = (*w)["collections"];
  EXPECT_EQ(cols[0]["id"], "kept-id");
  EXPECT_EQ(cols[0]["name"], "C in-folder");
  EXPECT_FALSE(cols[0].contains("error"));
  EXPECT_EQ(cols[0]["path"], (home / "api").string());
  EXPECT_EQ(cols[1]["error"], (home / "missing").string() + " is not an Molvek collection folder (no collection.toml)");
  EXPECT_EQ(cols[1]["name"], "broken");
  EXPECT_EQ(cols[2]["name"], "memory only");
  auto lock = registry.lock();
  EXPECT_EQ(registry.find(home / "api"), store::fingerprint(home / "api"));
  EXPECT_TRUE(registry.find(home / "missing")) << "recorded for a failed load too";
}

// One hostile collection folder never keeps the others from loading: its refused files are named
// on it, a text that looks like the big-integer mark stays text, and the good folder loads whole.
TEST_F(HomeDir, HostileFolderLoadsBesideTheOthers) {
  ASSERT_TRUE(store::save_collection(small("good"), home / "good"));
  home.write("bad/collection.toml", "name = \"Bad\"\n");
  home.write("bad/r.toml", "method = \"GET\"\nurl = \"\\u0001u64:abc\"\n");
  std::filesystem::create_symlink("/dev/zero", home / "bad/.env");
  std::filesystem::create_symlink("/dev/zero", home / "bad/zero.toml");
  data.write("workspace.json", R"({"collections": [{"id": "b", "path": "~/bad"}, {"id": "g", "path": "~/good"}]})");
  auto w = load_workspace_file(data / "workspace.json", registry);
  ASSERT_TRUE(w) << w.error().message;
  const auto& cols = (*w)["collections"];
  EXPECT_FALSE(cols[0].contains("error")) << cols[0].dump();
  EXPECT_EQ(cols[0]["requests"][0]["url"], "\x01u64:abc");
  ASSERT_EQ(cols[0]["fileErrors"].size(), 2u) << cols[0].dump();
  EXPECT_EQ(cols[0]["fileErrors"][0], (home / "bad/.env").string() +
                                          ": not read: it is a link that leads out of the collection folder");
  EXPECT_EQ(cols[1]["name"], "C good");
  EXPECT_FALSE(cols[1].contains("fileErrors"));

  auto one = load_folder_value("~/bad", registry);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_NE(one->get<std::string>().find("\"fileErrors\":["), std::string::npos);
}

TEST_F(HomeDir, SaveSkipsFoldersChangedByAnotherProgram) {
  ASSERT_TRUE(save_folder(small("x"), "~/api", registry));
  home.write("api/by-hand.toml", "method = \"GET\"\nurl = \"u\"\n");  // another program
  const auto before = store::fingerprint(home / "api");

  json c = small("x").to_value();
  c["path"] = "~/api";
  c["name"] = "Renamed in memory";
  json fresh = small("y").to_value();
  fresh["path"] = "~/never-loaded";
  json failed = small("z").to_value();
  failed["path"] = "~/failed";
  failed["error"] = nullptr;
  json workspace = {{"collections", json::array({c, fresh, failed})}};

  std::vector<std::string> changed;
  auto st = save_workspace_folders(workspace, registry, [&](const std::string& p) { changed.push_back(p); });
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(changed, std::vector<std::string>{"~/api"});
  EXPECT_EQ(store::fingerprint(home / "api"), before) << "left alone";
  EXPECT_TRUE(std::filesystem::exists(home / "never-loaded/collection.toml"));
  EXPECT_FALSE(std::filesystem::exists(home / "failed"));

  // An explicit folder save overwrites, and the workspace save then writes without complaint.
  ASSERT_TRUE(save_folder(small("x"), "~/api", registry));
  changed.clear();
  ASSERT_TRUE(save_workspace_folders(workspace, registry, [&](const std::string& p) { changed.push_back(p); }));
  EXPECT_TRUE(changed.empty());
  auto loaded = store::load_collection(home / "api");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "Renamed in memory");
}

// Opening a hand-written folder and saving the workspace untouched writes nothing: no file in
// the program's own form, no ".gitignore", nothing for git to show. An edit is written.
TEST_F(HomeDir, UnchangedFolderIsNotWrittenAgain) {
  home.write("shop/collection.toml", "id = \"col-shop\"\nname = \"Shop\"\norder = [\"health.toml\"]\n");
  const std::string by_hand = "id = \"r-health\"\nname = \"Health\"\nmethod = \"GET\"\nurl = \"http://127.0.0.1:9/health\"\n";
  home.write("shop/health.toml", by_hand);
  auto opened = load_folder_value("~/shop", registry);
  ASSERT_TRUE(opened) << opened.error().message;
  json entry = json::parse(opened->get<std::string>());
  json workspace = {{"collections", json::array({entry})}};
  const auto before = store::fingerprint(home / "shop");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(save_workspace_folders(workspace, registry, [](const std::string&) {}));
    EXPECT_EQ(store::fingerprint(home / "shop"), before);
    EXPECT_FALSE(std::filesystem::exists(home / "shop/.gitignore"));
  }
  std::ifstream in(home / "shop/health.toml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), by_hand);

  workspace["collections"][0]["name"] = "Shop renamed";
  ASSERT_TRUE(save_workspace_folders(workspace, registry, [](const std::string&) {}));
  auto loaded = store::load_collection(home / "shop");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "Shop renamed");
}

TEST_F(HomeDir, FolderSaveRefusesAnotherCollectionButTheWorkspaceKeepsItsOwnId) {
  ASSERT_TRUE(save_folder(small("theirs"), "~/api", registry));
  auto refused = save_folder(small("mine"), "~/api", registry);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("already holds the collection"), std::string::npos);

  // load_workspace gives the entry its own id; saving that entry back is the same collection.
  data.write("workspace.json", R"({"collections": [{"id": "entry-id", "name": "x", "path": "~/api"}]})");
  auto w = load_workspace_file(data / "workspace.json", registry);
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ((*w)["collections"][0]["id"], "entry-id");
  ASSERT_TRUE(save_workspace_folders(*w, registry, [](const std::string&) {}));
  auto loaded = store::load_collection(home / "api");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->id, "entry-id");
}

TEST_F(HomeDir, SaveStopsAtTheFirstFailure) {
  json a = small("a").to_value();
  a["path"] = "~/a";
  json b = small("b").to_value();
  b["path"] = "~/b";
  home.write("b", "a file where the folder should be");
  json c = small("c").to_value();
  c["path"] = "~/c";
  json bad = {{"path", "~/d"}, {"requests", 5}};
  auto st = save_workspace_folders({{"collections", {a, b, c}}}, registry, [](const std::string&) {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(std::filesystem::exists(home / "a/collection.toml"));
  EXPECT_FALSE(std::filesystem::exists(home / "c"));
  auto conversion = save_workspace_folders({{"collections", {bad}}}, registry, [](const std::string&) {});
  ASSERT_FALSE(conversion);
  EXPECT_NE(conversion.error().message.find("invalid type"), std::string::npos) << conversion.error().message;
}

TEST_F(HomeDir, WorkspaceFileForm) {
  auto file = workspace_file(data / "sub/dir");
  ASSERT_TRUE(file);
  const json w = json::parse(R"({"z": 1, "a": [], "m": {"k": "v"}})");
  ASSERT_TRUE(write_workspace_file(w, *file));
  std::ifstream in(*file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {\n    \"k\": \"v\"\n  }\n}");
  struct stat st {};
  ::stat(file->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_workspace_file(json(nullptr), *file));  // not an object: stored unchanged
}

}  // namespace
}  // namespace molvek_lib::folders
