#include "app/folders/workspace.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "core/store/fingerprint.hpp"
#include "core/store/store.hpp"
#include "core/util/files.hpp"
#include "tests/support/scoped_env.hpp"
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
  TempDir home, data;
  molvek::test::ScopedEnv home_env{"HOME", home.path};
  store::FingerprintRegistry registry;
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
  EXPECT_EQ(cols[1]["error"], (home / "missing").string() + " is not a Molvek collection folder (no collection.toml)");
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
  auto failures = save_workspace_folders(workspace, registry, [&](const std::string& p) { changed.push_back(p); }).failed;
  ASSERT_TRUE(failures.empty()) << failures[0].error;
  EXPECT_EQ(changed, std::vector<std::string>{"~/api"});
  EXPECT_EQ(store::fingerprint(home / "api"), before) << "left alone";
  EXPECT_TRUE(std::filesystem::exists(home / "never-loaded/collection.toml"));
  EXPECT_FALSE(std::filesystem::exists(home / "failed"));

  // An explicit folder save overwrites, and the workspace save then writes without complaint.
  ASSERT_TRUE(save_folder(small("x"), "~/api", registry));
  changed.clear();
  ASSERT_TRUE(save_workspace_folders(workspace, registry, [&](const std::string& p) { changed.push_back(p); }).failed.empty());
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
    ASSERT_TRUE(save_workspace_folders(workspace, registry, [](const std::string&) {}).failed.empty());
    EXPECT_EQ(store::fingerprint(home / "shop"), before);
    EXPECT_FALSE(std::filesystem::exists(home / "shop/.gitignore"));
  }
  std::ifstream in(home / "shop/health.toml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), by_hand);

  workspace["collections"][0]["name"] = "Shop renamed";
  ASSERT_TRUE(save_workspace_folders(workspace, registry, [](const std::string&) {}).failed.empty());
  auto loaded = store::load_collection(home / "shop");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "Shop renamed");
}

// A deleted request is saved away at once; "Undo" brings it back into the page, and the next save
// writes it to the file it had (not one named after the request), at its place in the order.
TEST_F(HomeDir, UndoneDeleteWritesTheRequestToItsFormerFile) {
  home.write("shop/collection.toml", "id = \"col-shop\"\nname = \"Shop\"\nfolders = [\"users\"]\n");
  home.write("shop/users/folder.toml", "id = \"f-users\"\nname = \"Users\"\norder = [\"list.toml\", \"add.toml\"]\n");
  home.write("shop/users/list.toml", "id = \"r-list\"\nname = \"List users\"\nmethod = \"GET\"\nurl = \"http://127.0.0.1:9/users\"\n");
  home.write("shop/users/add.toml", "id = \"r-add\"\nname = \"Add user\"\nmethod = \"POST\"\nurl = \"http://127.0.0.1:9/users\"\n");
  auto opened = load_folder_value("~/shop", registry);
  ASSERT_TRUE(opened) << opened.error().message;
  const json entry = json::parse(opened->get<std::string>());
  ASSERT_EQ(entry["requests"].size(), 2u);
  ASSERT_EQ(entry["requests"][0]["id"], "r-list");
  auto save = [&](const json& collection) {
    json workspace = {{"collections", json::array({collection})}};
    auto failures = save_workspace_folders(workspace, registry, [](const std::string&) {}).failed;
    ASSERT_TRUE(failures.empty()) << failures[0].error;
  };

  json deleted = entry;
  deleted["requests"].erase(0);
  save(deleted);
  ASSERT_FALSE(std::filesystem::exists(home / "shop/users/list.toml"));

  save(entry);  // the request back at its index
  EXPECT_TRUE(std::filesystem::exists(home / "shop/users/list.toml"));
  EXPECT_FALSE(std::filesystem::exists(home / "shop/users/list-users.toml"));
  auto loaded = store::load_collection(home / "shop");
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->requests.size(), 2u);
  EXPECT_EQ(loaded->requests[0].id, "r-list");
  EXPECT_EQ(loaded->requests[0].url, "http://127.0.0.1:9/users");
  EXPECT_EQ(loaded->requests[1].id, "r-add");

  // A file of that name made meanwhile by someone else is never taken over: the request gets its own.
  save(deleted);
  home.write("shop/users/list.toml", "id = \"r-other\"\nname = \"Other\"\nmethod = \"GET\"\nurl = \"u\"\n");
  ASSERT_TRUE(save_folder(*model::Collection::from_value(entry), "~/shop", registry));
  std::ifstream in(home / "shop/users/list.toml");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("r-other"), std::string::npos);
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
  ASSERT_TRUE(save_workspace_folders(*w, registry, [](const std::string&) {}).failed.empty());
  auto loaded = store::load_collection(home / "api");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->id, "entry-id");
}

