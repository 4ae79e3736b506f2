#include "core/store/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/store/fingerprint.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::store {
namespace {

using namespace std::chrono_literals;
using molvek::test::TempDir;
using Event = std::pair<std::string, std::string>;

// Records what the watcher emits; waits are bounded so a missing event fails instead of hanging.
class Recorder {
 public:
  FolderEventSink sink() {
    return [this](const std::string& event, const std::string& path) {
      std::lock_guard lk(m_);
      events_.emplace_back(event, path);
      cv_.notify_all();
    };
  }
  /// Waits until an event for PATH of kind touched arrives; gives every event seen so far.
  std::vector<Event> until_touched(const std::string& path) {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, 10s, [&] {
      for (const auto& e : events_) {
        if (e.first == "collection-folder-touched" && e.second == path) return true;
      }
      return false;
    });
    return std::exchange(events_, {});
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

std::vector<Event> for_path(const std::vector<Event>& all, const std::string& path) {
  std::vector<Event> out;
  for (const auto& e : all) {
    if (e.second == path) out.push_back(e);
  }
  return out;
}

const Event kChanged(const std::string& p) { return {"collection-folder-changed", p}; }
const Event kTouched(const std::string& p) { return {"collection-folder-touched", p}; }

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.write("collection.toml", "id = \"a\"\n");
    a.write("api/folder.toml", "");
    b.write("collection.toml", "id = \"b\"\n");
    pa = a.path;
    pb = b.path;
  }
  void record(const std::filesystem::path& folder) {
    auto lk = registry.lock();
    registry.remember(folder, fingerprint(folder));
  }
  TempDir a, b;
  std::string pa, pb;
  FingerprintRegistry registry;
  Recorder recorder;
  FolderWatcher watcher{registry, recorder.sink(), 100ms};
};

TEST_F(WatcherTest, OutsideEditOfALoadedFolderIsChangedThenTouched) {
  record(a.path);
  ASSERT_TRUE(watcher.watch({pa}));
  a.write("api/users.toml", "method = \"GET\"\nurl = \"u\"\n");
  EXPECT_EQ(recorder.until_touched(pa), (std::vector<Event>{kChanged(pa), kTouched(pa)}));

  // The recorded fingerprint stays, so a later touch reports the change again.
  a.write("notes.md", "x");
  EXPECT_EQ(recorder.until_touched(pa), (std::vector<Event>{kChanged(pa), kTouched(pa)}));
}

// Links are never followed: a link to "/" in a collection would watch the whole disk. Real
// directories are watched down to the depth bound only.
TEST_F(WatcherTest, NoLinkIsFollowedAndDepthIsBounded) {
  std::filesystem::create_symlink("/", a / "root");
  std::filesystem::create_symlink(b.path, a / "api/other");
  std::filesystem::path deep = a / "deep";
  for (int i = 0; i < 40; ++i) deep /= "d";
  std::filesystem::create_directories(deep);
  ASSERT_TRUE(watcher.watch({pa}));
  // The top, api, and deep with 32 levels below it; and the top's parent, for the top's name.
  EXPECT_EQ(watcher.watched_directories(), 2u + 32u + 1u);
}

TEST_F(WatcherTest, OwnWritesUnderTheRegistryLockAreOnlyTouched) {
  record(a.path);
  ASSERT_TRUE(watcher.watch({pa}));
  {
    auto lk = registry.lock();
    a.write("login.toml", "method = \"GET\"\nurl = \"x\"\n");
    a.write("api/users.toml", "method = \"GET\"\nurl = \"y\"\n");
    registry.remember(a.path, fingerprint(a.path));
  }
  EXPECT_EQ(recorder.until_touched(pa), (std::vector<Event>{kTouched(pa)}));
}

TEST_F(WatcherTest, BurstBecomesOneBatch) {
  record(a.path);
  ASSERT_TRUE(watcher.watch({pa}));
  for (int i = 0; i < 8; ++i) {
    a.write("r" + std::to_string(i) + ".toml", "method = \"GET\"\nurl = \"x\"\n");
    std::this_thread::sleep_for(30ms);  // shorter than the quiet period
  }
  EXPECT_EQ(recorder.until_touched(pa), (std::vector<Event>{kChanged(pa), kTouched(pa)}));
}

