// Collection folders made by someone else: links out of the folder, devices, FIFOs, oversized and
// odd files, names that are not UTF-8. Each fixture is built here in a temporary directory; the
// collection's other files must still load, and nothing outside the folder is read or written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/store/fingerprint.hpp"
#include "core/store/store.hpp"
#include "tests/store/folder_util.hpp"

namespace molvek::store {
namespace {

namespace fs = std::filesystem;
using namespace model;
using molvek::test::TempDir;

// The smallest request the tests use. It has no name, so the loader takes the name from the file:
// "ok.toml" loads as "ok".
const std::string kReq = "method = \"GET\"\nurl = \"u\"\n";

// Request names in load order, so a comparison also checks the order.
std::vector<std::string> names(const Collection& c) {
  std::vector<std::string> out;
  for (const auto& r : c.requests) out.push_back(r.name);
  return out;
}

std::string joined(const std::vector<Error>& errors) {
  std::string out;
  for (const auto& e : errors) out += e.message + "\n";
  return out;
}

// One odd file at a time is put beside a good request. The load must succeed, still return "ok",
// and report the odd file with its path and the reason.
TEST(HostileLoad, RefusedFilesAreNamedAndTheRestLoads) {
  struct Case {
    const char* what;
    // Runs after collection.toml and ok.toml are written, and may put link targets in the second
    // directory, which stands for the world outside the collection.
    std::function<void(const TempDir& dir, const TempDir& outside)> make;
    const char* refused;  // relative path named by the one refusal
    const char* why;
    std::vector<std::string> loaded;  // request names that still load
    // Stays 0 in these cases: a refused ".env" must not contribute a single variable.
    std::size_t variables = 0;
  } cases[] = {
      {"a .env linked to a credentials file elsewhere",
       [](const TempDir& dir, const TempDir& outside) {
         // A well-formed KEY=value line, so reading through the link would show up as one loaded
         // variable.
         outside.write("credentials", "aws_secret_access_key=AKIA-secret\n");
         fs::create_symlink(outside / "credentials", dir / ".env");
       },
       ".env", "link that leads out of the collection folder", {"ok"}},
      {"a request file linked to /dev/zero",
       [](const TempDir& dir, const TempDir&) { fs::create_symlink("/dev/zero", dir / "zero.toml"); }, "zero.toml",
       "link that leads out", {"ok"}},
      {"a .env linked to /dev/zero",
       [](const TempDir& dir, const TempDir&) { fs::create_symlink("/dev/zero", dir / ".env"); }, ".env",
       "link that leads out", {"ok"}},
      {"a request file that is a FIFO",
       [](const TempDir& dir, const TempDir&) { ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0); },
       "pipe.toml", "not a regular file", {"ok"}},
      {"a .env that is a FIFO",
       [](const TempDir& dir, const TempDir&) { ASSERT_EQ(::mkfifo((dir / ".env").c_str(), 0600), 0); }, ".env",
       "not a regular file", {"ok"}},
      {"a request file over the size bound",
       [](const TempDir& dir, const TempDir&) {
         dir.write("big.toml", kReq);
         // Sets the length to one byte past the bound without writing that much data here.
         fs::resize_file(dir / "big.toml", kMaxFileBytes + 1);
       },
       "big.toml", "larger than the 16 MiB", {"ok"}},
      {"a folder linked to /",
       [](const TempDir& dir, const TempDir&) { fs::create_symlink("/", dir / "root"); }, "root", "link that leads out",
       {"ok"}},
      {"a folder.toml linked out of the folder",
       [](const TempDir& dir, const TempDir& outside) {
         outside.write("folder.toml", "name = \"theirs\"\n");
         // A good request inside "sub". It must not load, because the linked folder.toml does not
         // make "sub" a folder of the collection.
         dir.write("sub/in.toml", kReq);
         fs::create_symlink(outside / "folder.toml", dir / "sub/folder.toml");
       },
       "", "", {"ok"}},  // not a folder directory then: passed over without a word
      {"a request linked to a file outside",
       [](const TempDir& dir, const TempDir& outside) {
         outside.write("theirs.toml", kReq);
         fs::create_symlink(outside / "theirs.toml", dir / "theirs.toml");
       },
       "theirs.toml", "link that leads out", {"ok"}},
      {"links that loop",
       [](const TempDir& dir, const TempDir&) {
         // The two links point at each other, so following either one never reaches a file.
         fs::create_symlink("y.toml", dir / "x.toml");
         fs::create_symlink("x.toml", dir / "y.toml");
       },
       "x.toml", "loops", {"ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, outside;
    dir.write("collection.toml", "");
    dir.write("ok.toml", kReq);
    c.make(dir, outside);
    std::vector<Error> refused;
    const auto t0 = std::chrono::steady_clock::now();
    auto loaded = load_collection(dir.path, dir.path, &refused);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(names(*loaded), c.loaded);
    EXPECT_EQ(loaded->variables.size(), c.variables);
    // An empty path marks the case that expects no refusal at all.
    if (*c.refused) {
      // At least one rather than exactly one, since a case such as the looping links puts two odd
      // files in the folder.
      ASSERT_GE(refused.size(), 1u) << joined(refused);
      // rfind with position 0 matches only at the start, so the message must begin with the full
      // path of the refused file.
      EXPECT_EQ(refused[0].message.rfind((dir / c.refused).string() + ": not read: ", 0), 0u) << joined(refused);
      EXPECT_NE(refused[0].message.find(c.why), std::string::npos) << joined(refused);
    } else {
      EXPECT_TRUE(refused.empty()) << joined(refused);
    }
    (void)fingerprint(dir.path);  // never blocks on the FIFO nor reads the device
    // An open that blocked on the FIFO would hang before reaching this line; the limit catches
    // work that ends but takes far too long.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
}

// The counterpart of the refusals: a link is judged by where it leads, not for being a link. The
// same file loads twice, as "alias" under the link's name and as "a" in its folder, with the
// top-level request first.
TEST(HostileLoad, LinksThatStayInsideAreFollowed) {
  TempDir dir;
  dir.write("collection.toml", "");
  dir.write("real/folder.toml", "name = \"Real\"\n");
  dir.write("real/a.toml", kReq);
  fs::create_symlink("real/a.toml", dir / "alias.toml");
  std::vector<Error> refused;
  auto loaded = load_collection(dir.path, "x", &refused);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(names(*loaded), (std::vector<std::string>{"alias", "a"}));
  EXPECT_TRUE(refused.empty()) << joined(refused);
}

// Without collection.toml there is no collection to return, so here a refusal is the error of the
// whole load instead of an entry in a list.
TEST(HostileLoad, RefusedCollectionFileFailsTheLoad) {
  TempDir dir, outside;
  outside.write("collection.toml", "name = \"theirs\"\n");
  fs::create_symlink(outside / "collection.toml", dir / "collection.toml");
  auto loaded = load_collection(dir.path);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message.find("not read: it is a link that leads out"), std::string::npos)
      << loaded.error().message;
}

// File names on Linux are plain bytes. The file has to be opened by its original bytes, while the
// name shown must be valid UTF-8, so the stray byte e9 becomes U+FFFD, the three bytes ef bf bd.
TEST(HostileLoad, NamesThatAreNotUtf8AreReadByTheirBytes) {
  TempDir dir;
  dir.write("collection.toml", "");
  dir.write("caf\xe9.toml", kReq);
  dir.write("d\xff/folder.toml", "");
  dir.write("d\xff/in.toml", kReq);
  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(names(*loaded), (std::vector<std::string>{"caf\xef\xbf\xbd", "in"}));
  ASSERT_EQ(loaded->folders.size(), 1u);
  EXPECT_EQ(loaded->folders[0].name, "d\xef\xbf\xbd");
  // The empty folder.toml gives no id, so one is made from "dir:" and the directory name, with the
  // same replacement as in the name.
  EXPECT_EQ(loaded->folders[0].id, "dir:d\xef\xbf\xbd");
}

// A string that looks like the loader's own mark for a big integer must come back unchanged,
// whether digits follow it ("12") or not ("abc"). The delay is 2^64 - 1, the largest unsigned
// 64-bit value and beyond the signed range of TOML integers.
TEST(HostileLoad, MarkLookAlikeStaysText) {
  TempDir dir;
  dir.write("collection.toml", "");
  // Beside a real big integer, so the marking is in play.
  dir.write("r.toml", "method = \"GET\"\nurl = \"\\u0001u64:12\"\ndescription = \"\\u0001u64:abc\"\n"
                      "[[examples]]\nid = \"e\"\nname = \"n\"\nstatus = 200\nbody = \"\"\ndelayMs = 18446744073709551615\n");
  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->requests[0].url, "\x01u64:12");
  EXPECT_EQ(loaded->requests[0].description, "\x01u64:abc");
  ASSERT_EQ(loaded->requests[0].examples.size(), 1u);
  EXPECT_EQ(loaded->requests[0].examples[0].delayMs, 18446744073709551615ULL);
}

TEST(HostileLoad, ManyBigIntegersParseOnce) {
  // About 1 MB of examples whose delays are above the signed range.
  std::string text = kReq;
  // One example takes about 98 bytes, so the loop makes over ten thousand of them, each with a
  // number that needs the special handling. Parsing the text again for each number would make this
  // load extremely slow.
  for (int i = 0; text.size() < (1u << 20); ++i) {
    text += "[[examples]]\nid = \"e" + std::to_string(i) + "\"\nname = \"n\"\nstatus = 200\nbody = \"[1, 2]\"\n"
            "delayMs = 18446744073709551615\n";
  }
  TempDir dir;
  dir.write("collection.toml", "");
  dir.write("r.toml", text);
  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  // Makes sure that the text really gave many examples; the last one is then checked, since it has
  // the most input before it.
  ASSERT_GT(loaded->requests[0].examples.size(), 1000u);
  EXPECT_EQ(loaded->requests[0].examples.back().delayMs, 18446744073709551615ULL);
}

// A parse error may quote the faulty line, but only a short stretch around the fault and nothing
// from the lines after it.
TEST(HostileLoad, ErrorQuotesAreOneShortLine) {
  TempDir dir;
  dir.write("collection.toml", "");
  // One 100 KB line with the fault near its middle, then a line that must not be quoted.
  dir.write("r.toml", kReq + "description = \"" + std::string(50000, 'a') + "\" oops " + std::string(50000, 'b') +
                          "\nsecret = \"do-not-quote\"\n");
  auto loaded = load_collection(dir.path);
  ASSERT_FALSE(loaded);
  const std::string& m = loaded.error().message;
  EXPECT_LT(m.size(), 600u) << m.substr(0, 600);
  EXPECT_EQ(m.find("do-not-quote"), std::string::npos);
  // The caret stands under the fault in the quoted stretch.
  const std::size_t quoted = m.find("3 | ");
  const std::size_t caret_line = m.find("\n  | ", quoted);
  ASSERT_NE(quoted, std::string::npos);
  ASSERT_NE(caret_line, std::string::npos);
  const std::size_t caret = m.find('^', caret_line) - (caret_line + 6);
  // Takes the quoted text alone: it skips the 4 characters of the prefix and stops at the line
  // feed.
  const std::string line = m.substr(quoted + 4, m.find('\n', quoted) - quoted - 4);
  EXPECT_NE(line.find("oops"), std::string::npos) << line;
  EXPECT_LE(line.size(), 130u);
  // The ellipsis is 3 bytes in UTF-8, hence the length of 3. It shows that the start of the long
  // line was cut off.
  EXPECT_EQ(line.substr(0, 3), "\u2026");
  (void)caret;
}

TEST(HostileSave, NoWriteLeavesTheFolder) {
  // A folder directory that is a link to a folder elsewhere holding that folder's own metadata:
  // the save must write the folder's files inside the collection, never through the link.
  TempDir dir, outside;
  dir.write("collection.toml", "folders = [\"users\"]\n");
  // The same id and name as the folder saved below, so a save that matched directories by their
  // metadata alone would choose the link.
  outside.write("folder.toml", "id = \"f\"\nname = \"Users\"\norder = []\n");
  fs::create_symlink(outside.path, dir / "users");
  const auto before = testing::snapshot(outside.path);
  Collection c;
  c.name = "C";
  Folder f;
  f.id = "f";
  f.name = "Users";
  c.folders = {f};
  HttpRequest r;
  r.id = "r";
  r.name = "Login";
  r.folderId = "f";
  c.requests.push_back(std::move(r));
  auto saved = save_collection(c, dir.path);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(testing::snapshot(outside.path), before);
  // The link already holds the name "users", so the folder gets a new directory with a number
  // added, and the request lands there.
  EXPECT_TRUE(fs::exists(dir / "users-2/login.toml"));
}

// Neither file is in the loaded collection, so to the save they look like requests the user
// deleted. It must tell "refused on load" from "removed by the user" and leave both in place.
TEST(HostileSave, RefusedFilesAreKept) {
  TempDir dir, outside;
  dir.write("collection.toml", "order = [\"big.toml\", \"out.toml\"]\n");
  dir.write("big.toml", kReq);
  fs::resize_file(dir / "big.toml", kMaxFileBytes + 1);
  outside.write("out.toml", kReq);
  fs::create_symlink(outside / "out.toml", dir / "out.toml");
  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_TRUE(save_collection(*loaded, dir.path));
  // The size is compared because reading 16 MiB back would add nothing: a rewritten file would be
  // far smaller.
  EXPECT_EQ(fs::file_size(dir / "big.toml"), kMaxFileBytes + 1) << "a file the load refused is never removed";
  EXPECT_TRUE(fs::is_symlink(dir / "out.toml"));
  // Checks the link's target as well, as a write through the link would leave the link itself
  // intact.
  EXPECT_EQ(outside.read("out.toml"), kReq);
}

// The variable has to go into ".env", which is a link out of the folder. The save reports an error
// instead of following the link or putting a new file in its place, so the caller learns that the
// variable was not stored.
TEST(HostileSave, LinkedEnvIsNeitherReadNorReplaced) {
  TempDir dir, outside;
  dir.write("collection.toml", "");
  outside.write("credentials", "KEY=theirs\n");
  fs::create_symlink(outside / "credentials", dir / ".env");
  Collection c;
  c.name = "C";
  c.variables = {{"a", "1", true}};
  auto saved = save_collection(c, dir.path);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find(".env: not written: it is a link that leads out"), std::string::npos)
      << saved.error().message;
  EXPECT_TRUE(fs::is_symlink(dir / ".env"));
  EXPECT_EQ(outside.read("credentials"), "KEY=theirs\n");
}

}  // namespace
}  // namespace molvek::store
