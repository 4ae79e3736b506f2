#pragma once
// UTF-8 checks and lossy conversion: the one place that knows the encoding's rules
// (no overlong forms, no surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <string>
#include <string_view>

namespace molvek::util {

/// The Unicode replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

/// Length of the well-formed UTF-8 sequence at `s[pos]` (1 to 4), storing its code point in
/// `out`; 0 when the bytes there are not one. Pure.
std::size_t decode_utf8_at(std::string_view s, std::size_t pos, char32_t& out);

/// One step of a walk with lossy_utf8's rules: the length of the well-formed sequence at
/// `s[pos]` (`whole` true), or of the maximal ill-formed subpart there (`whole` false, at least 1,
/// to be shown as one U+FFFD). `pos` must be inside `s`. Pure.
std::size_t utf8_step(std::string_view s, std::size_t pos, bool& whole);

/// Appends the code point `cp` (at most U+10FFFF, no surrogate) as UTF-8. Pure.
void append_utf8(std::string& out, char32_t cp);

/// True when every byte belongs to a well-formed UTF-8 sequence; pure, fast on ASCII.
bool is_utf8(std::string_view bytes);

/// The text with every ill-formed part replaced by U+FFFD, one per maximal ill-formed
/// subpart (as browsers decode); a copy of `bytes` when they are valid. Pure.
std::string lossy_utf8(std::string_view bytes);

/// Length of the longest prefix of at most `limit` bytes that does not cut a sequence. Pure.
std::size_t utf8_prefix_length(std::string_view s, std::size_t limit);

}  // namespace molvek::util
