#include "core/store/git_status.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/secrets/secrets.hpp"
#include "core/store/error.hpp"
#include "core/store/layout.hpp"

extern char** environ;

namespace molvek::store {
namespace {

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Runs argv with stdin from /dev/null and stderr discarded; the captured stdout when it exits 0.
std::optional<std::string> run_capture(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = extra_env;
  for (char** e = environ; e && *e; ++e) {
    bool overridden = false;
    for (const auto& x : extra_env) {
      const std::string name = x.substr(0, x.find('=') + 1);
      if (std::strncmp(*e, name.c_str(), name.size()) == 0) overridden = true;
    }
    if (!overridden) env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string captured;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      captured.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return captured;
}

}  // namespace

nlohmann::ordered_json to_json(const GitStatus& s) {
  return {{"branch", s.branch}, {"changed", s.changed}, {"ahead", s.ahead}, {"behind", s.behind}};
}

std::uint32_t count_after(std::string_view tracking, std::string_view word) {
  while (true) {
    const std::size_t sep = tracking.find(", ");
    const std::string_view piece = tracking.substr(0, sep);
    if (piece.starts_with(word)) {
      if (auto n = read_u32(secrets::trim_white(piece.substr(word.size())))) return *n;
    }
    if (sep == std::string_view::npos) return 0;
    tracking.remove_prefix(sep + 2);
  }
}

std::optional<GitStatus> parse_git_status(std::string_view porcelain) {
  const std::string text = lossy_utf8(porcelain);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty() || !lines.front().starts_with("## ")) return std::nullopt;

  std::string_view head = lines.front().substr(3);
  std::string_view name = head, tracking;
  if (const std::size_t br = head.find(" ["); br != std::string_view::npos) {
    name = head.substr(0, br);
    tracking = head.substr(br + 2);
    while (tracking.ends_with(']')) tracking.remove_suffix(1);
  }
  if (const std::size_t dots = name.find("..."); dots != std::string_view::npos) name = name.substr(0, dots);
  while (name.starts_with("No commits yet on ")) name.remove_prefix(18);

  GitStatus s;
  s.branch = name == "HEAD (no branch)" ? "detached" : std::string(name);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!secrets::trim_white(lines[i]).empty()) ++s.changed;
  }
  s.ahead = count_after(tracking, "ahead ");
  s.behind = count_after(tracking, "behind ");
  return s;
}

std::optional<GitStatus> git_status(std::string_view path) {
  const std::string dir = expand_home(path).string();
  auto out = run_capture({"git", "-c", "core.fsmonitor=false", "-C", dir, "status", "--porcelain=v1", "--branch",
                          "--untracked-files=all", "--", "."},
                         {"GIT_OPTIONAL_LOCKS=0"});
  if (!out) return std::nullopt;
  return parse_git_status(*out);
}

}  // namespace molvek::store
