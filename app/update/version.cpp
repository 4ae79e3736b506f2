/*
 * Parses semantic versions and orders them. parse_semver cuts the text from its end, first the
 * build part, then the pre-release, and reads what is left as three numbers; compare then works on
 * those numbers and the pre-release identifiers. Anything malformed gives no version at all, not a
 * partial one.
 */
#include "app/update/version.hpp"

#include <charconv>

namespace molvek_lib::update {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" is a number, "01" is not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits beyond 64 bits, such as 18446744073709551616, end here as out of range.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers can refuse them. The parts
// are views into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<Semver> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Cut before the search for "-", which a build part may contain: "1.0.0+a-b" is no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Semver v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // Leading zeros are refused only in numeric identifiers: "01" fails, "0a" passes.
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    // The first differing pair decides: "rc.9" comes before "rc.10", because 9 has fewer digits.
    const bool an = is_digits(a.pre[i]), bn = is_digits(b.pre[i]);
    if (an && bn) {
      // Numeric identifiers compare as numbers; without leading zeros, length orders first.
      if (auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier comes before one with letters: "1.0.0-1" before "1.0.0-rc".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (auto c = a.pre[i].compare(b.pre[i]) <=> 0; c != 0) return c;
  }
  // All shared identifiers are equal, so the shorter list comes first: "rc" before "rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace molvek_lib::update
