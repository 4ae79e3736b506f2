// Nothing lost when a collection folder does not take an edit: a full disk or a refused file, a
// folder that cannot be read, a change on disk answered with "Keep mine", a second copy of the
// program, a stuck lock. What the folder did not take is kept in the journal of the data folder,
// offered back at the next start and when the folder reads again, and cleared once it holds it.

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "app/folders/workspace.hpp"
#include "core/store/store.hpp"
#include "core/util/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib::folders {
namespace {

namespace fs = std::filesystem;
using molvek::test::TempDir;
namespace store = molvek::store;
namespace model = molvek::model;

std::string request_file(const std::string& id, const std::string& url) {
  return "id = \"" + id + "\"\nname = \"" + id + "\"\nmethod = \"GET\"\nurl = \"" + url + "\"\n\n[body]\ntype = \"none\"\n\n[auth]\ntype = \"inherit\"\n";
}

// Every file of the folder by its relative path, to tell which ones a save changed.
std::map<std::string, std::string> files_of(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (!e.is_regular_file()) continue;
    auto text = molvek::util::read_file(e.path());
    out[fs::relative(e.path(), top).string()] = text ? *text : "";
  }
  return out;
}

std::vector<std::string> differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second != v) out.push_back(k);
  }
  for (const auto& [k, v] : b) {
    if (!a.count(k)) out.push_back(k);
  }
  return out;
}

json& request_in(json& entry, const std::string& id) {
  for (auto& r : entry["requests"]) {
    if (r["id"] == id) return r;
  }
  throw std::runtime_error("no request " + id);
}

class Pending : public ::testing::Test {
 protected:
  void SetUp() override { lay_out(); }
  // "Big": r01 … r05 in one folder, each file as an editor would write it, and the workspace
  // that holds it; the journal holds nothing of it.
  void lay_out() {
    fs::remove_all(home / "big");
    (void)journal.clear(home / "big");
    std::string order;
    for (int i = 1; i <= 5; ++i) {
      const std::string id = "r0" + std::to_string(i);
      home.write("big/" + id + ".toml", request_file(id, "http://127.0.0.1:9/" + id));
      order += (i > 1 ? ", \"" : "\"") + id + ".toml\"";
    }
    home.write("big/collection.toml", "id = \"col-big\"\nname = \"Big\"\norder = [" + order + "]\n");
    home.write("big/.gitignore", ".env\n");
    stored_workspace({{"id", "col-big"}, {"name", "Big"}, {"path", "~/big"}, {"requests", json::array()}});
  }
  void stored_workspace(const json& entry) {
    data.write("workspace.json", json{{"version", 1}, {"collections", json::array({entry})}}.dump(2));
  }
  // A start of the program: a registry of its own, the stored workspace read.
  json start(store::FingerprintRegistry& registry) {
    auto w = load_workspace_file(data / "workspace.json", registry);
    if (!w) throw std::runtime_error(w.error().message);
    // As load_workspace does: the page's version is what the load hands out.
    hold_page_version(registry, *w);
    return (*w)["collections"][0];
  }
  FolderSaveOutcome save(const json& entry, store::FingerprintRegistry& registry) {
    const json workspace = {{"version", 1}, {"collections", json::array({entry})}};
    // As save_workspace does: the page's version is what it handed over.
    hold_page_version(registry, workspace);
    auto out = save_workspace_folders(workspace, registry, [](const std::string&) {}, &journal);
    // As save_workspace does: the workspace file is written whatever the folders did.
    if (auto st = write_workspace_file(workspace, data / "workspace.json"); !st) throw std::runtime_error(st.error().message);
    return out;
  }
  std::string url_on_disk(const std::string& id) {
    auto c = store::load_collection(home / "big");
    if (!c) return "unreadable: " + c.error().message;
    for (const auto& r : c->requests) {
      if (r.id == id) return r.url;
    }
    return "absent";
  }

  TempDir home, data;
  molvek::test::ScopedEnv home_env{"HOME", home.path};
  store::Journal journal = pending_journal(data.path);
};

// A folder that refuses the save (a directory where ".env" goes stands for a full disk), then a
// restart once it takes writes again: the edits come back, are said to, and reach the folder.
TEST_F(Pending, RefusedEditsComeBackAfterARestart) {
  json entry;
  {
    store::FingerprintRegistry first;
    entry = start(first);
    fs::create_directories(home / "big/.env/inside");
    request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
    // A literal token: it goes to ".env", which the folder refuses.
    request_in(entry, "r02")["auth"] = {{"type", "bearer"}, {"token", "s3cr3t-token-value"}};
    auto out = save(entry, first);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02");
    EXPECT_TRUE(journal.holds(home / "big"));
  }  // killed here
  fs::remove_all(home / "big/.env");
  store::FingerprintRegistry second;
  json again = start(second);
  EXPECT_EQ(request_in(again, "r02")["url"], "http://127.0.0.1:9/r02/mine") << again.dump();
  EXPECT_EQ(again[kPendingMember], 1);
  auto out = save(again, second);
  EXPECT_TRUE(out.failed.empty()) << out.failed[0].error;
  EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/mine");
  EXPECT_FALSE(journal.holds(home / "big")) << "cleared once the folder holds the edits";
}

// Another program writes the folder again and again while the page, holding edits the folder has
// not taken, waits for the user's choice: each write is read again (a copy of its own each time),
// and a later edit made on the page's copy still knows what that copy derives from, so it is kept
// with the others and reaches the folder after a restart: whether a save looked the page's copy
// up between the reads or none did (the user types on, so the autosave waits), and whether the
// page's copy is the start's or one read again that the page took before it was edited. (Once,
// the copy the page derived from was dropped after three reads and the later edit, of a request
// the journal did not name yet, was passed over: an agent's save said "saved" and was gone after
// a kill.)
TEST_F(Pending, AnEditWhileAnotherWriterKeepsChangingTheFolderIsKept) {
  enum class Reads { betweenSaves, beforeAnySave, afterATakenReread };
  int writes = 0;
  // Another program writes r05; the page reads the folder again, as it does on
  // "collection-folder-changed", naming the copy its version derives from.
  const auto written_and_read = [&](store::FingerprintRegistry& registry, const json& page) {
    home.write("big/r05.toml", request_file("r05", "http://127.0.0.1:9/r05/editor-" + std::to_string(++writes)));
    return load_folder_value("~/big", registry, &journal, false, page[kBaseMember].get<std::uint64_t>());
  };
  const auto one_case = [&](std::size_t reads, Reads when) {
    lay_out();
    json entry;
    {
      store::FingerprintRegistry first;
      entry = start(first);
      if (when == Reads::betweenSaves) {
        request_in(entry, "r01")["url"] = "http://127.0.0.1:9/r01/mine";
        save(entry, first);
        ASSERT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/mine");
        // Each round the page's copy is looked up by a save, then more writes are read.
        for (int i = 0; i < 6; ++i) {
          home.write("big/r05.toml", request_file("r05", "http://127.0.0.1:9/r05/editor-" + std::to_string(++writes)));
          request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine-" + std::to_string(i);
          auto out = save(entry, first);
          ASSERT_EQ(out.changed.size(), 1u) << "round " << i;
          for (std::size_t read = 0; read < reads; ++read) ASSERT_TRUE(written_and_read(first, entry)) << "round " << i;
        }
      } else {
        if (when == Reads::afterATakenReread) {
          // The page holds no edit yet: it takes the copy read again as its own.
          auto reread = written_and_read(first, entry);
          ASSERT_TRUE(reread) << reread.error().message;
          entry = json::parse(reread->get<std::string>());
          entry["path"] = "~/big";
        }
        // An edit, then the writes read again while the user types on and no save runs.
        request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine-5";
        for (std::size_t read = 0; read < reads; ++read) ASSERT_TRUE(written_and_read(first, entry)) << "read " << read;
        ASSERT_EQ(save(entry, first).changed.size(), 1u);
      }
      request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine";
      save(entry, first);
      ASSERT_TRUE(journal.holds(home / "big"));
    }  // killed here
    const std::string theirs = "http://127.0.0.1:9/r05/editor-" + std::to_string(writes);
    store::FingerprintRegistry second;
    json again = start(second);
    EXPECT_EQ(request_in(again, "r03")["url"], "http://127.0.0.1:9/r03/mine") << again.dump();
    EXPECT_EQ(request_in(again, "r02")["url"], "http://127.0.0.1:9/r02/mine-5");
    EXPECT_EQ(request_in(again, "r05")["url"], theirs) << "the other writer's text stays";
    save(again, second);
    EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/mine-5");
    EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
    EXPECT_EQ(url_on_disk("r05"), theirs);
  };
  for (const std::size_t reads : {std::size_t{3}, std::size_t{4}, std::size_t{10}}) {
    for (const Reads when : {Reads::betweenSaves, Reads::beforeAnySave, Reads::afterATakenReread}) {
      SCOPED_TRACE(std::to_string(reads) + " reads, " +
                   (when == Reads::betweenSaves ? "between saves" : when == Reads::beforeAnySave ? "before any save" : "after a reread the page took"));
      one_case(reads, when);
    }
  }
}