TEST_F(WatcherTest, DeletionAndNeverRecordedFolders) {
  record(a.path);
  ASSERT_TRUE(watcher.watch({pa, pb}));
  std::filesystem::remove(a / "api/folder.toml");
  b.write("x.toml", "");  // b was never loaded or written: touched only
  auto events = recorder.until_touched(pa);
  if (for_path(events, pb).empty()) {
    auto more = recorder.until_touched(pb);
    events.insert(events.end(), more.begin(), more.end());
  }
  EXPECT_EQ(for_path(events, pa), (std::vector<Event>{kChanged(pa), kTouched(pa)}));
  EXPECT_EQ(for_path(events, pb), (std::vector<Event>{kTouched(pb)}));
}

TEST_F(WatcherTest, GitDirectoryChangesAreIgnored) {
  std::filesystem::create_directories(a / ".git/objects");
  record(a.path);
  ASSERT_TRUE(watcher.watch({pa, pb}));
  a.write(".git/index", "x");
  a.write(".git/objects/ab", "x");
  std::filesystem::create_directories(a / ".git/refs/heads");
  std::this_thread::sleep_for(50ms);
  b.write("marker.toml", "");  // a later change elsewhere proves the batch was handled
  EXPECT_EQ(for_path(recorder.until_touched(pb), pa), std::vector<Event>{});
}

TEST_F(WatcherTest, NewSubdirectoriesAreWatchedToo) {
  record(a.path);
  ASSERT_TRUE(watcher.watch({pa}));
  std::filesystem::create_directories(a / "new/deeper");
  recorder.until_touched(pa);
  a.write("new/deeper/folder.toml", "");
  EXPECT_EQ(for_path(recorder.until_touched(pa), pa).back(), kTouched(pa));
}

TEST_F(WatcherTest, NestedFoldersAreBothTouched) {
  const std::string inner = (a / "api").string();
  ASSERT_TRUE(watcher.watch({pa, inner}));
  a.write("api/r.toml", "");
  auto events = recorder.until_touched(pa);
  if (for_path(events, inner).empty()) {
    auto more = recorder.until_touched(inner);
    events.insert(events.end(), more.begin(), more.end());
  }
  EXPECT_EQ(for_path(events, inner), (std::vector<Event>{kTouched(inner)}));
  EXPECT_EQ(for_path(events, pa), (std::vector<Event>{kTouched(pa)}));
}

TEST_F(WatcherTest, RemovedPathsStopAndTheSameListChangesNothing) {
  ASSERT_TRUE(watcher.watch({pa, pb}));
  ASSERT_TRUE(watcher.watch({pa, pb}));
  ASSERT_TRUE(watcher.watch({pb}));
  a.write("gone.toml", "");
  std::this_thread::sleep_for(50ms);
  b.write("marker.toml", "");
  EXPECT_EQ(for_path(recorder.until_touched(pb), pa), std::vector<Event>{});

  ASSERT_TRUE(watcher.watch({}));
  ASSERT_TRUE(watcher.watch({pa}));  // the watcher and the worker survive an empty list
  a.write("again.toml", "");
  EXPECT_EQ(for_path(recorder.until_touched(pa), pa), (std::vector<Event>{kTouched(pa)}));
}

TEST_F(WatcherTest, TwoTextsForOneFolderEachGetEvents) {
  const std::string doubled = pa + "//";
  ASSERT_TRUE(watcher.watch({pa, doubled}));
  a.write("x.toml", "");
  auto events = recorder.until_touched(pa);
  if (for_path(events, doubled).empty()) {
    auto more = recorder.until_touched(doubled);
    events.insert(events.end(), more.begin(), more.end());
  }
  EXPECT_EQ(for_path(events, doubled), (std::vector<Event>{kTouched(doubled)}));
}

