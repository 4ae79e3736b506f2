/*
 * Exercises the file helpers on a real temporary folder, and the lookup of the data and config
 * folders. replace_file writes a sibling and renames it over the target, so the tests put folders
 * in the way of either step and check the error and what is left on disk. The umask and
 * environment changes apply to the whole process, so those tests must not share it with others
 * running at the same time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace molvek;

namespace {

using molvek::test::TempDir;

// Masks off the file type that st_mode also holds: a regular file with mode 0600 has st_mode
// 0100600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(ReplaceFile, WritesThroughSiblingAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path file = dir / "nested" / "store.json";
  // The nested folder does not exist yet, so this call has to create it; the next one replaces an
  // existing file.
  ASSERT_TRUE(util::replace_file(file, "{\"a\":1}"));
  ASSERT_TRUE(util::replace_file(file, "{\"a\":2}"));
  EXPECT_EQ(*util::read_file(file), "{\"a\":2}");
  EXPECT_FALSE(fs::exists(dir / "nested" / "store.json.tmp"));
}

TEST(ReplaceFile, SecretFilesAreCreatedOwnerOnly) {
  TempDir dir;
  const fs::path file = dir / "mcp.json";
  ::umask(0);
  // With the umask at 0 the system strips no permission bits, so 0600 can only come from the mode
  // asked for.
  ASSERT_TRUE(util::replace_file(file, "{}", {.tmpExtension = "json.tmp", .mode = 0600}));
  ::umask(022);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(ReplaceFile, KeepsExistingModeWhenAsked) {
  TempDir dir;
  const fs::path file = dir / "a.toml";
  ASSERT_TRUE(util::replace_file(file, "x", {.tmpExtension = "tmp~", .mode = 0640}));
  // Asks for 0644, but the 0640 of the existing file wins.
  ASSERT_TRUE(util::replace_file(file, "y", {.tmpExtension = "tmp~", .mode = 0644, .keepExistingMode = true}));
  EXPECT_EQ(mode_of(file), 0640u);
  // The extension is replaced, not appended: a.toml becomes a.tmp~. This is why mcp.json needs
  // "json.tmp" to give mcp.json.tmp.
  EXPECT_EQ(util::temp_sibling(file, "tmp~"), dir / "a.tmp~");
}

TEST(ReplaceFile, FailureNamesThePathAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "store.json";
  ASSERT_TRUE(util::replace_file(file, "old"));
  fs::create_directory(dir / "store.json.tmp");  // a directory where the sibling must go
  // An entry inside keeps the folder from being cleared away by a plain delete.
  fs::create_directory(dir / "store.json.tmp" / "x");
  auto r = util::replace_file(file, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("store.json.tmp"), std::string::npos);
  EXPECT_EQ(*util::read_file(file), "old");
}

TEST(ReadFile, MissingFileIsNotFound) {
  auto r = util::read_file("/nonexistent/molvek/file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Errc::not_found);
}

TEST(Paths, XdgDirectoriesWinOverHome) {
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(util::data_dir(), fs::path("/x/data/com.tarnwell.molvek"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(util::data_dir(), fs::path("/h/.local/share/com.tarnwell.molvek"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // relative XDG paths are ignored
  EXPECT_EQ(util::config_dir(), fs::path("/h/.config/com.tarnwell.molvek"));
}

// Writing to a folder and renaming a file over a folder both fail with EISDIR, so only the kind
// tells the two steps apart.
TEST(ReplaceFile, FailureCarriesTheSystemErrorAndTheStep) {
  struct Case {
    const char* name;
    const char* blocker;  // a non-empty folder where a file must go
    int osError;
    std::string_view step;
  } cases[] = {
      {"the sibling cannot be written", "store.json.tmp", EISDIR, util::kReplaceWriteFailed},
      {"the sibling cannot be renamed over the file", "store.json", EISDIR, util::kReplaceRenameFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / c.blocker / "x");
    auto r = util::replace_file(dir / "store.json", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Errc::io);
    EXPECT_EQ(r.error().osError, c.osError);
    EXPECT_EQ(r.error().kind, c.step);
  }
}

TEST(WriteFile, WritesInPlaceAndNamesThePathOnFailure) {
  TempDir dir;
  const fs::path file = dir / "out.txt";
  ASSERT_TRUE(util::write_file(file, "first, longer"));
  ASSERT_TRUE(util::write_file(file, "second"));  // truncated, not appended
  EXPECT_EQ(*util::read_file(file), "second");
  // Unlike replace_file, write_file does not create missing folders, so the first row gives
  // ENOENT.
  struct Case {
    const char* name;
    fs::path path;
    int osError;
  } cases[] = {
      {"missing folder", dir / "no" / "x.txt", ENOENT},
      {"a folder", dir.path, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = util::write_file(c.path, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().osError, c.osError);
    EXPECT_EQ(r.error().message, c.path.string() + ": " + util::os_error_text(c.osError));
  }
  EXPECT_EQ(util::os_error_text(ENOENT), "No such file or directory (os error 2)");
}
