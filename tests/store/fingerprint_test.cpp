/*
 * Checks the hash that sums up a collection folder: first the hasher alone, then the folder walk
 * that feeds it. Expected values come from a separate Python script run through the shell, so
 * python3 must be available and the script must lie under source_dir(). The fixture tests take the
 * hash of a small folder, change something and compare. The remaining tests cover a missing
 * folder, the depth bound and a link that leads back into the folder.
 */
#include "core/store/fingerprint.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/store/folder_util.hpp"

namespace molvek::store {
namespace {

using molvek::test::TempDir;

// ARGS goes into the shell command as it stands, so the caller must see to any quoting. If the
// script prints no number, std::stoull throws and the test fails.
std::uint64_t python_reference(const std::string& args) {
  const auto script = testing::source_dir() / "tests/store/fingerprint_reference.py";
  const std::string out = testing::run("python3 " + script.string() + " " + args);
  return std::stoull(out);
}

TEST(SipHash13, MatchesReferenceAcrossBlockBoundariesAndPieces) {
  // SipHash takes its input in blocks of 8 bytes, so the lengths sit around multiples of 8: 7
  // leaves a partial block, 8 fills one exactly, 9 starts a second.
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 63};
  std::string args = "-";
  // Length 0 is passed as a pair of quotes. The shell would drop a bare empty word, and each later
  // result would then be matched with the wrong length.
  for (std::size_t n : lengths) args += " " + std::string(n == 0 ? 0 : n, 'x') + (n == 0 ? "''" : "");
  const auto script = testing::source_dir() / "tests/store/fingerprint_reference.py";
  std::istringstream expected(testing::run("python3 " + script.string() + " " + args));
  for (std::size_t n : lengths) {
    const std::string text(n, 'x');
    SCOPED_TRACE(n);
    SipHasher13 whole;
    whole.write(text);
    SipHasher13 pieces;  // fed one byte at a time: only the concatenation counts
    for (char c : text) pieces.write(std::string_view(&c, 1));
    std::uint64_t want = 0;
    ASSERT_TRUE(expected >> want);
    EXPECT_EQ(whole.finish(), want);
    EXPECT_EQ(pieces.finish(), want);
  }
}

class FingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("collection.toml", "id = \"c\"\n");
    dir.write(".env", "A=1\n");
    dir.write("login.toml", "method = \"GET\"\nurl = \"x\"\n");
    dir.write("api/folder.toml", "id = \"f\"\n");
    dir.write("api/users.toml", "method = \"GET\"\nurl = \"y\"\n");
    // An empty folder.toml is enough to make a directory count, which the "new request file" case
    // relies on.
    dir.write("api/deep/folder.toml", "");
  }
  std::uint64_t fp() const { return fingerprint(dir.path); }
  TempDir dir;
};

TEST_F(FingerprintTest, AgreesWithIndependentReference) {
  EXPECT_EQ(fp(), python_reference(dir.path));
}

TEST_F(FingerprintTest, WhatCountsAndWhatDoesNot) {
  const std::uint64_t base = fp();
  struct Change {
    const char* what;
    const char* rel;
    const char* text;
    bool counts;
  } changes[] = {
      {".gitignore", ".gitignore", ".env\n", false},
      {"a readme", "README.md", "hi", false},
      {"inside .git", ".git/folder.toml", "x", false},
      {"hidden folder with folder.toml", ".hidden/folder.toml", "x", false},
      {"folder without folder.toml", "notes/a.toml", "x", false},
      {"one byte of a request", "api/users.toml", "method = \"GET\"\nurl = \"z\"\n", true},
      {".env", ".env", "A=2\n", true},
      {"a new request file", "api/deep/new.toml", "", true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // The old bytes are kept so that each change can be undone and the next case starts from the
    // same folder.
    const std::string before = std::filesystem::exists(dir / c.rel) ? dir.read(c.rel) : std::string();
    const bool existed = std::filesystem::exists(dir / c.rel);
    dir.write(c.rel, c.text);
    EXPECT_EQ(fp() != base, c.counts);
    EXPECT_EQ(fp(), python_reference(dir.path));
    if (existed) dir.write(c.rel, before); else std::filesystem::remove(dir / c.rel);
    // The restored file has a new modification time and the directories made for a case stay
    // behind, yet the hash returns to its base: neither is part of it.
    EXPECT_EQ(fp(), base);
  }
}

// The bytes stay the same here, so only the file's relative path can account for the new hash.
TEST_F(FingerprintTest, RenameAndMoveChangeIt) {
  const std::uint64_t base = fp();
  std::filesystem::rename(dir / "login.toml", dir / "signin.toml");
  EXPECT_NE(fp(), base);
  std::filesystem::rename(dir / "signin.toml", dir / "api/login.toml");
  EXPECT_NE(fp(), base);
  EXPECT_EQ(fp(), python_reference(dir.path));
}

TEST(Fingerprint, MissingFolderIsTheEmptyInput) {
  SipHasher13 empty;
  EXPECT_EQ(fingerprint("/nonexistent/molvek-folder"), empty.finish());
}

TEST(Fingerprint, DepthBoundAndLinkLoop) {
  TempDir dir;
  dir.write("collection.toml", "");
  std::string rel;
  for (int i = 1; i <= 33; ++i) {
    // The path grows by one level per round (d1/, then d1/d2/), each with its own folder.toml;
    // without that the walk would stop for a reason other than depth.
    rel += "d" + std::to_string(i) + "/";
    dir.write(rel + "folder.toml", "");
  }
  const std::uint64_t with_33 = fingerprint(dir.path);
  dir.write(rel + "extra.toml", "x");  // level 33 lies below the bound
  EXPECT_EQ(fingerprint(dir.path), with_33);
  // A change at level 2 still counts, which shows that the equal hash above comes from the bound
  // and not from a walk that gave up altogether.
  dir.write("d1/d2/x.toml", "x");
  EXPECT_NE(fingerprint(dir.path), with_33);

  TempDir loop;
  loop.write("collection.toml", "");
  loop.write("a/folder.toml", "");
  loop.write("a/r.toml", "x");
  const std::uint64_t without_link = fingerprint(loop.path);
  // A link from the folder back to itself: the walk enters each directory once, so it adds nothing.
  std::filesystem::create_directory_symlink(loop / "a", loop / "a/back");
  EXPECT_EQ(fingerprint(loop.path), without_link);
}

}  // namespace
}  // namespace molvek::store