// The watch's mark spares a save the stamp walk only while it can vouch for the folder: the same
// directory, every directory watched, nothing reported since. Marks are taken after every queued
// report is read, so no wait is needed.
TEST_F(WatcherTest, MarkMovesWithEveryChangeAndOnlyAWholeWatchHasOne) {
  ASSERT_TRUE(watcher.watch({pa}));
  auto lk = registry.lock();
  EXPECT_FALSE(registry.quiet_mark(b.path)) << "a folder not watched walks";
  const auto first = registry.quiet_mark(a.path);
  ASSERT_TRUE(first);
  EXPECT_EQ(registry.quiet_mark(a.path), first) << "nothing happened";
  a.write("api/users.toml", "method = \"GET\"\nurl = \"u\"\n");
  const auto second = registry.quiet_mark(a.path);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first) << "a write in a subfolder moves the mark";
  std::filesystem::create_directories(a / "later");
  const auto third = registry.quiet_mark(a.path);
  a.write("later/r.toml", "");
  EXPECT_NE(registry.quiet_mark(a.path), third) << "a folder made after the watch is watched too";

  // Renamed away and another put in its place: the watches follow the old one.
  std::filesystem::rename(a.path, a.path + ".old");
  std::filesystem::create_directories(a.path);
  EXPECT_FALSE(registry.quiet_mark(a.path));
  std::filesystem::remove_all(a.path);
  std::filesystem::rename(a.path + ".old", a.path);
  EXPECT_FALSE(registry.quiet_mark(a.path)) << "once moved, the watch vouches for nothing until watched again";
}

TEST_F(WatcherTest, AParentRenamedBehindTheWatchIsNoMark) {
  TempDir top;
  top.write("c/collection.toml", "id = \"c\"\n");
  const std::filesystem::path c = top / "c";
  ASSERT_TRUE(watcher.watch({c.string()}));
  auto lk = registry.lock();
  ASSERT_TRUE(registry.quiet_mark(c));
  // The watched directory itself reports nothing when a parent of it is renamed.
  std::filesystem::rename(top.path, top.path + ".moved");
  std::filesystem::create_directories(c);
  EXPECT_FALSE(registry.quiet_mark(c));
  std::filesystem::remove_all(top.path);
  std::filesystem::rename(top.path + ".moved", top.path);
}

// A collection folder that goes from its path (removed, renamed away) and comes back is reported
// changed both ways, though it comes back as it was: the page saw it go. Its parent's watch sees it
// come back, where its own watches cannot; changes in it are reported again after that.
TEST_F(WatcherTest, AFolderRemovedOrRenamedAwayAndBroughtBackIsChangedAgain) {
  struct Case {
    const char* name;
    void (*away)(const std::filesystem::path& c);
    void (*back)(const std::filesystem::path& c);
  };
  const auto changed = [](const std::vector<Event>& events, const std::string& p) {
    const auto mine = for_path(events, p);
    return std::find(mine.begin(), mine.end(), kChanged(p)) != mine.end();
  };
  static const auto fill = [](const std::filesystem::path& c) {
    std::filesystem::create_directories(c / "api");
    std::ofstream(c / "collection.toml") << "id = \"c\"\n";
    std::ofstream(c / "api" / "folder.toml") << "";
  };
  for (const Case& k : {
           Case{"removed and made again", [](const std::filesystem::path& c) { std::filesystem::remove_all(c); }, fill},
           Case{"renamed away and back", [](const std::filesystem::path& c) { std::filesystem::rename(c, c.string() + ".away"); },
                [](const std::filesystem::path& c) { std::filesystem::rename(c.string() + ".away", c); }},
       }) {
    SCOPED_TRACE(k.name);
    TempDir top;
    const std::filesystem::path c = top / "c";
    fill(c);
    record(c);
    ASSERT_TRUE(watcher.watch({c.string()}));
    k.away(c);
    EXPECT_TRUE(changed(recorder.until_touched(c.string()), c.string())) << "gone";
    k.back(c);
    EXPECT_TRUE(changed(recorder.until_touched(c.string()), c.string())) << "brought back as it was";
    std::ofstream(c / "api" / "users.toml") << "method = \"GET\"\nurl = \"u\"\n";
    EXPECT_TRUE(changed(recorder.until_touched(c.string()), c.string())) << "a change in the folder brought back";
    auto lk = registry.lock();
    EXPECT_FALSE(registry.quiet_mark(c)) << "watched again, not from the start: it vouches for nothing";
  }
  ASSERT_TRUE(watcher.watch({}));
}

