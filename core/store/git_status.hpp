#pragma once
// The git state of a collection folder, read from `git status --porcelain=v1 --branch`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

/// Runs git on the folder (after "~/" expansion) and parses its status; nothing when git is missing,
/// fails or the folder is in no repository. Blocks until git ends: call it from a blocking pool.
/// git gets an argv (no shell), standard input from /dev/null, `-c core.fsmonitor=false` and
/// GIT_OPTIONAL_LOCKS=0, so a repository's configuration cannot start commands and status never
/// takes the index lock from a git that the user runs at the same time.
std::optional<GitStatus> git_status(std::string_view path);

}  // namespace molvek::store
