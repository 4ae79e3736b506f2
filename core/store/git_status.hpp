#pragma once
// The git state of a collection folder, read from `git status --porcelain=v1 --branch`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace molvek::store {

struct GitStatus {
  std::string branch;  // "detached" when git reports no branch
  std::uint32_t changed = 0;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

/// {branch, changed, ahead, behind}, in that order.
nlohmann::ordered_json to_json(const GitStatus& status);

/// Reads git's porcelain output; nothing when its first line is not a "## " branch line. Pure.
std::optional<GitStatus> parse_git_status(std::string_view porcelain);

/// The number after WORD ("ahead " or "behind ") in a tracking part "ahead 2, behind 1"; 0 when none reads.
std::uint32_t count_after(std::string_view tracking, std::string_view word);

/// One configuration setting handed to git through GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n, which
/// carry the key and the value apart (no quoting of subsection names that hold '=' or spaces).
using GitSetting = std::pair<std::string, std::string>;

/// The settings that switch off every configuration key naming a program to run, given the output
/// of `git config --list -z` for the folder: the fixed ones (core.fsmonitor=false,
/// core.hooksPath=/dev/null, core.pager="") and one neutral value for each program-naming key the
/// configuration holds (filter drivers, diff and merge drivers, editors, helpers, ssh, aliases...).
/// Nothing when the listing cannot be read entry by entry: such a configuration is never trusted.
/// Pure.
std::optional<std::vector<GitSetting>> safe_git_settings(std::string_view config_list);

/// How long one git run may take before it is killed with everything it started.
inline constexpr std::chrono::milliseconds kGitTimeLimit{10000};

/// What a finished git run gave: its exit status and standard output (bounded to 16 MiB).
struct GitOutput {
  int exitCode = -1;
  std::string out;
};

/// Runs `git -C DIR ARGS...` after reading the folder's configuration and switching off each key
/// that names a program (`safe_git_settings`), with `--no-pager`, GIT_OPTIONAL_LOCKS=0, no terminal
/// prompt, standard input from /dev/null, in its own process group that is killed at LIMIT.
/// Nothing when git cannot start, the configuration cannot be made safe, git ends by a signal, or
/// the limit passes. Blocks: call it from a blocking pool.
std::optional<GitOutput> run_safe_git(const std::string& dir, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit = kGitTimeLimit);

/// Runs `git status` on the folder (after "~/" expansion) through `run_safe_git` and parses it;
/// nothing when git is missing, fails, runs out of time or the folder is in no repository.
/// Submodules are not entered (their configuration is not ours to vet). Blocks.
std::optional<GitStatus> git_status(std::string_view path, std::chrono::milliseconds limit = kGitTimeLimit);

/// Whether git ignores FILE (relative to DIR) in the repository holding DIR: true or false from
/// `git check-ignore`, nothing when DIR is in no repository or git fails. Blocks.
std::optional<bool> git_ignores(const std::string& dir, const std::string& file,
                                std::chrono::milliseconds limit = kGitTimeLimit);

}  // namespace molvek::store
