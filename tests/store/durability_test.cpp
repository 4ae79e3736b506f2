// What a cut-short write leaves must never cost a request nor another writer's file: a move cut
// short (one id in two folders) loads once, a sibling another process is writing stays, and the
// journal's edits lay over a folder's copy exactly.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <fstream>

#include "core/store/fingerprint.hpp"
#include "core/store/journal.hpp"
#include "core/store/store.hpp"
#include "core/store/watch.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::store {
namespace {

namespace fs = std::filesystem;
using molvek::test::TempDir;

std::string request_file(const std::string& id, const std::string& url) {
  return "id = \"" + id + "\"\nname = \"" + id + "\"\nmethod = \"GET\"\nurl = \"" + url + "\"\n";
}

void set_mtime(const fs::path& p, std::time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The move wrote r5 into "users" and was killed before it removed the old file at the top.
TEST(MoveCutShort, OneIdInTwoFoldersLoadsOnceTheNewerAndSaysSo) {
  for (const bool moved_is_newer : {true, false}) {
    SCOPED_TRACE(moved_is_newer ? "the moved copy is newer" : "the old copy is newer");
    TempDir dir;
    dir.write("collection.toml", "id = \"c\"\nname = \"C\"\norder = [\"r5.toml\"]\nfolders = [\"users\"]\n");
    dir.write("r5.toml", request_file("r5", "http://old"));
    dir.write("users/folder.toml", "id = \"u\"\nname = \"Users\"\norder = [\"r5.toml\"]\n");
    dir.write("users/r5.toml", request_file("r5", "http://moved"));
    set_mtime(dir / "r5.toml", moved_is_newer ? 1000 : 2000);
    set_mtime(dir / "users/r5.toml", moved_is_newer ? 2000 : 1000);
    std::vector<Error> said;
    auto c = load_collection(dir.path, dir.path, &said);
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_EQ(c->requests.size(), 1u);
    EXPECT_EQ(c->requests[0].id, "r5");
    EXPECT_EQ(c->requests[0].url, moved_is_newer ? "http://moved" : "http://old");
    EXPECT_EQ(c->requests[0].folderId, moved_is_newer ? std::optional<std::string>("u") : std::nullopt);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].message.find("the request \"r5\" is also in"), std::string::npos) << said[0].message;

    // The next save keeps the one loaded and removes the other file.
    ASSERT_TRUE(save_collection(*c, dir.path));
    said.clear();
    auto again = load_collection(dir.path, dir.path, &said);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->requests.size(), 1u);
    EXPECT_EQ(again->requests[0].url, moved_is_newer ? "http://moved" : "http://old");
    EXPECT_TRUE(said.empty());
    EXPECT_NE(fs::exists(dir / "r5.toml"), fs::exists(dir / "users/r5.toml"));
  }
}

// A save of a deleted request cut short before "collection.toml" (here a file size limit it
// exceeds stands for the cut): the request's file is gone already, so the next load does not take
// it for one added by hand and bring the request back.
TEST(DeleteCutShort, TheDeletedRequestStaysDeleted) {
  TempDir dir;
  dir.write("collection.toml", "id = \"c\"\nname = \"C\"\norder = [\"r1.toml\", \"r2.toml\"]\n");
  dir.write("r1.toml", request_file("r1", "http://one"));
  dir.write("r2.toml", request_file("r2", "http://two"));
  dir.write(".gitignore", ".env\n");
  auto c = load_collection(dir.path);
  ASSERT_TRUE(c) << c.error().message;
  c->requests.pop_back();                    // r2 deleted
  c->description = std::string(8192, 'd');   // "collection.toml" now exceeds the limit below
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit capped = old;
  capped.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &capped);
  auto saved = save_collection(*c, dir.path);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved) << "the cut did not happen";
  auto again = load_collection(dir.path);
  ASSERT_TRUE(again) << again.error().message;
  std::vector<std::string> ids;
  for (const auto& r : again->requests) ids.push_back(r.id);
  EXPECT_EQ(ids, std::vector<std::string>{"r1"});
}