// A conflict marker from a pull makes the folder unreadable: edits made meanwhile wait (and are
// named as not written), survive a restart, and go over the folder once it reads again, which
// keeps its own version of every other request.
TEST_F(Pending, EditsWhileTheFolderCannotBeReadReachItOnceItReadsAgain) {
  store::FingerprintRegistry first;
  json entry = start(first);
  home.write("big/r01.toml", "<<<<<<< HEAD\n" + request_file("r01", "http://127.0.0.1:9/r01/theirs"));
  auto reread = load_folder_value("~/big", first, &journal);
  ASSERT_FALSE(reread);
  entry["error"] = reread.error().message;  // as the page marks it
  request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine";
  auto out = save(entry, first);
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_NE(out.failed[0].error.find("your changes are kept"), std::string::npos) << out.failed[0].error;
  EXPECT_EQ(url_on_disk("r03").rfind("unreadable", 0), 0u);

  // A restart while the folder still cannot be read: the edit is in the copy handed out.
  store::FingerprintRegistry second;
  json again = start(second);
  ASSERT_TRUE(again.contains("error"));
  EXPECT_EQ(request_in(again, "r03")["url"], "http://127.0.0.1:9/r03/mine");

  // Resolved: the reload says edits wait, and "Keep mine" (what the page does for a folder that
  // could not be read) writes them over the folder's own version.
  home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01/theirs"));
  auto back = load_folder_value("~/big", second, &journal);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(json::parse(back->get<std::string>())[kPendingMember], 1);
  auto mine = model::Collection::from_value(again);
  ASSERT_TRUE(mine);
  auto merged = keep_mine(*mine, again[kBaseMember].get<std::uint64_t>(), "~/big", second, &journal);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
  EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/theirs");
  EXPECT_EQ(request_in(*merged, "r01")["url"], "http://127.0.0.1:9/r01/theirs");
  EXPECT_FALSE(journal.holds(home / "big"));
}

// The disk is full, an edit of r01 waits in the journal, the program is killed, space comes back
// and another editor writes r01: at the next start the editor's r01 stays, on disk and in the copy
// handed out, and mine is offered beside it; an edit of another request still goes over.
TEST_F(Pending, AKeptEditNeverOverwritesANewerOutsideChange) {
  {
    store::FingerprintRegistry first;
    json entry = start(first);
    fs::create_directories(home / "big/.env/inside");
    request_in(entry, "r01")["url"] = "http://127.0.0.1:9/r01/mine";
    request_in(entry, "r01")["auth"] = {{"type", "bearer"}, {"token", "s3cr3t-token-value"}};
    request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine";
    ASSERT_EQ(save(entry, first).failed.size(), 1u);
    ASSERT_TRUE(journal.holds(home / "big"));
  }  // killed here
  fs::remove_all(home / "big/.env");
  home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01/editor"));
  store::FingerprintRegistry second;
  json again = start(second);
  EXPECT_EQ(request_in(again, "r01")["url"], "http://127.0.0.1:9/r01/editor") << again.dump();
  EXPECT_EQ(request_in(again, "r03")["url"], "http://127.0.0.1:9/r03/mine");
  EXPECT_EQ(again[kPendingMember], 1);
  ASSERT_TRUE(again.contains(kStaleMember)) << again.dump();
  EXPECT_EQ(again[kStaleMember]["count"], 1);
  ASSERT_EQ(again[kStaleMember]["requests"].size(), 1u);
  EXPECT_EQ(again[kStaleMember]["requests"][0]["url"], "http://127.0.0.1:9/r01/mine");
  again.erase(kStaleMember);  // the page opens it in a tab of its own
  auto out = save(again, second);
  EXPECT_TRUE(out.failed.empty() && out.changed.empty());
  EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/editor");
  EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
  EXPECT_FALSE(journal.holds(home / "big"));
}

// The journal holds exactly the edits the page still holds: an edit typed back while the folder
// cannot be read (a merge conflict) or while it changed on disk leaves it with the next save, and
// neither a restart nor the resolved merge brings it back over the branch's version.
TEST_F(Pending, AnEditTypedBackLeavesTheJournal) {
  for (const bool unreadable : {true, false}) {
    SCOPED_TRACE(unreadable ? "the folder cannot be read" : "the folder changed on disk");
    store::FingerprintRegistry first;
    json entry = start(first);
    const std::string before = request_in(entry, "r02")["url"];
    if (unreadable) {
      home.write("big/r01.toml", "<<<<<<< HEAD\n" + request_file("r01", "http://127.0.0.1:9/r01/theirs"));
      auto reread = load_folder_value("~/big", first, &journal);
      ASSERT_FALSE(reread);
      entry["error"] = reread.error().message;
    } else {
      home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01/theirs"));
    }
    request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
    save(entry, first);
    ASSERT_TRUE(journal.holds(home / "big"));
    request_in(entry, "r02")["url"] = before;  // typed back
    save(entry, first);
    EXPECT_FALSE(journal.holds(home / "big")) << "the journal keeps an edit the page no longer holds";

    // The merge resolved as the branch has it (r02 changed there too): nothing of mine goes over.
    home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01/theirs"));
    home.write("big/r02.toml", request_file("r02", "http://127.0.0.1:9/r02/branch"));
    store::FingerprintRegistry second;
    json again = start(second);
    EXPECT_EQ(request_in(again, "r02")["url"], "http://127.0.0.1:9/r02/branch");
    auto mine = model::Collection::from_value(again);
    ASSERT_TRUE(mine);
    ASSERT_TRUE(keep_mine(*mine, again[kBaseMember].get<std::uint64_t>(), "~/big", second, &journal));
    EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/branch");
    home.write("big/r02.toml", request_file("r02", "http://127.0.0.1:9/r02"));
    home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01"));
  }
}

// Edits kept while a merge conflict left the folder unreadable, a restart, and the merge resolved
// with the branch's version of one of the edited requests: once the folder reads again, that
// request stays the branch's and my version is offered, the other edit goes over. "Keep mine"
// chosen on the banner still writes both.
TEST_F(Pending, AResolvedMergeWinsOverAnEditOfTheSameRequest) {
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen ? "\"Keep mine\" chosen" : "the folder reads again");
    {
      store::FingerprintRegistry first;
      json entry = start(first);
      home.write("big/r01.toml", "<<<<<<< HEAD\n" + request_file("r01", "http://127.0.0.1:9/r01/theirs"));
      auto reread = load_folder_value("~/big", first, &journal);
      ASSERT_FALSE(reread);
      entry["error"] = reread.error().message;
      request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
      request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine";
      save(entry, first);
      ASSERT_TRUE(journal.holds(home / "big"));
    }  // killed here
    store::FingerprintRegistry second;
    json again = start(second);
    ASSERT_TRUE(again.contains("error"));
    EXPECT_EQ(request_in(again, "r02")["url"], "http://127.0.0.1:9/r02/mine");
    home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01/theirs"));
    home.write("big/r02.toml", request_file("r02", "http://127.0.0.1:9/r02/branch"));
    auto mine = model::Collection::from_value(again);
    ASSERT_TRUE(mine);
    auto merged = keep_mine(*mine, again[kBaseMember].get<std::uint64_t>(), "~/big", second, &journal, !chosen);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(url_on_disk("r02"), chosen ? "http://127.0.0.1:9/r02/mine" : "http://127.0.0.1:9/r02/branch");
    EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
    EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/theirs");
    EXPECT_EQ(merged->contains(kStaleMember), !chosen) << merged->dump();
    if (!chosen) {
      EXPECT_EQ((*merged)[kStaleMember]["requests"][0]["url"], "http://127.0.0.1:9/r02/mine");
    }
    EXPECT_FALSE(journal.holds(home / "big"));
    home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01"));
    home.write("big/r02.toml", request_file("r02", "http://127.0.0.1:9/r02"));
    home.write("big/r03.toml", request_file("r03", "http://127.0.0.1:9/r03"));
  }
}