// One folder that cannot be written (here: under a regular file) costs nothing else: every other
// folder is written, the failure names the collection, its path and the store's error, and no new
// fingerprint is recorded for it.
TEST_F(HomeDir, EveryFolderIsTriedAndEachFailureIsNamed) {
  home.write("plain", "a regular file where a folder should be");
  json a = small("a").to_value();
  a["path"] = "~/plain/inside";
  json b = small("b").to_value();
  b["path"] = "~/b";
  json bad = {{"id", "bad"}, {"name", "Broken"}, {"path", "~/d"}, {"requests", 5}};
  json c = small("c").to_value();
  c["path"] = "~/c";
  const json workspace = {{"collections", {a, b, bad, c}}};

  const auto failed = save_workspace_folders(workspace, registry, [](const std::string&) {}).failed;
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].id, "a");
  EXPECT_EQ(failed[0].name, "C a");
  EXPECT_EQ(failed[0].path, "~/plain/inside");
  EXPECT_NE(failed[0].error.find("Not a directory (os error 20)"), std::string::npos) << failed[0].error;
  EXPECT_EQ(failed[1].id, "bad");
  EXPECT_EQ(failed[1].name, "Broken");
  EXPECT_NE(failed[1].error.find("invalid type"), std::string::npos) << failed[1].error;
  EXPECT_TRUE(std::filesystem::exists(home / "b/collection.toml"));
  EXPECT_TRUE(std::filesystem::exists(home / "c/collection.toml"));
  {
    auto lock = registry.lock();
    EXPECT_FALSE(registry.find(home / "plain/inside")) << "a failed folder records no fingerprint";
    EXPECT_TRUE(registry.recorded(home / "b"));
  }

  const json answer = save_answer({failed, {}});
  ASSERT_EQ(answer["failed"].size(), 2u);
  EXPECT_EQ(answer["failed"][0], json({{"id", "a"}, {"name", "C a"}, {"path", "~/plain/inside"}, {"error", failed[0].error}}));
  // The page's copy that does not convert is held nowhere else: its tab stays unsaved.
  EXPECT_EQ(answer["failed"][1]["kept"], false) << answer.dump();
  EXPECT_TRUE(save_answer(FolderSaveOutcome{}).is_null());

  // Once the folder can be written, the next save of the same value writes it.
  std::filesystem::remove(home / "plain");
  EXPECT_TRUE(save_workspace_folders({{"collections", {a}}}, registry, [](const std::string&) {}).failed.empty());
  auto loaded = store::load_collection(home / "plain/inside");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->id, "a");
}

// Runs F with every file write of this process capped at LIMIT bytes (EFBIG beyond): a disk that
// fills up in the middle of a save.
template <class F>
auto with_file_size_limit(rlim_t limit, F f) {
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit capped = old;
  capped.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &capped);
  auto out = f();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  return out;
}