// A load removes the siblings a killed save left, never one that a running process writes now.
TEST(Siblings, ALoadLeavesAWriteUnderWayAlone) {
  TempDir dir;
  dir.write("collection.toml", "name = \"C\"\n");
  dir.write("login.tmp~", "left by a crash");
  const std::string live = "login." + std::to_string(::getpid()) + "-7.tmp~";
  dir.write(live, "being written");
  dir.write("login.999999999-1.tmp~", "left by a process long gone");
  ASSERT_TRUE(load_collection(dir.path));
  EXPECT_FALSE(fs::exists(dir / "login.tmp~"));
  EXPECT_FALSE(fs::exists(dir / "login.999999999-1.tmp~"));
  EXPECT_TRUE(fs::exists(dir / live));
}

model::HttpRequest req(const std::string& id, const std::string& url) {
  model::HttpRequest r;
  r.id = id;
  r.name = id;
  r.url = url;
  return r;
}

// Edits between two copies, laid over a third (the folder as another program left it).
TEST(Edits, OnlyWhatChangedGoesOverTheFolder) {
  model::Collection base;
  base.id = "c";
  base.name = "C";
  base.requests = {req("a", "1"), req("b", "1"), req("c", "1")};
  model::Collection mine = base;
  mine.requests[1].url = "mine";                   // b edited
  mine.requests.erase(mine.requests.begin() + 2);  // c deleted
  mine.requests.push_back(req("d", "new"));        // d added
  model::Collection theirs = base;
  theirs.requests[0].url = "theirs";  // a changed elsewhere
  theirs.requests.push_back(req("e", "theirs"));
  theirs.name = "Renamed elsewhere";

  const Edits edits = diff(base, mine);
  EXPECT_EQ(edits.size(), 3u);
  EXPECT_FALSE(edits.meta);
  const model::Collection merged = apply(theirs, edits);
  std::vector<std::string> urls;
  for (const auto& r : merged.requests) urls.push_back(r.id + "=" + r.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"a=theirs", "b=mine", "e=theirs", "d=new"}));
  EXPECT_EQ(merged.name, "Renamed elsewhere");
  EXPECT_EQ(apply(base, edits), mine);

  // Without the copy the page's version derives from, an edit kept earlier stays kept in the
  // version the page holds now; with it, an edit typed back leaves.
  model::Collection later = base;
  const Edits kept = refresh(edits, nullptr, later);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(apply(theirs, kept).requests[1].url, "1");
  EXPECT_EQ(refresh(edits, &base, later).size(), 3u) << "an older journal's edits, of no known base, stay";
  EXPECT_TRUE(refresh(refresh({}, &base, mine), &base, later).empty()) << "an edit typed back is kept no more";

  TempDir data;
  Journal journal(data.path);
  ASSERT_TRUE(journal.write("/some/folder", edits));
  EXPECT_EQ(apply(theirs, journal.read("/some/folder")), merged);
  EXPECT_TRUE(journal.read("/another").empty());
  ASSERT_TRUE(journal.clear("/some/folder"));
  EXPECT_FALSE(journal.holds("/some/folder"));
  struct stat st {};
  ASSERT_TRUE(journal.write("/some/folder", edits));
  ASSERT_EQ(::stat(journal.file_of("/some/folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A kept edit remembers what it was made against, through the journal's file: at replay one whose
// request (or fields) another program changed since is stale and the folder's version stays; an
// older journal's edit, which remembers nothing, is never laid over a folder that differs.
TEST(Edits, AnEditMadeAgainstWhatTheFolderHoldsNoMoreIsStale) {
  model::Collection base;
  base.id = "c";
  base.name = "C";
  base.requests = {req("a", "1"), req("b", "1"), req("c", "1")};
  model::Collection mine = base;
  mine.requests[0].url = "mine";                   // a edited
  mine.requests.erase(mine.requests.begin() + 1);  // b deleted
  mine.requests.push_back(req("d", "new"));        // d added
  mine.name = "Mine";
  TempDir data;
  const Journal journal(data.path);
  ASSERT_TRUE(journal.write("/f", refresh({}, &base, mine)));
  const Edits kept = journal.read("/f");
  ASSERT_EQ(kept.size(), 4u);
  Edits older = kept;  // as a journal that recorded no bases reads
  older.bases.clear();
  older.metaBase.reset();

  const auto changed = [&](auto change) {
    model::Collection now = base;
    change(now);
    return now;
  };
  struct Case {
    const char* name;
    const Edits& kept;
    model::Collection now;
    std::vector<std::string> stale;  // request ids, "meta" for the fields
    std::size_t fresh;
  };
  const std::vector<Case> cases = {
      {"the folder as the edits found it", kept, base, {}, 4},
      {"an edited request changed since", kept, changed([](auto& c) { c.requests[0].url = "theirs"; }), {"a"}, 3},
      {"a deleted request changed since", kept, changed([](auto& c) { c.requests[1].url = "theirs"; }), {"b"}, 3},
      {"an added request's id taken since", kept, changed([](auto& c) { c.requests.push_back(req("d", "theirs")); }), {"d"}, 3},
      {"the fields changed since", kept, changed([](auto& c) { c.name = "Theirs"; }), {"meta"}, 3},
      {"another request changed since", kept, changed([](auto& c) { c.requests[2].url = "theirs"; }), {}, 4},
      {"an older journal's edits over a differing folder", older, base, {"a", "d", "b", "meta"}, 0},
      {"an older journal's edits the folder holds already", older, apply(base, kept), {}, 0},
      // Another copy, or a merge, wrote the same: nothing to offer and nothing to lay over.
      {"an edited request the folder holds already", kept, changed([](auto& c) { c.requests[0].url = "mine"; }), {}, 3},
      {"a deleted request the folder lost already", kept, changed([](auto& c) { c.requests.erase(c.requests.begin() + 1); }), {}, 3},
      {"an added request the folder holds already", kept, changed([](auto& c) { c.requests.push_back(req("d", "new")); }), {}, 3},
      {"fields the folder holds already", kept, changed([](auto& c) { c.name = "Mine"; }), {}, 3},
      {"every edit the folder holds already", kept, apply(base, kept), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sorted sorted = sort_out(c.kept, c.now);
    std::vector<std::string> stale;
    for (const auto& [id, _] : sorted.stale.requests) stale.push_back(id);
    if (sorted.stale.meta) stale.push_back("meta");
    EXPECT_EQ(stale, c.stale);
    EXPECT_EQ(sorted.fresh.size(), c.fresh);
    // What is laid over is only ever what the folder still holds unchanged beneath it.
    const model::Collection laid = apply(c.now, sorted.fresh);
    for (const auto& id : c.stale) {
      if (id == "meta") {
        EXPECT_EQ(laid.name, c.now.name);
        continue;
      }
      const auto find = [&](const model::Collection& in) -> std::optional<std::string> {
        for (const auto& r : in.requests) {
          if (r.id == id) return r.url;
        }
        return std::nullopt;
      };
      EXPECT_EQ(find(laid), find(c.now)) << id;
    }
  }
}

// A journal that is not flushed takes what each save changed as a line of its own: later lines
// lay over earlier ones (a removal too), a torn line is passed over and ended before the next,
// nothing is added to what is no plain file, and a durable journal is only ever replaced whole.
TEST(Journal, AddedLinesLayOverEachOtherAndATornOneIsPassedOver) {
  TempDir data;
  const Journal changes(data.path, false);
  const auto one = [](const std::string& id, std::optional<std::string> url) {
    Edits e;
    if (url) e.requests.emplace_back(id, req(id, *url));
    else e.requests.emplace_back(id, std::nullopt);
    return e;
  };
  ASSERT_TRUE(changes.append("/f", one("a", "1")));
  ASSERT_TRUE(changes.append("/f", one("b", "1")));
  ASSERT_TRUE(changes.append("/f", one("a", "2")));
  {
    std::ofstream torn(changes.file_of("/f"), std::ios::app);
    torn << R"({"path": "/f", "requests": [{"id": "c")";
  }
  ASSERT_TRUE(changes.append("/f", one("b", std::nullopt)));
  const Edits read = changes.read("/f");
  ASSERT_EQ(read.requests.size(), 2u);
  EXPECT_EQ(read.requests[0].first, "a");
  ASSERT_TRUE(read.requests[0].second);
  EXPECT_EQ(read.requests[0].second->url, "2");
  EXPECT_EQ(read.requests[1].first, "b");
  EXPECT_FALSE(read.requests[1].second) << "removed by the later line";
  EXPECT_TRUE(changes.read("/g").empty()) << "another folder's file";
  struct stat st {};
  ASSERT_EQ(::stat(changes.file_of("/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(::mkfifo(changes.file_of("/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(changes.append("/fifo", one("a", "1"))) << "never written into a FIFO";

  const Journal pending(data / "pending");
  EXPECT_FALSE(pending.append("/f", one("a", "1")));
  EXPECT_FALSE(pending.holds("/f"));
}

// One edit of request ID to URL, made on a request whose URL was "base".
Edits one_edit(const std::string& id, const std::string& url) {
  Edits e;
  e.requests.emplace_back(id, req(id, url));
  e.bases.emplace(id, req(id, "base"));
  return e;
}

// "id=url " for each edit of LIST, in order.
std::string edit_ids(const std::vector<std::pair<std::string, std::optional<model::HttpRequest>>>& list) {
  std::string out;
  for (const auto& [id, r] : list) out += id + "=" + (r ? r->url : "-") + " ";
  return out;
}

// A journal shared by copies of the program: each copy replaces and clears its own edits alone;
// a start takes over those of copies that ended (and of an older journal that named no copy),
// never a running copy's.
TEST(Journal, EachCopyKeepsItsOwnEditsAndAStartTakesOverTheEndedOnes) {
  TempDir data;
  EXPECT_TRUE(copy_running(this_copy()));
  for (const char* none : {"", "x", "a/b/c", "/1/1", "boot/99999999/1"}) EXPECT_FALSE(copy_running(none)) << none;

  const Journal running(data / "pending", true, this_copy());
  const Journal ended(data / "pending", true, "gone/1/1");
  ASSERT_TRUE(running.write("/f", one_edit("r01", "a")));
  ASSERT_TRUE(ended.write("/f", one_edit("r02", "b")));
  ASSERT_TRUE(running.write("/f", one_edit("r03", "a")));  // replaces the running copy's own, no more
  EXPECT_EQ(edit_ids(running.read("/f").requests), "r03=a ");
  EXPECT_EQ(edit_ids(ended.read("/f").requests), "r02=b ");
  EXPECT_TRUE(ended.holds("/f"));

  // Another start: the ended copy's edit becomes its own, the running copy's stays that copy's.
  const Journal next(data / "pending", true, "next/2/2");
  EXPECT_EQ(edit_ids(next.adopt("/f").requests), "r02=b ");
  EXPECT_TRUE(ended.read("/f").empty());
  EXPECT_EQ(edit_ids(next.read("/f").requests), "r02=b ");
  EXPECT_EQ(edit_ids(running.read("/f").requests), "r03=a ");
  ASSERT_TRUE(running.clear("/f"));
  EXPECT_EQ(edit_ids(next.read("/f").requests), "r02=b ") << "one copy's clear leaves the others'";
  ASSERT_TRUE(next.clear("/f"));
  EXPECT_FALSE(fs::exists(next.file_of("/f")));

  // A journal that named no copy: taken over whole, under the copy's own edits.
  ASSERT_TRUE(Journal(data / "pending").write("/g", one_edit("r05", "old")));
  ASSERT_TRUE(running.write("/g", one_edit("r06", "mine")));
  EXPECT_EQ(edit_ids(running.adopt("/g").requests), "r05=old r06=mine ");
  EXPECT_EQ(edit_ids(running.read("/g").requests), "r05=old r06=mine ");
  EXPECT_EQ(running.read("/g").bases.count("r05"), 1u) << "with the base it was made on";
}

// Two ended copies kept edits of the same request: a start lays over one (the later line) and
// keeps the other as crossed, offered and never laid over, also through a kill before the page
// saves (the writeback holds it); the same edit in both, or one copy's edits of others, cross nothing.
TEST(Journal, TwoEndedCopiesEditsOfOneRequestAreBothKept) {
  TempDir data;
  const struct {
    const char* name;
    Edits first, second;
    const char* laid;
    const char* crossed;
  } cases[] = {
      {"both changed r01", one_edit("r01", "first"), one_edit("r01", "second"), "r01=second ", "r01=first "},
      {"both made the same edit", one_edit("r01", "same"), one_edit("r01", "same"), "r01=same ", ""},
      {"each its own request", one_edit("r01", "first"), one_edit("r02", "second"), "r01=first r02=second ", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "/f" + std::to_string(++n);
    ASSERT_TRUE(Journal(data / "pending", true, "gone/1/1").write(folder, c.first));
    ASSERT_TRUE(Journal(data / "pending", true, "gone/2/2").write(folder, c.second));
    const Journal next(data / "pending", true, "next/3/3");
    const Edits taken = next.adopt(folder);
    EXPECT_EQ(edit_ids(taken.requests), c.laid);
    EXPECT_EQ(edit_ids(taken.crossed), c.crossed);
    EXPECT_EQ(edit_ids(next.read(folder).crossed), c.crossed) << "kept through a kill before the next save";
    model::Collection now;  // the folder holds both requests as the edits found them
    now.requests = {req("r01", "base"), req("r02", "base")};
    const Sorted sorted = sort_out(taken, now);
    EXPECT_EQ(edit_ids(sorted.fresh.requests), c.laid);
    EXPECT_EQ(edit_ids(sorted.stale.requests), c.crossed) << "the crossed edit is offered, never laid over";
  }
}

// A copy killed and not yet reaped by its parent (a zombie) runs no more: a start takes its edits.
TEST(Journal, ACopyEndedButNotReapedIsNoLongerRunning) {
  int id_pipe[2], go[2];
  ASSERT_EQ(::pipe(id_pipe), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = this_copy();
    (void)!::write(id_pipe[1], id.data(), id.size());
    ::close(id_pipe[1]);
    char c;
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  ::close(id_pipe[1]);
  std::string id;
  char buf[256];
  for (ssize_t n; (n = ::read(id_pipe[0], buf, sizeof buf)) > 0;) id.append(buf, static_cast<std::size_t>(n));
  EXPECT_TRUE(copy_running(id)) << id;
  EXPECT_NE(id, this_copy());
  (void)!::write(go[1], "x", 1);
  // Ended, not reaped: its stat says Z.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.find(") Z") != std::string::npos) break;
    ::usleep(10000);
  }
  EXPECT_FALSE(copy_running(id));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(copy_running(id));
  for (int fd : {id_pipe[0], go[0], go[1]}) ::close(fd);
}

// The check before a save reads no file while nothing was touched; a touched folder is compared
// by contents when they were read, and counts as changed after a write of ours otherwise.
TEST(Registry, TheStampComesFirstTheContentsOnlyWhenTouched) {
  TempDir dir;
  dir.write("collection.toml", "name = \"C\"\n");
  dir.write("a.toml", request_file("a", "http://one"));
  FingerprintRegistry registry;
  auto lock = registry.lock();
  registry.remember_read(dir.path);
  EXPECT_TRUE(registry.left_by_us_now(dir.path));
  set_mtime(dir / "a.toml", 1234);  // touched, the same text
  EXPECT_TRUE(registry.left_by_us_now(dir.path));
  dir.write("a.toml", request_file("a", "http://two"));  // the same size, another text
  EXPECT_FALSE(registry.left_by_us_now(dir.path));

  registry.remember_written(dir.path);
  EXPECT_TRUE(registry.left_by_us_now(dir.path));
  EXPECT_FALSE(registry.find(dir.path)) << "no file read after our own write";
  dir.write("b.toml", request_file("b", "http://three"));
  EXPECT_FALSE(registry.left_by_us_now(dir.path));
}

// "a.toml" at the top and "users/b.toml" in a folder directory.
void two_requests_one_folder(TempDir& dir) {
  dir.write("collection.toml", "name = \"C\"\n");
  dir.write("a.toml", request_file("a", "http://one"));
  dir.write("users/folder.toml", "name = \"Users\"\n");
  dir.write("users/b.toml", request_file("b", "http://one"));
}

// A write of known files moves the recorded stamp by their own stamps, exactly as a walk would
// find it, also in a folder directory; a change to any other file still shows.
TEST(Registry, AWriteOfKnownFilesMovesTheStampByThem) {
  TempDir dir;
  two_requests_one_folder(dir);
  FingerprintRegistry registry;
  auto lock = registry.lock();
  registry.remember_read(dir.path);
  for (const char* rel : {"a.toml", "users/b.toml"}) {
    SCOPED_TRACE(rel);
    const auto before = file_stamp(dir.path, rel);
    ASSERT_TRUE(before);
    set_mtime(dir / rel, 4321);
    dir.write(rel, request_file("x", "http://a-longer-url"));
    const auto after = file_stamp(dir.path, rel);
    ASSERT_TRUE(after);
    registry.remember_written_files(dir.path, *before, *after, std::nullopt);
    EXPECT_TRUE(registry.left_by_us_now(dir.path));
  }
  dir.write("collection.toml", "name = \"Changed\"\n");
  EXPECT_FALSE(registry.left_by_us_now(dir.path));
}

// A save that writes only some files looks at those alone, with or without a watch: an outside change to
// one of them is always seen, one to another file only by the next look at the whole folder (which
// would have refused the save), so a save costs no walk of a folder of many requests.
TEST(Registry, ASaveOfSomeFilesLooksAtThoseAlone) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> outside;  // what another program does before the save
    std::vector<std::filesystem::path> writes;
    bool ours;        // the save may go on
    bool wholeOurs;   // what a look at the whole folder says after
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](TempDir&) {}, {"a.toml"}, true, true},
      {"the very file edited", [](TempDir& d) { d.write("a.toml", request_file("a", "http://editor")); }, {"a.toml"}, false, false},
      {"the very file removed", [](TempDir& d) { std::filesystem::remove(d / "a.toml"); }, {"a.toml"}, false, false},
      {"one of two files edited", [](TempDir& d) { d.write("users/b.toml", request_file("b", "http://editor")); },
       {"a.toml", "users/b.toml"}, false, false},
      {"the very file touched, the same text", [](TempDir& d) { set_mtime(d / "a.toml", 1234); }, {"a.toml"}, true, true},
      {"another file edited", [](TempDir& d) { d.write("users/b.toml", request_file("b", "http://editor")); }, {"a.toml"}, true, false},
      {"collection.toml edited", [](TempDir& d) { d.write("collection.toml", "name = \"Theirs\"\n"); }, {"a.toml"}, true, false},
      {"a file not on record", [](TempDir& d) { d.write("c.toml", request_file("c", "http://editor")); }, {"c.toml"}, false, false},
  };
  // A watch that has not read its event of the outside write yet (a busy machine) still says the
  // folder is quiet: a save's look under the folder's lock does not take its word.
  struct Late : FolderQuiet {
    std::optional<std::uint64_t> mark(const std::filesystem::path&) override { return 7; }
  } late;
  for (FolderQuiet* watch : {static_cast<FolderQuiet*>(nullptr), static_cast<FolderQuiet*>(&late)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (watch ? ", the watch late" : ", no watch"));
      TempDir dir;
      two_requests_one_folder(dir);
      FingerprintRegistry registry;
      auto lock = registry.lock();
      registry.watch_with(watch);
      registry.remember_read(dir.path);
      c.outside(dir);
      EXPECT_EQ(registry.left_by_us_now(dir.path, c.writes), c.ours);
      EXPECT_EQ(registry.left_by_us_on_disk(dir.path), c.wholeOurs);
      if (watch) {
        EXPECT_TRUE(registry.left_by_us_now(dir.path)) << "the watcher's own look spares the walk";
      }
      registry.watch_with(nullptr);
    }
  }
}

// After a write of ours the files it wrote are on record as it left them: the next save of them
// goes on, and an outside edit of one of them after it is still seen; a failed write of ours
// leaves the decision to the whole folder.
TEST(Registry, FilesWrittenByUsStayOnRecord) {
  TempDir dir;
  dir.write("collection.toml", "name = \"C\"\n");
  dir.write("a.toml", request_file("a", "http://one"));
  dir.write("b.toml", request_file("b", "http://one"));
  FingerprintRegistry registry;
  auto lock = registry.lock();
  registry.remember_read(dir.path);
  const auto before = file_stamp(dir.path, "a.toml");
  dir.write("a.toml", request_file("a", "http://a-longer-url"));
  const auto after = file_stamp(dir.path, "a.toml");
  ASSERT_TRUE(before && after);
  const FileStamps written = {{"a.toml", *after}};
  registry.remember_written_files(dir.path, *before, *after, std::nullopt, &written);
  EXPECT_TRUE(registry.left_by_us_now(dir.path, {"a.toml"}));
  EXPECT_TRUE(registry.left_by_us_now(dir.path));
  dir.write("a.toml", request_file("a", "http://editor-url-of-a"));
  EXPECT_FALSE(registry.left_by_us_now(dir.path, {"a.toml"}));

  registry.remember_written(dir.path);
  EXPECT_TRUE(registry.left_by_us_now(dir.path, {"a.toml", "b.toml"}));
  registry.remember_failed_write(dir.path, fingerprint(dir.path));
  dir.write("collection.toml", "name = \"Theirs\"\n");
  EXPECT_FALSE(registry.left_by_us_now(dir.path, {"a.toml"})) << "the whole folder decides after a failed write";
}

// A request changed in place is written to its file and nothing else is read or written; an edit
// of another kind (a secret that moves to ".env", a new request) is left to a whole save.
TEST(InPlace, OnlyTheEditedRequestsFileIsWritten) {
  TempDir dir;
  model::Collection c;
  c.id = "c";
  c.name = "C";
  c.requests = {req("a", "1"), req("b", "1")};
  ASSERT_TRUE(save_collection(c, dir.path));
  RequestFiles files;
  auto loaded = load_collection(dir.path, dir.path, nullptr, &files);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(files.size(), 2u);
  set_mtime(dir / "collection.toml", 1000);
  set_mtime(dir / files["a"].string(), 1000);
  model::Collection mine = *loaded;
  mine.requests[1].url = "mine";
  auto wrote = save_in_place(diff(*loaded, mine), *loaded, dir.path, files);
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "collection.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  ASSERT_EQ(::stat((dir / files["a"].string()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  auto again = load_collection(dir.path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, mine);

  model::Collection secret = mine;
  secret.requests[0].auth = model::AuthBearer{"literal-token"};
  EXPECT_FALSE(*save_in_place(diff(mine, secret), mine, dir.path, files));
  model::Collection added = mine;
  added.requests.push_back(req("n", "new"));
  EXPECT_FALSE(*save_in_place(diff(mine, added), mine, dir.path, files));
}

}  // namespace
}  // namespace molvek::store