// A journal that cannot be written (its place taken by a file) is said in the answer, for a folder
// changed on disk and one that refuses the write alike: the edit is not quietly left to the page.
TEST_F(Pending, AJournalThatCannotBeWrittenIsSaid) {
  for (const bool changed_on_disk : {true, false}) {
    SCOPED_TRACE(changed_on_disk ? "changed on disk" : "the write refused");
    data.write("blocked", "a file where the journal's folder goes");
    const store::Journal blocked(data / "blocked");
    store::FingerprintRegistry registry;
    json entry = start(registry);
    if (changed_on_disk) home.write("big/r04.toml", request_file("r04", "http://127.0.0.1:9/r04/editor"));
    else fs::create_directories(home / "big/.env/inside");
    request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
    request_in(entry, "r02")["auth"] = {{"type", "bearer"}, {"token", "s3cr3t-token-value"}};
    auto out = save_workspace_folders({{"collections", {entry}}}, registry, [](const std::string&) {}, &blocked);
    ASSERT_FALSE(out.failed.empty());
    EXPECT_NE(out.failed.back().error.find("your changes could not be kept"), std::string::npos) << out.failed.back().error;
    // The page hears that the edit lives in it alone, and its tab stays unsaved.
    EXPECT_EQ(save_answer(out)["failed"].back()["kept"], false);
    fs::remove_all(home / "big/.env");
    home.write("big/r04.toml", request_file("r04", "http://127.0.0.1:9/r04"));
  }
}

// Another branch changed r02, deleted r03 and added r06, and an editor rewrote r04 in its own
// layout; "Keep mine" for an edit of r05 changes r05's file and nothing else.
TEST_F(Pending, KeepMineWritesOnlyTheRequestsIChanged) {
  store::FingerprintRegistry registry;
  json entry = start(registry);
  request_in(entry, "r05")["url"] = "http://127.0.0.1:9/r05/mine";
  home.write("big/r02.toml", request_file("r02", "http://127.0.0.1:9/r02/other-branch"));
  fs::remove(home / "big/r03.toml");
  home.write("big/r06.toml", request_file("r06", "http://127.0.0.1:9/r06"));
  home.write("big/collection.toml",
             "id = \"col-big\"\nname = \"Big\"\norder = [\"r01.toml\", \"r02.toml\", \"r04.toml\", \"r05.toml\", \"r06.toml\"]\n");
  home.write("big/r04.toml", "# by hand\nid = \"r04\"\nname = \"r04\"\nmethod = \"GET\"\nurl   = \"http://127.0.0.1:9/r04/editor\"\n");

  // The autosave leaves the changed folder alone and keeps the edit.
  auto out = save(entry, registry);
  EXPECT_EQ(out.changed, std::vector<std::string>{(home / "big").string()});
  EXPECT_TRUE(journal.holds(home / "big"));
  const auto before = files_of(home / "big");

  auto mine = model::Collection::from_value(entry);
  ASSERT_TRUE(mine);
  auto merged = keep_mine(*mine, entry[kBaseMember].get<std::uint64_t>(), "~/big", registry, &journal);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(differing(before, files_of(home / "big")), std::vector<std::string>{"r05.toml"});
  EXPECT_EQ(url_on_disk("r05"), "http://127.0.0.1:9/r05/mine");
  EXPECT_EQ(request_in(*merged, "r02")["url"], "http://127.0.0.1:9/r02/other-branch");
  EXPECT_EQ(url_on_disk("r03"), "absent");
  EXPECT_EQ(request_in(*merged, "r06")["url"], "http://127.0.0.1:9/r06");

  // The page takes the merged copy: the next autosave writes nothing.
  const auto after = files_of(home / "big");
  out = save(*merged, registry);
  EXPECT_TRUE(out.failed.empty() && out.changed.empty());
  EXPECT_TRUE(differing(after, files_of(home / "big")).empty());
}

// Two copies of the program on one folder edit two requests within one autosave wait: A's save
// lands, B's is left alone, and B's "Keep mine" keeps A's edit.
TEST_F(Pending, TwoCopiesKeepBothEdits) {
  store::FingerprintRegistry a, b;
  json in_a = start(a);
  json in_b = start(b);
  request_in(in_a, "r01")["url"] = "http://127.0.0.1:9/r01/from-a";
  request_in(in_b, "r02")["url"] = "http://127.0.0.1:9/r02/from-b";
  EXPECT_TRUE(save(in_a, a).failed.empty());
  auto out = save(in_b, b);
  EXPECT_EQ(out.changed, std::vector<std::string>{(home / "big").string()});
  auto mine = model::Collection::from_value(in_b);
  ASSERT_TRUE(mine);
  ASSERT_TRUE(keep_mine(*mine, in_b[kBaseMember].get<std::uint64_t>(), "~/big", b, &journal));
  EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/from-a");
  EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/from-b");
}

// Another program renames a request's file while an edit waits for the user's choice: "Keep
// mine" lists the file under its new name in the request's old place, as a save and a load do,
// in the collection's own order and in a folder's, whether the edit is still there to write or
// was typed back while the banner asked.
TEST_F(Pending, KeepMineListsARenamedFileInItsRequestsPlace) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* meta;  // the file whose order lists it
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"in the root", "big/r02.toml", "big/zz.toml", "big/collection.toml", {"r01.toml", "zz.toml", "r03.toml"}},
      {"in a folder", "big/sub/r04.toml", "big/sub/zz.toml", "big/sub/folder.toml", {"zz.toml", "r05.toml"}},
  };
  const auto ids = [](const json& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r["id"].get<std::string>());
    return out;
  };
  for (const auto& c : cases) {
    for (const bool typed_back : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (typed_back ? ", the edit typed back" : ", the edit kept"));
      // r04 and r05 in a folder of their own.
      fs::remove_all(home / "big");
      for (const char* id : {"r01", "r02", "r03"}) home.write(std::string("big/") + id + ".toml", request_file(id, std::string("http://127.0.0.1:9/") + id));
      for (const char* id : {"r04", "r05"}) home.write(std::string("big/sub/") + id + ".toml", request_file(id, std::string("http://127.0.0.1:9/") + id));
      home.write("big/collection.toml",
                 "id = \"col-big\"\nname = \"Big\"\nfolders = [\"sub\"]\norder = [\"r01.toml\", \"r02.toml\", \"r03.toml\"]\n");
      home.write("big/sub/folder.toml", "id = \"f-sub\"\nname = \"Sub\"\norder = [\"r04.toml\", \"r05.toml\"]\n");
      ASSERT_TRUE(journal.clear(home / "big"));
      store::FingerprintRegistry registry;
      json entry = start(registry);
      const std::vector<std::string> in_place = ids(entry["requests"]);
      const std::string was = request_in(entry, "r01")["url"];

      // The edit meets the rename: it waits in the journal, the reload asks the user.
      fs::rename(home / c.from, home / c.to);
      request_in(entry, "r01")["url"] = "http://127.0.0.1:9/r01/mine";
      ASSERT_EQ(save(entry, registry).changed.size(), 1u) << "the rename is a change on disk";
      ASSERT_TRUE(load_folder_value("~/big", registry, &journal));
      if (typed_back) {
        request_in(entry, "r01")["url"] = was;
        save(entry, registry);
      }

      auto mine = model::Collection::from_value(entry);
      ASSERT_TRUE(mine);
      auto merged = keep_mine(*mine, entry[kBaseMember].get<std::uint64_t>(), "~/big", registry, &journal);
      ASSERT_TRUE(merged) << merged.error().message;
      EXPECT_EQ(url_on_disk("r01"), typed_back ? was : "http://127.0.0.1:9/r01/mine");
      auto meta = store::read_meta(home / c.meta);
      ASSERT_TRUE(meta) << meta.error().message;
      EXPECT_EQ(meta->order, c.order);
      EXPECT_FALSE(fs::exists(home / c.from)) << "the old name came back";
      EXPECT_EQ(ids((*merged)["requests"]), in_place) << "the renamed request left its place";
      // The folder now says it itself: a load knowing nothing keeps every request in its place.
      auto again = store::load_collection(home / "big");
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(ids(json(again->to_value())["requests"]), in_place);
      // The page takes the merged copy: the next save finds nothing to write.
      const auto after = files_of(home / "big");
      const auto out = save(*merged, registry);
      EXPECT_TRUE(out.failed.empty() && out.changed.empty());
      EXPECT_TRUE(differing(after, files_of(home / "big")).empty());
    }
  }
}

