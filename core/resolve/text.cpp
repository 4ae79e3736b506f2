/*
 * Trims Unicode white space from UTF-8 text, compares text without regard to ASCII case and
 * encodes Base64. `trim` decodes whole characters from both ends and returns a view into the
 * caller's text, which must therefore outlive the result. Invalid bytes count as non-space, so
 * trimming stops at them.
 */
#include "core/util/text.hpp"
#include "core/resolve/text.hpp"

#include <cstdint>

namespace molvek::resolve {

namespace {

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the character starting at `i`; gives its length, or 0 for an invalid sequence.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; a continuation byte or an impossible lead gives 0.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // Keeps the lead byte's payload bits; each later byte adds six more. C2 A0 gives 2, then 2 * 64
  // + 32 = 0xA0, the no-break space.
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  out = c;
  return len;
}

// Finds where the character that ends at `end` (exclusive) begins.
size_t char_start_before(std::string_view s, size_t end) {
  // Needs `end` above 0. Steps back over at most three continuation bytes, since a character has
  // no more than four bytes.
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_unicode_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = char_start_before(text, end);
    char32_t c = 0;
    // The decoded length must reach exactly to `end`; otherwise stray bytes after a space would be
    // cut off with it.
    if (start < begin || decode_at(text, start, c) != end - start || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool iequals(std::string_view a, std::string_view b) { return util::iequals_ascii(a, b); }

std::string base64_encode(std::string_view bytes, bool url_safe) {
  static constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = url_safe ? kUrl : kStd;
  std::string out;
  // Rounds up to whole groups of three: 4 bytes reserve 8 characters. Without fill the result may
  // be shorter.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended into the other bits.
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte makes two characters and two make three, with the missing bits zero. "a"
    // becomes "YQ==", or "YQ" in the URL-safe form.
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (!url_safe) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

}  // namespace molvek::resolve
