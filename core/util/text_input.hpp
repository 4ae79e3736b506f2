#pragma once
// Text as it comes from a file or a paste: one leading byte-order mark, lines with CRLF
// endings, trailing white space, and cuts that must not split a character.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace molvek::util {

/// The UTF-8 byte-order mark some editors write at the start of a text file.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
/// `text` without one leading byte-order mark; every reader of text from a file or a paste
/// calls it once, before it looks at the text. Pure.
inline std::string_view drop_bom(std::string_view text) {
  return text.starts_with(kUtf8Bom) ? text.substr(kUtf8Bom.size()) : text;
}
/// The same for a text held as a string, in place.
inline void erase_bom(std::string& text) {
  if (std::string_view(text).starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
}

/// The lines of `text` split at "\n", each without the "\r" of its CRLF ending; what follows the
/// last "\n" is one more line unless it is empty. Views into `text`. Pure.
std::vector<std::string_view> split_lines(std::string_view text);
/// The first of split_lines(text), or the empty text. Pure.
std::string_view first_line(std::string_view text);

/// `s` without Unicode white space at its end (trim_unicode's other half). Pure.
std::string_view trim_end_unicode(std::string_view s);

/// The first position at or after `pos` that is no continuation byte (`s.size()` at the end):
/// where a cut at `pos` may move forward to. Pure.
std::size_t utf8_boundary_after(std::string_view s, std::size_t pos);

/// Length in bytes of the first `chars` characters of `s`, stepped as lossy_utf8 shows them
/// (an ill-formed part counts as one). Pure.
std::size_t utf8_chars_length(std::string_view s, std::size_t chars);

}  // namespace molvek::util