// Whatever the watch says, a change made behind it is seen, and our own writes are not taken for one.
TEST_F(WatcherTest, ChangesBehindAHealthyWatchAreSeenAndOurOwnAreNot) {
  struct Case {
    const char* name;
    bool watched;
  };
  for (const Case& c : {Case{"watched", true}, Case{"not watched", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(watcher.watch(c.watched ? std::vector<std::string>{pa} : std::vector<std::string>{}));
    auto lk = registry.lock();
    registry.remember_read(a.path);
    EXPECT_EQ(registry.quiet_mark(a.path).has_value(), c.watched);
    EXPECT_TRUE(registry.left_by_us_now(a.path));
    a.write("login.toml", "method = \"GET\"\nurl = \"outside\"\n");
    EXPECT_FALSE(registry.left_by_us_now(a.path)) << "an outside write";
    registry.remember_read(a.path);
    EXPECT_TRUE(registry.left_by_us_now(a.path));
    a.write("login.toml", "method = \"GET\"\nurl = \"ours\"\n");
    registry.remember_written(a.path);
    EXPECT_TRUE(registry.left_by_us_now(a.path)) << "our own write";
    std::filesystem::remove(a / "login.toml");
    EXPECT_FALSE(registry.left_by_us_now(a.path)) << "a removal";
    registry.remember_read(a.path);
  }
}

TEST(FingerprintRegistry, KeysComparedComponentByComponent) {
  FingerprintRegistry r;
  auto lk = r.lock();
  r.remember("/a//b/", 7);
  EXPECT_EQ(r.find("/a/b"), 7u);
  EXPECT_FALSE(r.find("/a/b/c"));
  EXPECT_EQ(path_key("a//b/"), "a/b");
}

// The copies a page's version derives from stay however often the folder is read again, and a
// page that names more of them than kBasesHeld, or copies that are not kept, holds no more: a
// folder keeps at most max(kBasesKept, kBasesHeld + 1) copies, and those the page let go of go.
TEST(FingerprintRegistry, TheCopiesAPageHoldsStayAndTheirNumberIsBounded) {
  FingerprintRegistry r;
  auto lk = r.lock();
  const std::filesystem::path folder = "/collections/big";
  const auto copy = [] { return model::Collection{}; };
  const auto kept = [&](std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t g = from; g <= to; ++g) {
      if (r.base(folder, g)) out.push_back(g);
    }
    return out;
  };
  const std::size_t most = std::max(FingerprintRegistry::kBasesKept, FingerprintRegistry::kBasesHeld + 1);

  const std::uint64_t mine = r.remember_base(folder, copy());
  r.hold_bases({{folder, mine}, {folder, mine + 1000}});  // a copy that is not kept holds nothing
  std::uint64_t last = mine;
  for (int i = 0; i < 10; ++i) last = r.remember_base(folder, copy());
  EXPECT_EQ(kept(mine, last), (std::vector<std::uint64_t>{mine, last - 1, last})) << "the page's copy was dropped";

  // A page that takes each copy read again as its own holds the newest kBasesHeld of them.
  for (int i = 0; i < 20; ++i) {
    last = r.remember_base(folder, copy());
    r.hold_base(folder, last);
  }
  const auto bounded = kept(mine, last);
  EXPECT_LE(bounded.size(), most);
  EXPECT_EQ(bounded.back(), last);
  EXPECT_EQ(std::count(bounded.begin(), bounded.end(), mine), 0) << "held past the bound";

  // Let go of (the page moved on): back to kBasesKept.
  r.hold_bases({{folder, last}});
  EXPECT_EQ(kept(mine, last).size(), FingerprintRegistry::kBasesKept);
  EXPECT_TRUE(r.base(folder, last));
}

}  // namespace
}  // namespace molvek::store