// While the page has not chosen between its copy and a folder read again, saves write nothing.
TEST_F(Pending, NothingIsWrittenWhileTheUserHasNotChosen) {
  store::FingerprintRegistry registry;
  json entry = start(registry);
  home.write("big/r02.toml", request_file("r02", "http://127.0.0.1:9/r02/theirs"));
  ASSERT_TRUE(load_folder_value("~/big", registry, &journal));  // the reload on "collection-folder-changed"
  request_in(entry, "r05")["url"] = "http://127.0.0.1:9/r05/mine";
  auto out = save(entry, registry);
  EXPECT_EQ(out.changed, std::vector<std::string>{(home / "big").string()});
  EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/theirs") << "not reverted";
  EXPECT_EQ(url_on_disk("r05"), "http://127.0.0.1:9/r05");
  EXPECT_TRUE(journal.holds(home / "big"));
}

// Another process holding the folder's lock is waited for while it writes, and a stuck one only
// for a bounded time; the same holds for "workspace.json.lock".
TEST_F(Pending, LocksAreWaitedForWithABound) {
  store::FingerprintRegistry registry;
  json entry = start(registry);
  const int folder_fd = ::open((home / "big").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(folder_fd, LOCK_EX), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::close(folder_fd);
  });
  request_in(entry, "r01")["url"] = "http://127.0.0.1:9/r01/waited";
  auto out = save_workspace_folders({{"collections", {entry}}}, registry, [](const std::string&) {}, &journal);
  release.join();
  EXPECT_TRUE(out.failed.empty()) << out.failed[0].error;
  EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/waited");

  const int stuck = ::open((data / "workspace.json.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(stuck, LOCK_EX), 0);
  const auto t0 = std::chrono::steady_clock::now();
  auto written = write_workspace_file(json{{"collections", json::array()}}, data / "workspace.json");
  const auto waited = std::chrono::steady_clock::now() - t0;
  ::close(stuck);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("is locked by another process"), std::string::npos) << written.error().message;
  EXPECT_LT(waited, kWorkspaceLockWait + std::chrono::seconds(1));
}

// The save as save_workspace runs it: what the page handed over (its unchanged parts as ids) laid
// over the last save, the folders, their copies, then "workspace.json".
class Slim : public Pending {
 protected:
  FolderSaveOutcome save_handed(json handed, store::FingerprintRegistry& registry) {
    std::set<std::string> unchanged;
    HandedRequests whole;
    if (!take_unchanged(handed, held, unchanged, &whole, &order)) throw std::runtime_error("the whole workspace was asked for");
    auto out = save_workspace_folders(handed, registry, [](const std::string&) {}, &journal, &unchanged, &whole);
    const std::set<std::string> elsewhere = copies.update(handed, registry, out);
    if (auto st = write_workspace_file(handed, data / "workspace.json", nullptr, &elsewhere); !st)
      throw std::runtime_error(st.error().message);
    held = std::move(handed);
    return out;
  }
  // The page's autosave after editing one request: that request whole, the others as their ids.
  static json one_edit(const json& entry, const std::string& id) {
    json c = entry;
    for (auto& r : c["requests"]) {
      if (r["id"] != id) r = {{"id", r["id"]}, {"unchanged", true}};
    }
    return {{"version", 1}, {"collections", json::array({c})}};
  }
  json stored_entry() { return json::parse(*molvek::util::read_file(data / "workspace.json"))["collections"][0]; }
  void restart(store::FingerprintRegistry& registry, json& entry) {
    held = nullptr;
    order.clear();
    copies = FolderCopies(data.path);
    entry = start(registry);
  }
  // "Big" of r01 … rCOUNT: large enough that an edit's copy is a change beside the whole list
  // (until the saves that changed it pass an eighth of COUNT).
  void many_requests(int count) {
    std::string names;
    for (int i = 1; i <= count; ++i) {
      const std::string id = "r" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      home.write("big/" + id + ".toml", request_file(id, "http://127.0.0.1:9/" + id));
      names += (i > 1 ? ", \"" : "\"") + id + ".toml\"";
    }
    home.write("big/collection.toml", "id = \"col-big\"\nname = \"Big\"\norder = [" + names + "]\n");
  }
  json held;
  RequestOrder order;  // of HELD's requests, as save_workspace keeps it
  const fs::path whole = molvek::store::Journal(data / "folder-copies").file_of(home / "big");
  const fs::path change = molvek::store::Journal(data / "folder-copies" / "changes").file_of(home / "big");
  FolderCopies copies{data.path};
};

// "workspace.json" no longer holds a folder-backed collection's requests: a save writes the
// edited request's file, its copy beside the workspace, and the collection's own fields. Every
// edit survives a restart, with the folder readable, unreadable, and readable again.
TEST_F(Slim, EveryEditSurvivesARestartWhateverTheFolder) {
  json entry;
  {
    store::FingerprintRegistry first;
    entry = start(first);
    save_handed({{"version", 1}, {"collections", json::array({entry})}}, first);  // the first save: all of it
    EXPECT_FALSE(stored_entry().contains("requests")) << stored_entry().dump();
    EXPECT_EQ(stored_entry()["name"], "Big");
    const auto before = files_of(home / "big");
    request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
    auto out = save_handed(one_edit(entry, "r02"), first);
    EXPECT_TRUE(out.failed.empty() && out.changed.empty());
    EXPECT_EQ(differing(before, files_of(home / "big")), std::vector<std::string>{"r02.toml"});
    EXPECT_FALSE(stored_entry().contains("requests"));
  }  // killed here
  store::FingerprintRegistry second;
  restart(second, entry);
  EXPECT_EQ(request_in(entry, "r02")["url"], "http://127.0.0.1:9/r02/mine");

  // A pull leaves a conflict marker: the next start still shows every request, the saved edit
  // with them, beside the folder's error.
  home.write("big/r01.toml", "<<<<<<< HEAD\n" + request_file("r01", "http://127.0.0.1:9/r01/theirs"));
  store::FingerprintRegistry third;
  restart(third, entry);
  ASSERT_TRUE(entry.contains("error"));
  EXPECT_EQ(entry["name"], "Big");
  ASSERT_EQ(entry["requests"].size(), 5u) << entry.dump();
  EXPECT_EQ(request_in(entry, "r02")["url"], "http://127.0.0.1:9/r02/mine");
  EXPECT_EQ(request_in(entry, "r01")["url"], "http://127.0.0.1:9/r01");

  // An edit meanwhile waits in the journal, and the start after still offers it.
  request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine";
  auto out = save_handed({{"version", 1}, {"collections", json::array({entry})}}, third);  // a first save is whole
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_TRUE(journal.holds(home / "big"));
  store::FingerprintRegistry fourth;
  restart(fourth, entry);
  EXPECT_EQ(request_in(entry, "r03")["url"], "http://127.0.0.1:9/r03/mine");
  EXPECT_EQ(request_in(entry, "r02")["url"], "http://127.0.0.1:9/r02/mine");

  // Resolved: the folder's own version of r01, both edits, and the wait said.
  home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01/theirs"));
  store::FingerprintRegistry fifth;
  restart(fifth, entry);
  EXPECT_FALSE(entry.contains("error"));
  EXPECT_EQ(entry[kPendingMember], 1);
  EXPECT_EQ(request_in(entry, "r01")["url"], "http://127.0.0.1:9/r01/theirs");
  EXPECT_EQ(request_in(entry, "r02")["url"], "http://127.0.0.1:9/r02/mine");
  EXPECT_EQ(request_in(entry, "r03")["url"], "http://127.0.0.1:9/r03/mine");
  out = save_handed({{"version", 1}, {"collections", json::array({entry})}}, fifth);
  EXPECT_TRUE(out.failed.empty()) << out.failed[0].error;
  EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
  EXPECT_FALSE(journal.holds(home / "big"));
}

