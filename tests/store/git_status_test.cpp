#include "core/store/git_status.hpp"
#include "core/store/write.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/store/folder_util.hpp"
#include "tests/support/scoped_env.hpp"

namespace molvek::store {
namespace {

using molvek::test::TempDir;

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
    testing::run("cd '" + in.path + "' && git -c user.name=t -c user.email=t@t -c init.defaultBranch=main " +
                     args + " >/dev/null 2>&1",
                 &rc);
    ASSERT_EQ(rc, 0) << args;
  }
  TempDir repo, remote;
};

TEST_F(RealGit, EachStateTheSidebarShows) {
  EXPECT_FALSE(git_status(repo.path)) << "outside a repository";
  EXPECT_FALSE(git_status((repo / "missing").string()));

  git("init -q", repo);
  auto s = git_status(repo.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "main");  // "No commits yet on main"
  EXPECT_EQ(s->changed, 0u);

  repo.write("collection.toml", "id = \"c\"\n");
  repo.write("api/folder.toml", "");
  s = git_status(repo.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->changed, 2u) << "untracked files counted one by one";

  git("add -A && git -c user.name=t -c user.email=t@t commit -qm one", repo);
  s = git_status(repo.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->changed, 0u);

  git("init -q --bare", remote);
  git("remote add origin '" + remote.path + "' && git push -q -u origin main", repo);
  repo.write("collection.toml", "id = \"d\"\n");
  git("commit -qam two", repo);
  s = git_status(repo.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "main");
  EXPECT_EQ(s->ahead, 1u);
  EXPECT_EQ(s->behind, 0u);

  git("push -q && git reset -q --hard HEAD~1", repo);
  s = git_status(repo.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ahead, 0u);
  EXPECT_EQ(s->behind, 1u);

  git("checkout -q --detach", repo);
  s = git_status(repo.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "detached");
  EXPECT_FALSE(std::filesystem::exists(repo / ".git/index.lock"));
}

// Every configuration key that names a program, set by the repository to a command that leaves a
// marker file. The working tree has a modified tracked file (git re-hashes it through the clean
// filter) and attributes naming the drivers, so a git that honoured any of them would run it.
TEST_F(RealGit, RepositoryConfigRunsNoProgram) {
  git("init -q", repo);
  repo.write("a.toml", "one\n");
  git("add a.toml && git -c user.name=t -c user.email=t@t commit -qm one", repo);
  repo.write(".gitattributes", "* filter=evil diff=evil merge=evil\n");
  // Same size, another time: git must hash the file again (through the clean filter) to tell.
  repo.write("a.toml", "two\n");
  std::filesystem::last_write_time(repo / "a.toml",
                                   std::filesystem::last_write_time(repo / "a.toml") + std::chrono::seconds(10));
  const char* keys[] = {
      "filter.evil.clean", "filter.evil.smudge", "filter.evil.process", "core.fsmonitor", "core.pager",
      "core.editor", "core.sshCommand", "core.gitProxy", "core.askPass", "core.alternateRefsCommand",
      "pager.status", "pager.check-ignore", "pager.config", "alias.status", "diff.external",
      "diff.evil.command", "diff.evil.textconv", "difftool.evil.cmd", "mergetool.evil.cmd", "merge.evil.driver",
      "sequence.editor", "credential.helper", "gpg.program", "gpg.ssh.program", "web.browser",
      "browser.evil.cmd", "man.evil.cmd", "remote.origin.uploadpack", "remote.origin.receivepack",
      "remote.origin.vcs", "uploadpack.packObjectsHook", "sendemail.sendmailCmd", "submodule.evil.update",
      "hook.evil.command"};
  std::vector<std::filesystem::path> markers;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    markers.push_back(repo / ("ran-" + std::to_string(i)));
    git(std::string("config '") + keys[i] + "' 'touch " + markers.back().string() + "; cat'", repo);
  }
  git("config filter.evil.required true", repo);
  std::filesystem::create_directories(repo / ".git/hooks");
  for (const char* hook : {"post-index-change", "reference-transaction", "pre-commit"}) {
    repo.write(std::string(".git/hooks/") + hook, "#!/bin/sh\ntouch " + (repo / "hook-ran").string() + "\n");
    std::filesystem::permissions(repo / ".git/hooks" / hook, std::filesystem::perms::owner_all);
  }
  // The fixture is hostile: git as the user runs it starts the clean filter.
  // (fsmonitor off: the hostile fsmonitor would answer "nothing changed" and spare the hash.)
  testing::run("cd '" + repo.path + "' && git -c core.fsmonitor=false status --porcelain </dev/null >/dev/null 2>&1");
  ASSERT_TRUE(std::filesystem::exists(markers[2])) << "the fixture should run the filter process for a plain git";
  for (const auto& m : markers) std::filesystem::remove(m);

  auto s = git_status(repo.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->changed, 2u);  // a.toml and .gitattributes
  EXPECT_EQ(git_ignores(repo.path, ".env"), false);
  for (std::size_t i = 0; i < markers.size(); ++i) EXPECT_FALSE(std::filesystem::exists(markers[i])) << keys[i];
  EXPECT_FALSE(std::filesystem::exists(repo / "hook-ran"));
}

