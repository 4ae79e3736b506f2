/*
 * Trims, compares and parses text for the transport rules, working on raw UTF-8 bytes. trim moves
 * inward from both ends with two helpers, one that recognises a white-space character starting at
 * a position and one that finds such a character ending there. The views returned by trim point
 * into the caller's text and must not outlive it.
 */
#include "core/util/text.hpp"
#include "core/transport/text.hpp"

#include <cstdint>
#include <limits>

namespace molvek::transport::text {
namespace {

// Length of the white-space character starting at s[i], 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
  // comparisons below would fail.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  // Guards the two reads that follow; the remaining candidates are all three bytes long.
  if (i + 2 >= s.size()) return 0;
  unsigned c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                 // U+1680
  // Continuation bytes start at 0x80, so c2 up to 0x8A means U+2000 to U+200A; the other three are
  // U+2028, U+2029 and U+202F.
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                 // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                 // U+3000
  return 0;
}

// Length of the white-space character that ends at s[end-1], 0 when there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
  // The length found must equal the distance to end. For E3 80 80, lengths 1 and 2 start on a
  // continuation byte and give 0; length 3 matches.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(s, end - len) == len) return len;
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t n = space_before(s, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) { return util::lower_ascii(s); }

bool iequals(std::string_view a, std::string_view b) { return util::iequals_ascii(a, b); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool parse_u64(std::string_view s, unsigned long long& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161, the digit 5 passes and gives the 64-bit maximum, while 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<unsigned long long>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace molvek::transport::text