// The copy of a collection the user removed goes with it, its changes too; a copy this process
// never wrote (another copy of the program sharing the data folder may hold its collection) stays.
TEST_F(Slim, ARemovedCollectionsCopyGoes) {
  const store::Journal whole(data / "folder-copies"), changes(data / "folder-copies/changes");
  const json none = {{"version", 1}, {"collections", json::array()}};
  store::FingerprintRegistry registry;
  json entry = start(registry);
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
  request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
  save_handed(one_edit(entry, "r02"), registry);
  ASSERT_TRUE(whole.holds(home / "big"));
  save_handed(none, registry);
  EXPECT_FALSE(whole.holds(home / "big"));
  EXPECT_FALSE(changes.holds(home / "big"));
  EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/mine") << "the folder itself is left alone";

  // Brought back, then left out by another run, which never wrote its copy.
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
  ASSERT_TRUE(whole.holds(home / "big"));
  copies = FolderCopies(data.path);
  held = nullptr;
  save_handed(none, registry);
  EXPECT_TRUE(whole.holds(home / "big"));
}

// The first save after a start takes a copy that matches the folder as current instead of
// writing it again whole; a folder changed between the two runs has its copy written again.
TEST_F(Slim, TheFirstSaveAfterAStartKeepsACurrentCopy) {
  const fs::path copy = store::Journal(data / "folder-copies").file_of(home / "big");
  auto inode = [&] {
    struct stat st {};
    return ::stat(copy.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  json entry;
  {
    store::FingerprintRegistry first;
    entry = start(first);
    save_handed({{"version", 1}, {"collections", json::array({entry})}}, first);
  }
  const auto written = inode();
  ASSERT_NE(written, 0u);
  store::FingerprintRegistry second;
  restart(second, entry);
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, second);
  EXPECT_EQ(inode(), written) << "written again";
  EXPECT_FALSE(stored_entry().contains("requests"));

  home.write("big/r04.toml", request_file("r04", "http://127.0.0.1:9/r04/editor"));
  store::FingerprintRegistry third;
  restart(third, entry);
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, third);
  EXPECT_NE(inode(), written) << "a folder changed since";
  auto kept = copies.read(home / "big");
  ASSERT_TRUE(kept);
  bool found = false;
  for (const auto& r : *kept) found = found || (r.id == "r04" && r.url == "http://127.0.0.1:9/r04/editor");
  EXPECT_TRUE(found);
}

// A request file renamed while the program was closed (a checkout, mv): the start keeps the
// request in its place, its first save lists the new name there, and the next start reads it so.
TEST_F(Slim, ARenamedFileKeepsItsPlaceAcrossAStart) {
  auto ids = [](const json& entry) {
    std::vector<std::string> out;
    for (const auto& r : entry["requests"]) out.push_back(r["id"].get<std::string>());
    return out;
  };
  const std::vector<std::string> in_place = {"r01", "r02", "r03", "r04", "r05"};
  json entry;
  {
    store::FingerprintRegistry first;
    entry = start(first);
    save_handed({{"version", 1}, {"collections", json::array({entry})}}, first);
  }
  fs::rename(home / "big/r02.toml", home / "big/zz.toml");
  {
    store::FingerprintRegistry second;
    restart(second, entry);
    EXPECT_EQ(ids(entry), in_place);
    save_handed({{"version", 1}, {"collections", json::array({entry})}}, second);
  }
  auto meta = store::read_meta(home / "big/collection.toml");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->order, (std::vector<std::string>{"r01.toml", "zz.toml", "r03.toml", "r04.toml", "r05.toml"}));
  store::FingerprintRegistry third;
  restart(third, entry);
  EXPECT_EQ(ids(entry), in_place);
}

// An edit the folder refused is not passed over when a later save hands that request over as
// unchanged: the folder is no longer in step with the page, so the whole collection is compared.
TEST_F(Slim, ARefusedEditHandedOverAsUnchangedLaterStillReachesTheFolder) {
  store::FingerprintRegistry registry;
  json entry = start(registry);
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
  fs::create_directories(home / "big/.env/inside");
  request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
  request_in(entry, "r02")["auth"] = {{"type", "bearer"}, {"token", "s3cr3t-token-value"}};
  EXPECT_EQ(save_handed(one_edit(entry, "r02"), registry).failed.size(), 1u);
  fs::remove_all(home / "big/.env");
  request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine";
  auto out = save_handed(one_edit(entry, "r03"), registry);
  EXPECT_TRUE(out.failed.empty()) << out.failed[0].error;
  EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/mine");
  EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
  EXPECT_FALSE(journal.holds(home / "big"));
}

// A save that writes one request file moves the folder's recorded stamp by that file alone: the
// next save knows the folder as its own. An editor's change to another file is never written over
// and is seen by the next look at the whole folder; one to the file a save writes stops that save.
TEST_F(Slim, AfterAnEditWrittenInPlaceAnOutsideChangeIsStillSeen) {
  store::FingerprintRegistry registry;
  json entry = start(registry);
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
  for (const char* id : {"r02", "r03"}) {
    SCOPED_TRACE(id);
    request_in(entry, id)["url"] = std::string("http://127.0.0.1:9/mine/") + id;
    auto out = save_handed(one_edit(entry, id), registry);
    EXPECT_TRUE(out.failed.empty() && out.changed.empty());
    EXPECT_EQ(url_on_disk(id), std::string("http://127.0.0.1:9/mine/") + id);
  }
  home.write("big/r04.toml", request_file("r04", "http://127.0.0.1:9/r04/editor"));
  request_in(entry, "r05")["url"] = "http://127.0.0.1:9/r05/mine";
  auto out = save_handed(one_edit(entry, "r05"), registry);
  EXPECT_TRUE(out.failed.empty() && out.changed.empty());
  EXPECT_EQ(url_on_disk("r05"), "http://127.0.0.1:9/r05/mine");
  EXPECT_EQ(url_on_disk("r04"), "http://127.0.0.1:9/r04/editor");
  {
    auto lock = registry.lock();
    EXPECT_FALSE(registry.left_by_us_now(home / "big")) << "the editor's change still shows to a look at the whole folder";
  }
  // The editor changed the very file the next save writes: it is left alone and the user told.
  home.write("big/r03.toml", request_file("r03", "http://127.0.0.1:9/r03/editor"));
  request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine-again";
  out = save_handed(one_edit(entry, "r03"), registry);
  EXPECT_EQ(out.changed, std::vector<std::string>{(home / "big").string()});
  EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/editor");
  EXPECT_TRUE(journal.holds(home / "big"));
}

// A request moved and another edited in one save: nothing is taken for in place, the order and
// the edit both reach the folder, and the save after builds on it.
TEST_F(Slim, AMoveAndAnEditInOneSave) {
  store::FingerprintRegistry registry;
  json entry = start(registry);
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
  json moved = entry["requests"][4];
  entry["requests"].erase(4);
  entry["requests"].insert(entry["requests"].begin(), moved);
  request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
  auto out = save_handed(one_edit(entry, "r02"), registry);
  EXPECT_TRUE(out.failed.empty() && out.changed.empty());
  EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/mine");
  auto c = store::load_collection(home / "big");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->requests.front().id, "r05");
  request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine";
  out = save_handed(one_edit(entry, "r03"), registry);
  EXPECT_TRUE(out.failed.empty() && out.changed.empty());
  EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
  EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/mine");
  EXPECT_EQ(held["collections"][0]["requests"][0]["id"], "r05");
}

