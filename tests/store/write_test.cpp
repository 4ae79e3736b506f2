/*
 * Exercises saving on real files in temporary directories, then the upkeep of .gitignore. The save
 * tests read the outcome back from disk: bytes, inode, permission bits and error text. For
 * .gitignore, a table checks the pure text function, which takes the current text or null and
 * returns new text or nothing; a last test runs the function that works on a directory.
 */
#include "core/store/write.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace molvek::store {
namespace {

using molvek::test::TempDir;

TEST(WriteIfChanged, WritesOnlyWhenTheBytesDiffer) {
  TempDir dir;
  const auto file = dir / "login.toml";
  // The result answers two questions: the outer test says whether the call succeeded, the inner
  // bool whether the file was written.
  auto first = write_if_changed(file, "a\n");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);
  struct stat before {};
  ::stat(file.c_str(), &before);
  auto again = write_if_changed(file, "a\n");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
  EXPECT_TRUE(*write_if_changed(file, "b\n"));
  EXPECT_EQ(dir.read("login.toml"), "b\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "login.tmp~"));
}

TEST(WriteIfChanged, SecretsFileIsPrivate) {
  TempDir dir;
  ASSERT_TRUE(write_if_changed(dir / ".env", "A=1\n", FileKind::secret));
  struct stat st {};
  ::stat((dir / ".env").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod((dir / ".env").c_str(), 0644);
  // The text differs from the first save, so the file is written again; a save that carried over
  // the existing mode would leave 0644.
  ASSERT_TRUE(write_if_changed(dir / ".env", "A=2\n", FileKind::secret));
  ::stat((dir / ".env").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteIfChanged, RenameOverADirectoryNamesTheTarget) {
  TempDir dir;
  // A directory already has the target's name, so a file cannot be renamed onto it and the save
  // must fail.
  std::filesystem::create_directories(dir / "login.toml/inner");
  auto r = write_if_changed(dir / "login.toml", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Errc::io);
  // A match at position 0 means the message opens with the target's path, not a temporary one.
  EXPECT_EQ(r.error().message.rfind((dir / "login.toml").string() + ": ", 0), 0u) << r.error().message;
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos);
}

TEST(Gitignore, ListsEnvExactlyOnce) {
  struct Case {
    const char* what;
    // Nothing means no file, which differs from an empty one: only a missing file also gets the
    // *.tmp~ line.
    std::optional<std::string> existing;
    std::optional<std::string> result;  // nothing: unchanged
  } cases[] = {
      {"absent", std::nullopt, "# Secrets stay on your machine.\n.env\n# A save's temporary files, there only while it writes.\n*.tmp~\n"},
      {"no final line feed", "node_modules", "node_modules\n# Secrets stay on your machine (added by Molvek).\n.env\n"},
      {"spaces around", "  .env  \n", std::nullopt},
      {"rooted", "/.env", std::nullopt},
      {"crlf", "a\r\n.env\r\n", std::nullopt},
      {"each accepted form", "*.env", std::nullopt},
      {"env star", ".env*", std::nullopt},
      {"any depth", "**/.env", std::nullopt},
      {"only a look-alike", ".env.local\n", ".env.local\n# Secrets stay on your machine (added by Molvek).\n.env\n"},
      {"negated", "!.env\n", "!.env\n# Secrets stay on your machine (added by Molvek).\n.env\n"},
      {"with a comment", ".env # mine\n", ".env # mine\n# Secrets stay on your machine (added by Molvek).\n.env\n"},
      {"directory form", "/.env/\n", "/.env/\n# Secrets stay on your machine (added by Molvek).\n.env\n"},
      {"empty file", "", "# Secrets stay on your machine (added by Molvek).\n.env\n"},
      // The last line that matches decides, as in git.
      {"listed then negated", ".env\n!.env\n", ".env\n!.env\n# Secrets stay on your machine (added by Molvek).\n.env\n"},
      {"negated then listed", "!.env\n.env\n", std::nullopt},
      {"everything ignored", "*\n", std::nullopt},
      {"everything, then an exception", "*\n!.env\n", "*\n!.env\n# Secrets stay on your machine (added by Molvek).\n.env\n"},
      {"an exception for another file", ".env\n!.env.example\n", std::nullopt},
      {"a path below the top", "sub/.env\n", "sub/.env\n# Secrets stay on your machine (added by Molvek).\n.env\n"},
  };
  // In an existing file .env is appended last, so it outranks earlier lines: after ".env" and
  // "!.env" the negation decides, and the added line lists it again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gitignore_text(c.existing ? &*c.existing : nullptr), c.result);
  }
}

TEST(Gitignore, UnreadableTextIsKept) {
  TempDir dir;
  // The byte 0xFF never occurs in valid UTF-8; the call succeeds but adds no .env line.
  dir.write(".gitignore", "bin\xff\n");
  ASSERT_TRUE(ensure_gitignore(dir.path));
  EXPECT_EQ(dir.read(".gitignore"), "bin\xff\n");
  TempDir fresh;
  ASSERT_TRUE(ensure_gitignore(fresh.path));
  EXPECT_EQ(fresh.read(".gitignore"), "# Secrets stay on your machine.\n.env\n# A save's temporary files, there only while it writes.\n*.tmp~\n");
}

}  // namespace
}  // namespace molvek::store
