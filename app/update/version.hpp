#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional -pre-release and +build) and their precedence,
// which decides whether the feed's release is newer than the running copy.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molvek_lib::update {

struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty: a release
};

/// Reads "1.2.3", "1.2.3-rc.1+build.5" (a leading "v" is allowed); none for anything else:
/// missing parts, leading zeros, empty identifiers, characters outside [0-9A-Za-z-]. Pure.
std::optional<Semver> parse_semver(std::string_view text);

/// Precedence as semver.org orders it; build metadata does not count. Pure.
std::strong_ordering compare(const Semver& a, const Semver& b);

}  // namespace molvek_lib::update