// In a larger collection an edit's copy is a small file beside the whole list, not the whole
// list again, to which each save adds its own change; a start with the folder unreadable lays
// them over the list.
TEST_F(Slim, AnEditInALargerCollectionIsKeptAsAChange) {
  many_requests(40);
  json entry;
  {
    store::FingerprintRegistry first;
    entry = start(first);
    save_handed({{"version", 1}, {"collections", json::array({entry})}}, first);
    const auto list = molvek::util::read_file(whole);
    ASSERT_TRUE(list);
    request_in(entry, "r12")["url"] = "http://127.0.0.1:9/r12/mine";
    save_handed(one_edit(entry, "r12"), first);
    EXPECT_EQ(molvek::util::read_file(whole).value_or(""), *list) << "the whole list is not written again";
    ASSERT_TRUE(fs::exists(change));
    EXPECT_LT(fs::file_size(change), list->size() / 4);
    // Each later save adds its own change as a line; one a cut left torn is passed over and
    // never takes the next with it.
    for (const char* url : {"first", "second"}) {
      request_in(entry, "r05")["url"] = std::string("http://127.0.0.1:9/r05/") + url;
      save_handed(one_edit(entry, "r05"), first);
    }
    {
      std::ofstream torn(change, std::ios::app);
      torn << R"({"path": "cut short)";
    }
    request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/after";
    save_handed(one_edit(entry, "r03"), first);
    EXPECT_EQ(molvek::util::read_file(whole).value_or(""), *list) << "the whole list is not written again";
  }
  home.write("big/r01.toml", "<<<<<<< HEAD\n");
  store::FingerprintRegistry second;
  restart(second, entry);
  ASSERT_TRUE(entry.contains("error"));
  ASSERT_EQ(entry["requests"].size(), 40u);
  EXPECT_EQ(request_in(entry, "r12")["url"], "http://127.0.0.1:9/r12/mine");
  EXPECT_EQ(request_in(entry, "r05")["url"], "http://127.0.0.1:9/r05/second");
  EXPECT_EQ(request_in(entry, "r03")["url"], "http://127.0.0.1:9/r03/after");
  EXPECT_EQ(request_in(entry, "r07")["url"], "http://127.0.0.1:9/r07");
}

// A "workspace.json" written before the requests were kept beside it (a whole copy in each
// entry) loads as it always did: the folder's requests when it reads, the copy when it does not.
TEST_F(Slim, AnOlderWorkspaceFileWithWholeCopiesLoadsAsBefore) {
  json old = {{"id", "col-big"}, {"name", "Big"}, {"path", "~/big"}, {"requests", json::array()}};
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "r0" + std::to_string(i);
    old["requests"].push_back({{"id", id}, {"name", id}, {"method", "GET"}, {"url", "http://127.0.0.1:9/" + id + "/copy"}});
  }
  stored_workspace(old);
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable" : "unreadable");
    if (!readable) home.write("big/r01.toml", "<<<<<<< HEAD\n");
    store::FingerprintRegistry registry;
    json entry = start(registry);
    EXPECT_EQ(entry.contains("error"), !readable);
    ASSERT_EQ(entry["requests"].size(), 5u);
    EXPECT_EQ(request_in(entry, "r04")["url"], readable ? "http://127.0.0.1:9/r04" : "http://127.0.0.1:9/r04/copy");
  }
}

// A copy that cannot be written (its place taken by a directory) leaves the requests in
// "workspace.json", as before.
TEST_F(Slim, WithoutItsCopyTheWorkspaceFileKeepsTheRequests) {
  store::FingerprintRegistry registry;
  json entry = start(registry);
  const fs::path copy = molvek::store::Journal(data / "folder-copies").file_of(home / "big");
  fs::create_directories(copy / "inside");
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
  ASSERT_TRUE(stored_entry().contains("requests"));
  EXPECT_EQ(stored_entry()["requests"].size(), 5u);
}

// The page hands over only the collections it changed; the rest comes from the last save.
TEST(Unchanged, TakenFromTheLastSaveOrTheWholeIsAskedFor) {
  json held = {{"collections", json::array({{{"id", "a"}, {"name", "A"}, {"big", std::string(1000, 'x')}},
                                            {{"id", "b"}, {"name", "B"}}})}};
  json workspace = {{"history", json::array()},
                    {"collections", json::array({{{"id", "a"}, {"unchanged", true}}, {{"id", "b"}, {"name", "B2"}}})}};
  std::set<std::string> unchanged;
  ASSERT_TRUE(take_unchanged(workspace, held, unchanged));
  EXPECT_EQ(workspace["collections"][0]["name"], "A");
  EXPECT_EQ(workspace["collections"][0]["big"].get<std::string>().size(), 1000u);
  EXPECT_EQ(workspace["collections"][1]["name"], "B2");
  EXPECT_EQ(unchanged, std::set<std::string>{"a"});

  json unknown = {{"collections", json::array({{{"id", "zz"}, {"unchanged", true}}})}};
  EXPECT_FALSE(take_unchanged(unknown, held, unchanged));

  // One request changed in a large collection: only it comes whole.
  json before = {{"collections", json::array({{{"id", "c"}, {"name", "C"},
                                               {"requests", json::array({{{"id", "r1"}, {"url", "one"}}, {{"id", "r2"}, {"url", "two"}}})}}})}};
  json edited = {{"collections", json::array({{{"id", "c"}, {"name", "C"},
                                               {"requests", json::array({{{"id", "r1"}, {"unchanged", true}}, {{"id", "r2"}, {"url", "mine"}}})}}})}};
  std::set<std::string> none;
  ASSERT_TRUE(take_unchanged(edited, before, none));
  EXPECT_EQ(edited["collections"][0]["requests"], json::parse(R"([{"id": "r1", "url": "one"}, {"id": "r2", "url": "mine"}])"));
  EXPECT_TRUE(none.empty()) << "the collection changed";
}

// The order kept of the last save finds the requests handed over as ids alone; where it does not
// describe the held copy (none kept, or a request added or removed since) the copy's own ids are
// read, and a take that fails keeps no order.
TEST(Unchanged, TheKeptOrderFindsTheRequestsOrTheHeldCopyIsRead) {
  const auto collection = [](json requests) {
    return json{{"collections", json::array({{{"id", "c"}, {"name", "C"}, {"requests", std::move(requests)}}})}};
  };
  const auto held_one = [](const char* id) { return json{{"id", id}, {"unchanged", true}}; };
  const json three = json::array({{{"id", "r1"}, {"url", "one"}}, {{"id", "r2"}, {"url", "two"}}, {{"id", "r3"}, {"url", "three"}}});
  const RequestOrder kept = {{"c", {"r1", "r2", "r3"}}};
  struct Case {
    const char* name;
    RequestOrder order;
    json handed;  // the requests
    json expected;  // the requests made of them, or null when the whole workspace is asked for
    bool in_place;
  };
  const std::vector<Case> cases = {
      {"in place", kept, json::array({held_one("r1"), {{"id", "r2"}, {"url", "mine"}}, held_one("r3")}),
       json::parse(R"([{"id": "r1", "url": "one"}, {"id": "r2", "url": "mine"}, {"id": "r3", "url": "three"}])"), true},
      {"moved", kept, json::array({held_one("r3"), held_one("r1"), {{"id", "r2"}, {"url", "mine"}}}),
       json::parse(R"([{"id": "r3", "url": "three"}, {"id": "r1", "url": "one"}, {"id": "r2", "url": "mine"}])"), false},
      {"added", kept, json::array({held_one("r1"), {{"id", "r4"}, {"url", "new"}}, held_one("r2"), held_one("r3")}),
       json::parse(R"([{"id": "r1", "url": "one"}, {"id": "r4", "url": "new"}, {"id": "r2", "url": "two"}, {"id": "r3", "url": "three"}])"), false},
      {"an order of fewer requests than held", {{"c", {"r3", "r1"}}}, json::array({held_one("r1"), {{"id", "r2"}, {"url", "mine"}}, held_one("r3")}),
       json::parse(R"([{"id": "r1", "url": "one"}, {"id": "r2", "url": "mine"}, {"id": "r3", "url": "three"}])"), true},
      {"no order kept", {}, json::array({held_one("r3"), held_one("r2"), held_one("r1")}),
       json::parse(R"([{"id": "r3", "url": "three"}, {"id": "r2", "url": "two"}, {"id": "r1", "url": "one"}])"), false},
      {"an id not held", kept, json::array({held_one("r1"), held_one("r9"), held_one("r3")}), nullptr, false},
      {"an id handed twice", kept, json::array({held_one("r1"), held_one("r1"), held_one("r3")}), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json held = collection(three);
    json workspace = collection(c.handed);
    RequestOrder order = c.order;
    std::set<std::string> unchanged;
    HandedRequests handed;
    const bool taken = take_unchanged(workspace, held, unchanged, &handed, &order);
    if (c.expected.is_null()) {
      EXPECT_FALSE(taken);
      EXPECT_TRUE(order.empty()) << "an order of a take that failed";
      continue;
    }
    ASSERT_TRUE(taken);
    const json& now = workspace["collections"][0]["requests"];
    EXPECT_EQ(now, c.expected);
    EXPECT_EQ(handed["c"].inPlace, c.in_place);
    std::vector<std::string> ids;
    for (const auto& r : now) ids.push_back(r["id"].get<std::string>());
    EXPECT_EQ(order, (RequestOrder{{"c", ids}})) << "the order kept is that of what was taken";
  }
}

// An unchanged collection is not looked at (its folder neither read nor written) unless the
// journal keeps edits of its own.
TEST_F(Pending, UnchangedCollectionsAreNotLookedAt) {
  store::FingerprintRegistry registry;
  json entry = start(registry);
  request_in(entry, "r01")["url"] = "http://127.0.0.1:9/r01/mine";
  const std::set<std::string> unchanged{"col-big"};
  auto out = save_workspace_folders({{"collections", {entry}}}, registry, [](const std::string&) {}, &journal, &unchanged);
  EXPECT_TRUE(out.failed.empty() && out.changed.empty());
  EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01");
}

}  // namespace
}  // namespace molvek_lib::folders