TEST(GitSafeSettings, EachProgramKeyGetsItsNeutralValue) {
  using namespace std::string_literals;
  struct Case {
    std::string listing;
    std::optional<std::vector<GitSetting>> extra;  // beyond the three fixed settings
  } cases[] = {
      {"user.name\nMe\0"s, std::vector<GitSetting>{}},
      {"filter.a=b c.clean\nx\0filter.a=b c.required\0"s,
       std::vector<GitSetting>{{"filter.a=b c.clean", ""}, {"filter.a=b c.required", "false"}}},
      {"core.fsmonitor\ntrue\0submodule.s.update\n!x\0pager.log\nless\0"s,
       std::vector<GitSetting>{{"core.fsmonitor", "false"}, {"submodule.s.update", "none"}, {"pager.log", "false"}}},
      {"credential.https://h.helper\nstore\0"s, std::vector<GitSetting>{{"credential.https://h.helper", ""}}},
      {"user.name\nMe"s, std::nullopt},  // cut short
      {"noname\0"s, std::nullopt},
      {"section.\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listing));
    auto got = safe_git_settings(c.listing);
    ASSERT_EQ(got.has_value(), c.extra.has_value());
    if (!got) continue;
    ASSERT_EQ(got->size(), 3 + c.extra->size());
    EXPECT_EQ((*got)[0], (GitSetting{"core.fsmonitor", "false"}));
    EXPECT_EQ((*got)[1], (GitSetting{"core.hooksPath", "/dev/null"}));
    EXPECT_EQ((*got)[2], (GitSetting{"core.pager", ""}));
    EXPECT_EQ(std::vector<GitSetting>(got->begin() + 3, got->end()), *c.extra);
  }
}

TEST_F(RealGit, ConfigThatCannotBeReadGivesNoStatus) {
  git("init -q", repo);
  // Malformed: git refuses the configuration, so there is nothing to vet and no chip.
  repo.write(".git/config", "[core\n\tfsmonitor = touch " + (repo / "ran").string() + "\n");
  EXPECT_FALSE(git_status(repo.path));
  EXPECT_FALSE(std::filesystem::exists(repo / "ran"));
  // A FIFO in place of the configuration: the read would block forever; the time limit ends it.
  std::filesystem::remove(repo / ".git/config");
  ASSERT_EQ(::mkfifo((repo / ".git/config").c_str(), 0600), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(git_status(repo.path, std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// A git that never ends (and starts a child of its own) is killed with its child at the limit.
TEST(GitTimeLimit, KillsTheWholeGroup) {
  TempDir bin, work;
  const auto pid_file = work / "child.pid";
  bin.write("git", "#!/bin/sh\nsleep 60 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path + ":" + old_path).c_str(), 1);
  auto s = git_status(work.path, std::chrono::milliseconds(300));
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(s);
  const pid_t child = std::stoi(work.read("child.pid"));
  // The child git started ends too (its exit is awaited through a pidfd, never slept for).
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1) << "the sleeping child outlived the limit";
    ::close(pidfd);
  } else {
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(GitIgnore, ANewFoldersRulesSkipASavesTemporarySibling) {
  // `git add -A` beside a save lists its temporary sibling and fails once it is gone: git never
  // sees one under the rules a new collection folder gets.
  TempDir repo;
  testing::run("git init -q '" + repo.path + "'");
  std::filesystem::create_directories(repo / "shop");
  ASSERT_TRUE(ensure_gitignore(repo / "shop"));
  EXPECT_EQ(git_ignores((repo / "shop").string(), "orders.4242-1.tmp~"), true);
  EXPECT_EQ(git_ignores((repo / "shop").string(), ".env"), true);
  EXPECT_EQ(git_ignores((repo / "shop").string(), "orders.toml"), false);
}

TEST(GitStatusHome, TildeIsExpanded) {
  TempDir home;
  std::filesystem::create_directories(home / "proj");
  testing::run("git init -q '" + (home / "proj").string() + "'");
  std::optional<GitStatus> s;
  {
    molvek::test::ScopedEnv home_env("HOME", home.path);
    s = git_status("~/proj");
  }
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, git_status((home / "proj").string())->branch);
}

}  // namespace
}  // namespace molvek::store