// A write that fails part way leaves files of ours behind: the retry is not taken for another
// program's edit (which would skip the folder and have the page reload it over the unsaved edits),
// and the remembered content is not trusted, so the retry writes the folder whole.
TEST_F(HomeDir, WhatAFailedWriteLeftIsOursToRetry) {
  json entry = small("p").to_value();
  entry["path"] = "~/p";
  model::HttpRequest big;
  big.id = "r2";
  big.name = "Big";
  big.url = "u";
  entry["requests"].push_back(big.to_value());
  ASSERT_TRUE(save_workspace_folders({{"collections", {entry}}}, registry, [](const std::string&) {}).failed.empty());

  json edited = entry;
  edited["requests"][0]["url"] = "https://edited.test";
  edited["requests"][1]["description"] = std::string(4096, 'd');
  auto failed = with_file_size_limit(1024, [&] {
    return save_workspace_folders({{"collections", {edited}}}, registry, [](const std::string&) {}).failed;
  });
  ASSERT_EQ(failed.size(), 1u) << "the big request cannot be written";
  auto half = store::load_collection(home / "p");
  ASSERT_TRUE(half);
  ASSERT_EQ(half->requests[0].url, "https://edited.test") << "the first file was written before the failure";

  std::vector<std::string> changed;
  failed = save_workspace_folders({{"collections", {edited}}}, registry, [&](const std::string& p) { changed.push_back(p); }).failed;
  EXPECT_TRUE(failed.empty()) << failed[0].error;
  EXPECT_TRUE(changed.empty()) << "our own half-written folder is no outside edit";
  auto loaded = store::load_collection(home / "p");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->requests[1].description, std::string(4096, 'd'));

  // Back to the last good value after a failed save: written, since the files no longer hold it.
  auto again = with_file_size_limit(1024, [&] {
    json bigger = edited;
    bigger["requests"][0]["url"] = "https://partial.test";
    bigger["requests"][1]["description"] = std::string(8192, 'e');
    return save_workspace_folders({{"collections", {bigger}}}, registry, [](const std::string&) {}).failed;
  });
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(save_workspace_folders({{"collections", {edited}}}, registry, [](const std::string&) {}).failed.empty());
  loaded = store::load_collection(home / "p");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->requests[0].url, "https://edited.test");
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

// A save whose text the file holds already, as this copy wrote it, writes nothing; once anything
// else touched the file it is written again.
TEST_F(HomeDir, AWorkspaceFileThatHoldsTheTextIsNotWrittenAgain) {
  auto file = workspace_file(data / "d");
  ASSERT_TRUE(file);
  WorkspaceFileStamp stamp;
  stamp.note(*file);
  auto inode = [&] {
    struct stat st {};
    ::stat(file->c_str(), &st);
    return st.st_ino;
  };
  ASSERT_TRUE(write_workspace_file(json({{"n", 1}}), *file, &stamp));
  const auto first = inode();
  ASSERT_TRUE(write_workspace_file(json({{"n", 1}}), *file, &stamp));
  EXPECT_EQ(inode(), first) << "written again";
  WorkspaceFileStamp other;
  other.note(*file);
  ASSERT_TRUE(write_workspace_file(json({{"n", "theirs"}}), *file, &other));
  auto mine = write_workspace_file(json({{"n", 1}}), *file, &stamp);
  ASSERT_TRUE(mine && *mine);
  std::ifstream now(*file);
  EXPECT_EQ(json::parse(now)["n"], 1);
}

// Two copies of the program on one data folder: a file the other copy wrote since this one last
// read or wrote it is kept beside it, never reverted without a word; a file only this copy wrote
// is simply replaced.
TEST_F(HomeDir, AnotherCopysWorkspaceFileIsKept) {
  auto file = workspace_file(data / "d");
  ASSERT_TRUE(file);
  WorkspaceFileStamp stamp;
  stamp.note(*file);  // loaded: no file yet
  auto first = write_workspace_file(json({{"n", 1}}), *file, &stamp);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_FALSE(*first);
  auto second = write_workspace_file(json({{"n", 2}}), *file, &stamp);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "our own file is no other copy's";

  WorkspaceFileStamp other;  // the second copy, started on the same folder
  other.note(*file);
  ASSERT_TRUE(write_workspace_file(json({{"n", "theirs"}}), *file, &other));
  auto mine = write_workspace_file(json({{"n", 3}}), *file, &stamp);
  ASSERT_TRUE(mine) << mine.error().message;
  ASSERT_TRUE(*mine);
  EXPECT_EQ(**mine, data / "d" / kOtherCopyName);
  std::ifstream kept(**mine);
  EXPECT_EQ(json::parse(kept)["n"], "theirs");
  std::ifstream now(*file);
  EXPECT_EQ(json::parse(now)["n"], 3);
  EXPECT_EQ(save_answer(FolderSaveOutcome{}, *mine)["otherCopy"], (data / "d" / kOtherCopyName).string());
  EXPECT_TRUE(save_answer(FolderSaveOutcome{}, std::nullopt).is_null());
}