namespace molvek_lib::folders {
namespace {

// Many saves in a row as the page makes them (edits, moves, additions and removals, collections
// left alone), each taking its unchanged parts from the copy the last one left and the order it
// kept of it: every save must come out as the page's whole workspace, whichever way that copy was
// made (laid over the save before's version, or a whole copy).
TEST(Unchanged, SavesInARowComeOutAsThePageHoldsThem) {
  std::mt19937 random(7);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  json truth = {{"collections", json::array()}};
  for (const char* id : {"a", "b", "c"}) {
    json requests = json::array();
    for (int i = 0; i < 12; ++i) requests.push_back({{"id", std::string(id) + std::to_string(i)}, {"url", "u"}});
    truth["collections"].push_back({{"id", id}, {"name", id}, {"requests", std::move(requests)}});
  }
  json held = truth;
  RequestOrder order;
  int next_id = 100;
  for (int save = 0; save < 400; ++save) {
    SCOPED_TRACE(save);
    // What changed since the last save: a collection's own fields, or its requests by id.
    std::set<std::string> touched;
    std::map<std::string, std::set<std::string>> edited;
    for (int change = 0, n = static_cast<int>(pick(4)); change < n; ++change) {
      json& c = truth["collections"][pick(truth["collections"].size())];
      const std::string cid = c["id"];
      json& list = c["requests"];
      switch (pick(5)) {
        case 0:
          if (!list.empty()) {
            json& r = list[pick(list.size())];
            r["url"] = "u" + std::to_string(save);
            edited[cid].insert(r["id"].get<std::string>());
          }
          break;
        case 1:
          if (list.size() > 1) std::swap(list[pick(list.size())], list[pick(list.size())]);
          break;
        case 2: {
          const std::string rid = "n" + std::to_string(next_id++);
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(pick(list.size() + 1)), json{{"id", rid}, {"url", "new"}});
          edited[cid].insert(rid);
          break;
        }
        case 3:
          if (!list.empty()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(pick(list.size())));
          break;
        default:
          c["name"] = "renamed " + std::to_string(save);
      }
      touched.insert(cid);
    }
    json handed = {{"collections", json::array()}};
    for (const auto& c : truth["collections"]) {
      const std::string cid = c["id"];
      if (!touched.count(cid)) {
        handed["collections"].push_back({{"id", cid}, {"unchanged", true}});
        continue;
      }
      json entry = c;
      for (auto& r : entry["requests"]) {
        if (!edited[cid].count(r["id"].get<std::string>())) r = {{"id", r["id"]}, {"unchanged", true}};
      }
      handed["collections"].push_back(std::move(entry));
    }
    const json older = held;  // the save before's version, as the agents' server kept it
    std::set<std::string> unchanged;
    HandedRequests partly;
    ASSERT_TRUE(take_unchanged(handed, held, unchanged, &partly, &order));
    ASSERT_EQ(handed, truth);
    held = pick(2) == 0 ? layered_copy(older, handed, unchanged, partly) : handed;
  }
}

}  // namespace
}  // namespace molvek_lib::folders

namespace molvek_lib::folders {
namespace {

// Another copy of the program holds the folder's lock (it is saving), and meanwhile a checkout
// writes r01 while the user saves an edit of it. The save that waited finds the checkout's text
// once the lock is let go: the folder is changed on disk, r01 keeps the branch's text, and the
// user's edit is kept and offered after a restart. Each way a save writes: the difference, the
// requests handed over in step, the whole folder.
TEST_F(Slim, ASaveThatWaitedForTheLockFindsWhatChangedMeanwhile) {
  struct Case {
    const char* name;
    bool handed;    // as the autosave sends it (one request whole, the others as ids)
    bool addsOne;   // a request added too: the folder is written whole
  };
  for (const Case c : {Case{"the difference", false, false}, Case{"in step", true, false}, Case{"whole", false, true}}) {
    SCOPED_TRACE(c.name);
    (void)journal.clear(home / "big");
    home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01"));
    store::FingerprintRegistry registry;
    held = nullptr;
    order.clear();
    json entry = start(registry);
    if (c.handed) save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
    const int folder_fd = ::open((home / "big").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(folder_fd, LOCK_EX), 0);
    std::thread checkout([&] {
      // By then the save waits for the lock; the checkout takes no lock of its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01/branch-text"));
      ::close(folder_fd);
    });
    request_in(entry, "r01")["url"] = "http://127.0.0.1:9/r01/mine";
    if (c.addsOne) entry["requests"].push_back(model::HttpRequest{.id = "r06", .name = "r06"}.to_value());
    const auto out = c.handed ? save_handed(one_edit(entry, "r01"), registry) : save(entry, registry);
    checkout.join();
    EXPECT_TRUE(out.failed.empty()) << out.failed[0].error;
    EXPECT_EQ(out.changed, std::vector<std::string>{(home / "big").string()});
    EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/branch-text");
    EXPECT_TRUE(journal.holds(home / "big")) << "the user's edit is kept";
    store::FingerprintRegistry after_restart;
    const json again = start(after_restart);
    ASSERT_TRUE(again.contains(kStaleMember)) << again.dump();
    EXPECT_EQ(again[kStaleMember]["requests"][0]["url"], "http://127.0.0.1:9/r01/mine");
  }
}

// A watch that marks every change of the folder's files, as inotify's reports do, and that plays
// an editor: right after the save wrote r03, it writes r02 once.
class EditorAfterTheSave : public store::FolderQuiet {
 public:
  explicit EditorAfterTheSave(fs::path top) : top_(std::move(top)) {}
  std::optional<std::uint64_t> mark(const fs::path&) override {
    if (!done_) {
      auto r03 = molvek::util::read_file(top_ / "r03.toml");
      if (r03 && r03->find("/r03/mine") != std::string::npos) {
        std::ofstream(top_ / "r02.toml") << request_file("r02", "http://127.0.0.1:9/r02/editor");
        done_ = true;
      }
    }
    const std::uint64_t now = store::stamp(top_);
    if (now != seen_) ++marks_, seen_ = now;
    return marks_;
  }

