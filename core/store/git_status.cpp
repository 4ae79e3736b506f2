/*
 * Runs git as a child process under a time limit and reads the branch, the change count and
 * whether a file is ignored from its answers. run_safe_git makes two runs: the first lists the
 * configuration, from which safe_git_settings derives overrides for keys that name programs, and
 * the second runs the wanted command with those overrides. run_capture passes them through the
 * environment, where git ranks them above its configuration files. A failure at any step comes
 * back as an empty optional, not as an error text.
 */
#include "core/store/git_status.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/store/error.hpp"
#include "core/store/layout.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

extern char** environ;

namespace molvek::store {
namespace {

// 16 * 2^20 = 16,777,216 bytes. The size is tested before each read, so the buffer can pass this
// by one read of at most 8192 bytes before the run is given up.
constexpr std::size_t kMaxGitOutput = 16u << 20;

// Settings present in every run, whatever the configuration says.
const std::vector<GitSetting>& fixed_settings() {
  // The listing run gets these as well, at a time when nothing of the configuration has been read
  // yet.
  static const std::vector<GitSetting> fixed = {
      {"core.fsmonitor", "false"}, {"core.hooksPath", "/dev/null"}, {"core.pager", ""}};
  return fixed;
}

bool one_of(std::string_view x, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (x == n) return true;
  }
  return false;
}

// The value that makes a configuration key run nothing, or nothing when the key names no program.
// Section and variable names come lower-cased from `git config --list`; subsections as written.
std::optional<std::string> neutral_value(std::string_view section, bool has_sub, std::string_view name) {
  // An empty result means the key is left alone, not that it is set empty. For "filter.x.clean"
  // the section is filter, a subsection is present and the name is clean, so the override is an
  // empty command.
  if (section == "filter" && has_sub) {
    if (one_of(name, {"clean", "smudge", "process"})) return "";
    // With the commands emptied, a filter still marked as required would make git fail on its
    // files.
    if (name == "required") return "false";
    return std::nullopt;
  }
  if (section == "core" && !has_sub) {
    if (name == "fsmonitor") return "false";
    if (name == "hookspath") return "/dev/null";
    if (one_of(name, {"pager", "editor", "sshcommand", "gitproxy", "askpass", "alternaterefscommand"})) return "";
    return std::nullopt;
  }
  if (section == "pager") return "false";
  if (section == "alias") return "";
  if (section == "diff") {
    if (!has_sub && name == "external") return "";
    if (has_sub && one_of(name, {"command", "textconv"})) return "";
    return std::nullopt;
  }
  if (one_of(section, {"difftool", "mergetool", "browser", "man"}) && one_of(name, {"cmd", "path"})) return "";
  if (section == "merge" && has_sub && name == "driver") return "";
  if (section == "sequence" && name == "editor") return "";
  if (section == "credential" && name == "helper") return "";
  if (section == "gpg" && name == "program") return "";
  if (section == "web" && name == "browser") return "";
  if (section == "remote" && has_sub && one_of(name, {"uploadpack", "receivepack", "vcs"})) return "";
  if (section == "uploadpack" && name == "packobjectshook") return "";
  if (section == "sendemail" && one_of(name, {"sendmailcmd", "tocmd", "cccmd", "smtpserver"})) return "";
  if (section == "submodule" && has_sub && name == "update") return "none";
  if (section == "hook" && has_sub && name == "command") return "";
  return std::nullopt;
}

struct Child {
  int exitCode = -1;
  std::string out;
};

// Runs argv with stdin from /dev/null and stderr discarded, in a process group of its own that is
// killed when LIMIT passes or the output grows past its bound; nothing then, or when it could not
// start or ended by a signal.
std::optional<Child> run_capture(const std::vector<std::string>& args, const std::vector<GitSetting>& settings,
                                 std::chrono::milliseconds limit) {
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made onto descriptor
  // 1 does not carry the flag. The parent closes its write end after the spawn, or the read loop
  // would never see the end of the output.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what lets the kill below
  // address -pid.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The inherited environment without settings that would reach git past ours.
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view v = *e;
    // The GIT_CONFIG_ prefix takes out inherited counts and numbered pairs, which would otherwise
    // mix with the ones written below. The other names are dropped so that the folder given with
    // -C decides the repository.
    if (v.starts_with("GIT_CONFIG_") || v.starts_with("GIT_DIR=") || v.starts_with("GIT_WORK_TREE=") ||
        v.starts_with("GIT_INDEX_FILE=") || v.starts_with("GIT_OPTIONAL_LOCKS=") ||
        v.starts_with("GIT_TERMINAL_PROMPT=") || v.starts_with("GIT_EXTERNAL_DIFF="))
      continue;
    env_strings.emplace_back(v);
  }
  // Keeps git status from taking the index lock for a mere refresh, so it does not get in the way
  // of a git command run at the same time.
  env_strings.emplace_back("GIT_OPTIONAL_LOCKS=0");
  env_strings.emplace_back("GIT_TERMINAL_PROMPT=0");
  // Git reads the pairs numbered 0 to count - 1, so the count and the loop below must agree.
  env_strings.push_back("GIT_CONFIG_COUNT=" + std::to_string(settings.size()));
  for (std::size_t i = 0; i < settings.size(); ++i) {
    env_strings.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + settings[i].first);
    env_strings.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + settings[i].second);
  }
  // The pointers are taken only once env_strings is complete, because a growing vector moves its
  // strings and would leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // The spawn returns its error number directly and does not report through errno.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string captured;
  bool killed = false;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{out[0], POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    // No time left, a poll that ran out or failed, and too much output all end here, and what was
    // captured is dropped. An interrupted poll starts over with the remaining time worked out
    // anew, so signals do not stretch the limit.
    if (ready <= 0 || captured.size() > kMaxGitOutput) {
      killed = true;
      break;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      captured.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  // The whole group: a filter or helper that git started goes with it.
  if (killed) ::kill(-pid, SIGKILL);
  int status = 0;
  // The child is waited for even after a kill, so that no zombie process stays behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed || !WIFEXITED(status)) return std::nullopt;
  return Child{WEXITSTATUS(status), std::move(captured)};
}

std::vector<std::string> git_argv(const std::string& dir, const std::vector<std::string>& args) {
  // These options belong to git itself and have to stand before the subcommand in ARGS.
  std::vector<std::string> argv{"git", "--no-pager", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

nlohmann::ordered_json to_json(const GitStatus& s) {
  return {{"branch", s.branch}, {"changed", s.changed}, {"ahead", s.ahead}, {"behind", s.behind}};
}

// Looks through the pieces between ", " in turn. In "ahead 2, behind 1" the word "behind " skips
// the first piece and gives 1. A missing word or an unreadable number gives 0, so "gone" counts as
// 0 both ways.
std::uint32_t count_after(std::string_view tracking, std::string_view word) {
  while (true) {
    const std::size_t sep = tracking.find(", ");
    const std::string_view piece = tracking.substr(0, sep);
    if (piece.starts_with(word)) {
      if (auto n = util::parse_int<std::uint32_t>(util::trim_unicode(piece.substr(word.size())), util::Plus::allowed)) return *n;
    }
    if (sep == std::string_view::npos) return 0;
    tracking.remove_prefix(sep + 2);
  }
}

// "## main...origin/main [ahead 2, behind 1]" followed by two file lines gives branch main,
// changed 2, ahead 2 and behind 1. Without the "## " line the text is not taken as a status.
std::optional<GitStatus> parse_git_status(std::string_view porcelain) {
  // The lines and all views below point into this string, so it has to outlive them.
  const std::string text = util::lossy_utf8(porcelain);
  const std::vector<std::string_view> lines = util::split_lines(text);
  if (lines.empty() || !lines.front().starts_with("## ")) return std::nullopt;

  std::string_view head = lines.front().substr(3);
  std::string_view name = head, tracking;
  if (const std::size_t br = head.find(" ["); br != std::string_view::npos) {
    name = head.substr(0, br);
    tracking = head.substr(br + 2);
    while (tracking.ends_with(']')) tracking.remove_suffix(1);
  }
  // Git allows no ".." in a branch name, so the first "..." ends the local branch and starts its
  // upstream.
  if (const std::size_t dots = name.find("..."); dots != std::string_view::npos) name = name.substr(0, dots);
  while (name.starts_with("No commits yet on ")) name.remove_prefix(18);

  GitStatus s;
  s.branch = name == "HEAD (no branch)" ? "detached" : std::string(name);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!util::trim_unicode(lines[i]).empty()) ++s.changed;
  }
  s.ahead = count_after(tracking, "ahead ");
  s.behind = count_after(tracking, "behind ");
  return s;
}

std::optional<std::vector<GitSetting>> safe_git_settings(std::string_view list) {
  std::vector<GitSetting> settings = fixed_settings();
  while (!list.empty()) {
    const std::size_t end = list.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // cut short: not a listing to trust
    const std::string_view entry = list.substr(0, end);
    list.remove_prefix(end + 1);
    // With -z an entry is the key, a line feed and the value; a key without a value has no line
    // feed, and the whole entry is the key. The first and last dots bound the subsection, which
    // may hold dots itself: "remote.a.b.url" has the section remote and the name url.
    const std::string_view key = entry.substr(0, entry.find('\n'));
    const std::size_t first = key.find('.'), last = key.rfind('.');
    if (first == std::string_view::npos || first == 0 || last + 1 == key.size()) return std::nullopt;
    const std::string_view section = key.substr(0, first), name = key.substr(last + 1);
    // The key is passed on as listed, since the case of a subsection matters to git.
    if (auto value = neutral_value(section, first != last, name)) settings.emplace_back(std::string(key), *value);
  }
  return settings;
}

// Both runs share LIMIT: if the listing takes 300 ms of 1000, the command gets 700. If the listing
// fails, the command is not run at all. An exit code other than 0 from the command itself is
// handed to the caller, who knows what it means.
std::optional<GitOutput> run_safe_git(const std::string& dir, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto listed = run_capture(git_argv(dir, {"config", "--list", "-z"}), fixed_settings(), limit);
  if (!listed || listed->exitCode != 0) return std::nullopt;
  auto settings = safe_git_settings(listed->out);
  if (!settings) return std::nullopt;
  const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (left.count() <= 0) return std::nullopt;
  auto run = run_capture(git_argv(dir, args), *settings, left);
  if (!run) return std::nullopt;
  return GitOutput{run->exitCode, std::move(run->out)};
}

// The "." restricts the count to this folder, even when the repository is larger. With untracked
// files set to all, a new folder of three files counts as 3, not as 1.
std::optional<GitStatus> git_status(std::string_view path, std::chrono::milliseconds limit) {
  const std::string dir = expand_home(path).string();
  auto run = run_safe_git(
      dir, {"status", "--porcelain=v1", "--branch", "--untracked-files=all", "--ignore-submodules=all", "--", "."},
      limit);
  if (!run || run->exitCode != 0) return std::nullopt;
  return parse_git_status(run->out);
}

// check-ignore exits with 0 for an ignored file and 1 for one that is not; other codes are
// failures and give nothing. The "--" keeps a file name that begins with a dash from being read as
// an option.
std::optional<bool> git_ignores(const std::string& dir, const std::string& file, std::chrono::milliseconds limit) {
  auto run = run_safe_git(dir, {"check-ignore", "-q", "--", file}, limit);
  if (!run || (run->exitCode != 0 && run->exitCode != 1)) return std::nullopt;
  return run->exitCode == 0;
}

}  // namespace molvek::store