// Two copies on one data folder edit collections kept in "workspace.json" itself: each save of
// one merges what the other wrote since, request by request, instead of putting it aside whole.
TEST_F(HomeDir, TwoCopiesEditingAWorkspaceCollectionKeepBothEdits) {
  auto file = workspace_file(data / "d");
  ASSERT_TRUE(file);
  const auto request = [](const std::string& id, const std::string& url) { return json{{"id", id}, {"name", id}, {"url", url}}; };
  const auto collection = [&](const std::string& id, std::vector<json> requests) {
    json c = {{"id", id}, {"name", id}, {"requests", json::array()}};
    for (auto& r : requests) c["requests"].push_back(std::move(r));
    return c;
  };
  const json start = {{"version", 1},
                      {"collections", json::array({collection("a", {request("r1", "1"), request("r2", "1"), request("r3", "1")}),
                                                   collection("b", {request("q1", "1")}),
                                                   {{"id", "f"}, {"name", "F"}, {"path", "/somewhere"}}})}};
  ASSERT_TRUE(write_workspace_file(start, *file));
  WorkspaceFileStamp one, two;
  for (auto* stamp : {&one, &two}) {
    stamp->note(*file);
    stamp->remember(start);
  }
  // The first copy edits r1, removes r3 and adds r4; the second edits r2 and q1, adds c.
  json first = start;
  first["collections"][0]["requests"][0]["url"] = "one";
  first["collections"][0]["requests"].erase(2);
  first["collections"][0]["requests"].push_back(request("r4", "one"));
  json merged;
  auto wrote = write_workspace_file(first, *file, &one, nullptr, &merged);
  ASSERT_TRUE(wrote) << wrote.error().message;
  EXPECT_FALSE(*wrote) << "nobody else wrote it";
  json second = start;
  second["collections"][0]["requests"][1]["url"] = "two";
  second["collections"][1]["requests"][0]["url"] = "two";
  second["collections"].push_back(collection("c", {request("s1", "two")}));
  wrote = write_workspace_file(second, *file, &two, nullptr, &merged);
  ASSERT_TRUE(wrote) << wrote.error().message;
  EXPECT_TRUE(*wrote) << "the other copy's file is kept too";
  const auto urls = [](const json& w, const std::string& id) {
    std::vector<std::string> out;
    for (const auto& c : w["collections"]) {
      if (c["id"] != id) continue;
      for (const auto& r : c["requests"]) out.push_back(r["id"].get<std::string>() + "=" + r["url"].get<std::string>());
    }
    return out;
  };
  const json stored = json::parse(*molvek::util::read_file(*file));
  EXPECT_EQ(urls(stored, "a"), (std::vector<std::string>{"r1=one", "r2=two", "r4=one"}));
  EXPECT_EQ(urls(stored, "b"), std::vector<std::string>{"q1=two"});
  EXPECT_EQ(urls(stored, "c"), std::vector<std::string>{"s1=two"});
  ASSERT_TRUE(merged.is_array());
  ASSERT_EQ(merged.size(), 1u) << merged.dump();
  EXPECT_EQ(urls(json{{"collections", merged}}, "a"), urls(stored, "a")) << "the page takes the merged collection";

  // The first copy's next save, with an edit of r2 of its own (the second copy's edit of r2 is
  // not in its page yet): both sides' other edits stay, and ours wins where both changed one.
  first["collections"][0]["requests"][1]["url"] = "one again";
  merged = nullptr;
  wrote = write_workspace_file(first, *file, &one, nullptr, &merged);
  ASSERT_TRUE(wrote) << wrote.error().message;
  const json after = json::parse(*molvek::util::read_file(*file));
  EXPECT_EQ(urls(after, "a"), (std::vector<std::string>{"r1=one", "r2=one again", "r4=one"}));
  EXPECT_EQ(urls(after, "b"), std::vector<std::string>{"q1=two"});
  EXPECT_EQ(urls(after, "c"), std::vector<std::string>{"s1=two"});
  EXPECT_EQ(after["collections"][2]["path"], "/somewhere");
}