 private:
  fs::path top_;
  bool done_ = false;
  std::uint64_t seen_ = 0, marks_ = 0;
};

// An editor writes r02 while a save of r03 is recording what it wrote: only r03 is taken for the
// save's own, so r02 shows as changed on disk and the user's next edit of r02 never goes over
// the editor's text. Both for a save in step and a whole one.
TEST_F(Slim, AnOutsideWriteDuringASaveIsNeverTakenForItsOwn) {
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "written whole" : "in step");
    home.write("big/r02.toml", request_file("r02", "http://127.0.0.1:9/r02"));
    home.write("big/r03.toml", request_file("r03", "http://127.0.0.1:9/r03"));
    (void)journal.clear(home / "big");
    EditorAfterTheSave editor(home / "big");
    store::FingerprintRegistry registry;
    {
      auto lock = registry.lock();
      registry.watch_with(&editor);
    }
    held = nullptr;
    order.clear();
    json entry = start(registry);
    save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
    request_in(entry, "r03")["url"] = "http://127.0.0.1:9/r03/mine";
    if (whole) entry["requests"].push_back(model::HttpRequest{.id = "r06", .name = "r06"}.to_value());
    auto out = save_handed(whole ? json{{"version", 1}, {"collections", json::array({entry})}} : one_edit(entry, "r03"), registry);
    EXPECT_TRUE(out.failed.empty() && out.changed.empty());
    EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
    request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
    out = save_handed(one_edit(entry, "r02"), registry);
    EXPECT_EQ(out.changed, std::vector<std::string>{(home / "big").string()});
    EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/editor");
    EXPECT_TRUE(journal.holds(home / "big"));
    auto lock = registry.lock();
    registry.watch_with(nullptr);
  }
}

}  // namespace
}  // namespace molvek_lib::folders

namespace molvek_lib::folders {
namespace {

// Two copies of the program on one data folder, the collection's folder full (a directory where
// ".env" goes refuses every write of a secret): A keeps an edit of r01, copy B (a process of its
// own) one of r02, A then one of r03. A's save once the folder takes writes again lets go of A's
// edits alone while B runs; after B ended, a start offers B's edit too.
TEST_F(Pending, TwoCopiesKeepEachOthersEditsOfAFullFolder) {
  const auto edit = [](json& entry, const std::string& id) {
    request_in(entry, id)["url"] = "http://127.0.0.1:9/" + id + "/mine";
    request_in(entry, id)["auth"] = {{"type", "bearer"}, {"token", "s3cr3t-" + id + "-value"}};  // goes to ".env"
  };
  store::FingerprintRegistry a;
  json in_a = start(a);
  fs::create_directories(home / "big/.env/inside");
  edit(in_a, "r01");
  ASSERT_EQ(save(in_a, a).failed.size(), 1u);

  int kept[2], go[2];
  ASSERT_EQ(::pipe(kept), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t b = ::fork();
  ASSERT_GE(b, 0);
  if (b == 0) {
    // Copy B: a start of its own, its own edit kept, then it runs until told to end.
    store::FingerprintRegistry registry;
    const store::Journal mine = pending_journal(data.path);
    json entry = start(registry);
    edit(entry, "r02");
    const json workspace = {{"version", 1}, {"collections", json::array({entry})}};
    const bool refused = save_workspace_folders(workspace, registry, [](const std::string&) {}, &mine).failed.size() == 1;
    char c = refused ? 'y' : 'n';
    (void)!::write(kept[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  char said = 0;
  ASSERT_EQ(::read(kept[0], &said, 1), 1);
  EXPECT_EQ(said, 'y');
  edit(in_a, "r03");
  ASSERT_EQ(save(in_a, a).failed.size(), 1u);

  fs::remove_all(home / "big/.env");
  auto out = save(in_a, a);
  EXPECT_TRUE(out.failed.empty()) << out.failed[0].error;
  EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/mine");
  EXPECT_EQ(url_on_disk("r03"), "http://127.0.0.1:9/r03/mine");
  EXPECT_FALSE(journal.holds(home / "big")) << "A's edits are in the folder";
  EXPECT_TRUE(fs::exists(journal.file_of(home / "big"))) << "B's stay while B runs";
  (void)!::write(go[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(b, &status, 0), b);
  for (int fd : {kept[0], kept[1], go[0], go[1]}) ::close(fd);

  store::FingerprintRegistry restarted;
  json again = start(restarted);
  EXPECT_EQ(request_in(again, "r02")["url"], "http://127.0.0.1:9/r02/mine") << again.dump();
  EXPECT_EQ(again[kPendingMember], 1);
  EXPECT_TRUE(save(again, restarted).failed.empty());
  EXPECT_EQ(url_on_disk("r02"), "http://127.0.0.1:9/r02/mine");
  EXPECT_EQ(url_on_disk("r01"), "http://127.0.0.1:9/r01/mine");
  EXPECT_FALSE(fs::exists(journal.file_of(home / "big")));
}

}  // namespace
}  // namespace molvek_lib::folders

namespace molvek_lib::folders {
namespace {

// An edit kept while the folder was full, the collection removed from the workspace, the program
// ended; then an editor changes r01 and the folder is opened again: the user's edit of r01 is
// offered beside the editor's text and the one of r02, which the folder still holds as it was,
// is laid over; both stay kept until the page's saves let them go.
TEST_F(Pending, AKeptEditComesBackWhenItsRemovedCollectionIsOpenedAgain) {
  {
    store::FingerprintRegistry first;
    json entry = start(first);
    fs::create_directories(home / "big/.env/inside");
    for (const char* id : {"r01", "r02"}) {
      request_in(entry, id)["url"] = std::string("http://127.0.0.1:9/") + id + "/mine";
      request_in(entry, id)["auth"] = {{"type", "bearer"}, {"token", std::string("s3cr3t-") + id}};
    }
    ASSERT_EQ(save(entry, first).failed.size(), 1u);
    // "Remove from Molvek": the workspace holds another collection alone.
    stored_workspace({{"id", "other"}, {"name", "Other"}, {"requests", json::array()}});
  }
  fs::remove_all(home / "big/.env");
  home.write("big/r01.toml", request_file("r01", "http://127.0.0.1:9/r01/editor"));
  store::FingerprintRegistry registry;
  (void)load_workspace_file(data / "workspace.json", registry);
  auto opened = load_folder_value("~/big", registry, &journal, true);
  ASSERT_TRUE(opened) << opened.error().message;
  json c = json::parse(opened->get<std::string>());
  EXPECT_EQ(request_in(c, "r01")["url"], "http://127.0.0.1:9/r01/editor");
  EXPECT_EQ(request_in(c, "r02")["url"], "http://127.0.0.1:9/r02/mine");
  EXPECT_EQ(c[kPendingMember], 1);
  ASSERT_TRUE(c.contains(kStaleMember)) << c.dump();
  EXPECT_EQ(c[kStaleMember]["requests"][0]["url"], "http://127.0.0.1:9/r01/mine");
  EXPECT_TRUE(journal.holds(home / "big"));
  // A reload of a collection the page holds lays nothing over: the page holds the edits.
  auto reloaded = load_folder_value("~/big", registry, &journal);
  ASSERT_TRUE(reloaded);
  EXPECT_FALSE(json::parse(reloaded->get<std::string>()).contains(kStaleMember));
}

}  // namespace
}  // namespace molvek_lib::folders

namespace molvek_lib::folders {
namespace {

// The folder's ".env" values are never copied into "workspace.json"; a start at which the folder
// does not read (a conflict marker) still shows them, read from the ".env" itself.
TEST_F(Slim, EnvValuesStayInTheFolder) {
  home.write("big/.env", "API_BASE=http://127.0.0.1:9/env-only-value\n");
  store::FingerprintRegistry registry;
  json entry = start(registry);
  ASSERT_EQ(entry["variables"].size(), 1u) << entry.dump();
  save_handed({{"version", 1}, {"collections", json::array({entry})}}, registry);
  request_in(entry, "r02")["url"] = "http://127.0.0.1:9/r02/mine";
  save_handed(one_edit(entry, "r02"), registry);
  const std::string stored = *molvek::util::read_file(data / "workspace.json");
  EXPECT_EQ(stored.find("env-only-value"), std::string::npos) << stored;

  home.write("big/r01.toml", "<<<<<<< HEAD\n" + request_file("r01", "http://127.0.0.1:9/r01/theirs"));
  store::FingerprintRegistry again;
  restart(again, entry);
  ASSERT_TRUE(entry.contains("error"));
  ASSERT_EQ(entry["variables"].size(), 1u) << entry.dump();
  EXPECT_EQ(entry["variables"][0]["value"], "http://127.0.0.1:9/env-only-value");
  EXPECT_EQ(request_in(entry, "r02")["url"], "http://127.0.0.1:9/r02/mine");
  EXPECT_EQ(*molvek::util::read_file(home / "big/.env"), "API_BASE=http://127.0.0.1:9/env-only-value\n");
}

}  // namespace
}  // namespace molvek_lib::folders
