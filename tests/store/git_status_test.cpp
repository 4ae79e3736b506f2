#include "core/store/git_status.hpp"

#include <gtest/gtest.h>

#include "tests/store/temp_dir.hpp"

namespace molvek::store {
namespace {

using testing::TempDir;

TEST(GitStatusParse, BranchLinesAndCounts) {
  struct Case {
    const char* out;
    std::optional<GitStatus> status;
  } cases[] = {
      {"## main...origin/main [ahead 2, behind 1]\n", GitStatus{"main", 0, 2, 1}},
      {"## main\n M a.toml\n?? b.toml\n", GitStatus{"main", 2, 0, 0}},
      {"## feature...origin/feature [behind 3]\n", GitStatus{"feature", 0, 0, 3}},
      {"## No commits yet on main\n", GitStatus{"main", 0, 0, 0}},
      {"## HEAD (no branch)\n", GitStatus{"detached", 0, 0, 0}},
      {"## \n M x\n", GitStatus{"", 1, 0, 0}},
      {"## dev...up\n", GitStatus{"dev", 0, 0, 0}},
      {"## x...y [behind 4, ahead 5]\n", GitStatus{"x", 0, 5, 4}},
      {"## x...y [ahead zz]\n", GitStatus{"x", 0, 0, 0}},
      {"## x...y [ahead 4294967296]\n", GitStatus{"x", 0, 0, 0}},
      {"## x...y [ahead +7]\n", GitStatus{"x", 0, 7, 0}},
      {"## odd [name] [ahead 1]\n", GitStatus{"odd", 0, 0, 0}},
      {"## main\r\n M a\r\n   \n\n", GitStatus{"main", 1, 0, 0}},
      {"", std::nullopt},
      {"fatal: not a repo\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto s = parse_git_status(c.out);
    ASSERT_EQ(s.has_value(), c.status.has_value());
    if (!s) continue;
    EXPECT_EQ(s->branch, c.status->branch);
    EXPECT_EQ(s->changed, c.status->changed);
    EXPECT_EQ(s->ahead, c.status->ahead);
    EXPECT_EQ(s->behind, c.status->behind);
  }
}

TEST(GitStatusJson, MemberOrder) {
  EXPECT_EQ(to_json(GitStatus{"main", 1, 2, 3}).dump(), R"({"branch":"main","changed":1,"ahead":2,"behind":3})");
}

// Real git: a repository made with the command line, driven through each state.
class RealGit : public ::testing::Test {
 protected:
  void git(const std::string& args, const TempDir& in) {
    int rc = 0;
    testing::run("cd '" + in.path().string() + "' && git -c user.name=t -c user.email=t@t -c init.defaultBranch=main " +
                     args + " >/dev/null 2>&1",
                 &rc);
    ASSERT_EQ(rc, 0) << args;
  }
  TempDir repo, remote;
};

TEST_F(RealGit, EachStateTheSidebarShows) {
  EXPECT_FALSE(git_status(repo.path().string())) << "outside a repository";
  EXPECT_FALSE(git_status((repo / "missing").string()));

  git("init -q", repo);
  auto s = git_status(repo.path().string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "main");  // "No commits yet on main"
  EXPECT_EQ(s->changed, 0u);

  repo.write("collection.toml", "id = \"c\"\n");
  repo.write("api/folder.toml", "");
  s = git_status(repo.path().string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->changed, 2u) << "untracked files counted one by one";

  git("add -A && git -c user.name=t -c user.email=t@t commit -qm one", repo);
  s = git_status(repo.path().string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->changed, 0u);

  git("init -q --bare", remote);
  git("remote add origin '" + remote.path().string() + "' && git push -q -u origin main", repo);
  repo.write("collection.toml", "id = \"d\"\n");
  git("commit -qam two", repo);
  s = git_status(repo.path().string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "main");
  EXPECT_EQ(s->ahead, 1u);
  EXPECT_EQ(s->behind, 0u);

  git("push -q && git reset -q --hard HEAD~1", repo);
  s = git_status(repo.path().string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ahead, 0u);
  EXPECT_EQ(s->behind, 1u);

  git("checkout -q --detach", repo);
  s = git_status(repo.path().string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "detached");
  EXPECT_FALSE(std::filesystem::exists(repo / ".git/index.lock"));
}

TEST_F(RealGit, RepositoryConfigCannotRunCommands) {
  git("init -q", repo);
  repo.write("a.toml", "");
  const auto marker = repo / "fsmonitor-ran";
  git("config core.fsmonitor 'touch " + marker.string() + "; false'", repo);
  ASSERT_TRUE(git_status(repo.path().string()));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GitStatusHome, TildeIsExpanded) {
  TempDir home;
  std::filesystem::create_directories(home / "proj");
  testing::run("git init -q '" + (home / "proj").string() + "'");
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto s = git_status("~/proj");
  if (old) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, git_status((home / "proj").string())->branch);
}

}  // namespace
}  // namespace molvek::store
