/*
 * Walks, checks, cuts and builds UTF-8 text, and trims Unicode white space from it. The table in
 * lead_of feeds utf8_step, the one walker that judges a sequence; decoding, validation, lossy
 * conversion and character counting go through it, so they agree on what is well formed. The cut
 * helpers look at continuation bits alone. The functions share no state.
 */
#include "core/util/utf8.hpp"
#include "core/util/text_input.hpp"

#include <cstdint>
#include <cstring>

namespace molvek::util {
namespace {

// The well-formed byte sequences of RFC 3629, by lead byte: how long the sequence is and
// which range its second byte must lie in (the rest are 80..BF). The narrowed second-byte
// ranges are what rule out overlong forms, surrogates and code points above U+10FFFF.
struct Lead {
  // Bytes in the whole sequence; 0 marks a byte that can start none (80..C1 and F5..FF).
  std::uint8_t length;
  std::uint8_t lo;
  std::uint8_t hi;
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  // E0 80 to E0 9F would spell code points below U+0800, which fit in two bytes.
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  // F4 8F BF BF is U+10FFFF, so a second byte of 90 or more would go past the end of Unicode.
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::size_t utf8_step(std::string_view s, std::size_t pos, bool& whole) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  const Lead lead = lead_of(b(0));
  whole = false;
  if (lead.length == 0) return 1;
  std::size_t k = 1;
  for (; k < lead.length; ++k) {
    // The text ends inside the sequence: the bytes that matched so far are one ill-formed part.
    if (pos + k >= s.size()) return k;
    const unsigned char lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
    // The byte that does not fit is left out of the length, as it may start the next sequence: E2
    // 82 41 gives 2, and the next step reads 41 as "A".
    if (b(k) < lo || b(k) > hi) return k;
  }
  whole = true;
  return k;
}

namespace {

// Bytes at the start of `s` from `pos` that are ASCII, eight at a time.
std::size_t ascii_run(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  // A set high bit in the word ends this loop; the byte loop below then finds which byte has it,
  // or finishes a tail under eight bytes.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - pos;
}

}  // namespace

std::size_t decode_utf8_at(std::string_view s, std::size_t pos, char32_t& out) {
  if (pos >= s.size()) return 0;
  bool whole = false;
  const std::size_t n = utf8_step(s, pos, whole);
  if (!whole) return 0;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // The lead byte's length marker is masked off, then each further byte adds six bits: E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  out = c;
  return n;
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    i += ascii_run(bytes, i);
    // utf8_step reads the byte at its position, so it must not be called at the end.
    if (i == bytes.size()) break;
    bool whole = false;
    const std::size_t n = utf8_step(bytes, i, whole);
    if (!whole) return false;
    i += n;
  }
  return true;
}

// Each ill-formed part grows or shrinks to the three bytes of U+FFFD: 41 FF 42 becomes five bytes.
std::string lossy_utf8(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    bool whole = false;
    const std::size_t n = utf8_step(bytes, i, whole);
    if (whole)
      out.append(bytes.data() + i, n);
    else
      out += kReplacementChar;
    i += n;
  }
  return out;
}

std::size_t utf8_prefix_length(std::string_view s, std::size_t limit) {
  // Past this line s[limit] exists, and the loop below may read it.
  if (s.size() <= limit) return s.size();
  std::size_t n = limit;
  // Back up over at most three continuation bytes: the start of the sequence they belong to.
  while (n > 0 && limit - n < 3 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // For 61 E2 82 AC and a limit of 3 the walk goes from AC back to E2 and gives 1. Where no start
  // turns up, the bytes are stray and the cut stays at the limit.
  return (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80 ? limit : n;
}

std::size_t utf8_boundary_after(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos < s.size() ? pos : s.size();
}

// Asking for more characters than there are gives the whole size.
std::size_t utf8_chars_length(std::string_view s, std::size_t chars) {
  std::size_t bytes = 0;
  bool whole = false;
  for (; bytes < s.size() && chars > 0; --chars) bytes += utf8_step(s, bytes, whole);
  return bytes;
}

}  // namespace molvek::util

// Beside the decoder it needs; declared in text.hpp.
#include "core/util/text.hpp"

namespace molvek::util {

std::string_view trim_start_unicode(std::string_view s) {
  std::size_t begin = 0;
  for (char32_t c = 0; begin < s.size();) {
    // ASCII, nearly every byte people type, needs no decoding.
    if (const auto b = static_cast<unsigned char>(s[begin]); b < 0x80) {
      if (!is_space_unicode(b)) break;
      ++begin;
      continue;
    }
    const std::size_t n = decode_utf8_at(s, begin, c);
    // The length is tested first: on a failed decode `c` still holds an earlier value.
    if (n == 0 || !is_space_unicode(c)) break;
    begin += n;
  }
  return s.substr(begin);
}

std::string_view trim_end_unicode(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    if (const auto b = static_cast<unsigned char>(s[end - 1]); b < 0x80) {
      if (!is_space_unicode(b)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    // The sequence must reach exactly to `end`. In C2 A0 A0 the walk back finds C2 three bytes
    // away, but it decodes to two, so the last byte is stray and trimming stops.
    if (decode_utf8_at(s, start, c) != end - start || !is_space_unicode(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) { return trim_end_unicode(trim_start_unicode(s)); }

// The limits pick the shortest form, the one lead_of accepts.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace molvek::util