// The prints of a save take again only what the page handed over whole: a collection handed over
// unchanged keeps its prints, and so does each request that came as its id alone.
TEST(WorkspacePrints, OnlyWhatCameWholeIsPrintedAgain) {
  const json first = json::parse(R"({"collections": [
    {"id": "a", "name": "A", "requests": [{"id": "r1", "url": "1"}, {"id": "r2", "url": "1"}]},
    {"id": "b", "name": "B", "requests": [{"id": "q1", "url": "1"}]},
    {"id": "f", "name": "F", "path": "/somewhere"}]})");
  WorkspaceFileStamp stamp;
  stamp.remember(first);
  const WorkspacePrints before = stamp.prints();
  ASSERT_EQ(before.size(), 2u) << "a folder-backed collection is no part of the file's merge";
  json next = first;
  next["collections"][0]["requests"][0]["url"] = "2";  // r1 came whole
  next["collections"][0]["requests"][1]["url"] = "as if held";
  next["collections"][1]["requests"][0]["url"] = "as if held";
  HandedRequests handed;
  handed["a"].whole = {"r1"};
  const std::set<std::string> unchanged = {"b"};
  stamp.remember(next, &unchanged, &handed);
  const WorkspacePrints after = stamp.prints();
  EXPECT_NE(after.at("a").requests.at("r1"), before.at("a").requests.at("r1"));
  EXPECT_EQ(after.at("a").requests.at("r2"), before.at("a").requests.at("r2"));
  EXPECT_EQ(after.at("b").requests, before.at("b").requests);
}

// Two copies saving at once never leave a half-written "workspace.json": each rename moves a
// whole sibling into place.
TEST_F(HomeDir, TwoWritersNeverLeaveAHalfFile) {
  auto file = workspace_file(data / "d");
  ASSERT_TRUE(file);
  const json big_a = {{"who", "a"}, {"pad", std::string(1 << 20, 'a')}};
  const json big_b = {{"who", "b"}, {"pad", std::string(1 << 20, 'b')}};
  std::atomic<int> failures{0};
  auto writer = [&](const json& value) {
    for (int i = 0; i < 20; ++i) {
      if (!write_workspace_file(value, *file)) ++failures;
    }
  };
  std::thread a(writer, big_a), b(writer, big_b);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << "a writer's sibling was taken by the other";
  std::ifstream in(*file);
  const json stored = json::parse(in);
  EXPECT_TRUE(stored == big_a || stored == big_b);
}

// Quitting waits for the save under way, with a bound.
TEST(SavesInFlight, QuitWaitsForTheSaveUnderWay) {
  SavesInFlight saves;
  EXPECT_TRUE(saves.wait_idle(std::chrono::milliseconds(0)));
  std::optional<SavesInFlight::Ticket> ticket(std::in_place, saves);
  EXPECT_FALSE(saves.wait_idle(std::chrono::milliseconds(1))) << "the bound holds";
  std::thread done([&] { ticket.reset(); });
  EXPECT_TRUE(saves.wait_idle(std::chrono::seconds(60)));
  done.join();
}

}  // namespace
}  // namespace molvek_lib::folders
