#pragma once
// Text helpers. The ASCII ones are for protocol names (header names, schemes, media types),
// where Unicode case rules must not apply; trim_unicode is for what people type. The escapes are
// the ones several modules write: HTML pages and reports, and Rust-style quoted strings.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace molvek::util {

/// Equal when ASCII letters are compared without case; other bytes must match exactly.
inline bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

/// The ASCII letter lowered; any other byte unchanged.
constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// ASCII letters lowered; other bytes unchanged.
inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

/// The ASCII letter raised; any other byte unchanged.
constexpr char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// ASCII letters raised; other bytes unchanged (HTTP methods as people type them).
inline std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

/// The value of an ASCII hex digit of either case; -1 for any other byte.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// True when `c` is ASCII white space: space, tab, line feed, vertical tab, form feed, return.
constexpr bool is_space_ascii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Replaces `out` with `text`. A string without room for it is made anew and moved in: growing
/// one in place costs a quarter more than making it, and the readers fill empty records by the
/// thousand.
/// A text that fits is copied in by append, a third of assign's steps; assign stays for a
/// piece of `out` itself, which clearing first would spoil.
inline void assign_text(std::string& out, std::string_view text) {
  if (text.size() > out.capacity()) {
    out = std::string(text);
  } else if (std::less_equal<const char*>()(out.data(), text.data()) &&
             std::less_equal<const char*>()(text.data(), out.data() + out.size())) {
    out.assign(text);
  } else {
    out.clear();
    out.append(text);
  }
}

/// `s` without ASCII white space at either end.
inline std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_space_ascii(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space_ascii(s.back())) s.remove_suffix(1);
  return s;
}

/// True for the code points with Unicode's White_Space property.
constexpr bool is_space_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// `s` without Unicode white space (UTF-8) at either end; ill-formed bytes are not space. Pure.
std::string_view trim_unicode(std::string_view s);
/// `s` without Unicode white space at its start. Pure.
std::string_view trim_start_unicode(std::string_view s);

/// Whether the HTML escapes turn the apostrophe into an entity too. `kept` is for pages whose
/// every attribute is double-quoted and whose bytes are fixed (the load report's).
enum class Apostrophe { escaped, kept };

/// Appends `text` with the characters markup gives meaning to (& < > " and, unless kept, ') as
/// entities, so it reads as text in HTML and XML content and in quoted attribute values. Pure.
void append_html_escaped(std::string& out, std::string_view text, Apostrophe apostrophe = Apostrophe::escaped);
/// `text` escaped as `append_html_escaped` does. Pure.
std::string escape_html(std::string_view text, Apostrophe apostrophe = Apostrophe::escaped);

/// `text` in double quotes with Rust's escapes: \" \\ \n \r \t \0, the other ASCII control
/// characters and DEL as \u{hex}, every other byte as it is. A Rust string literal, and the form
/// in which the readers' error messages quote a string. Pure.
std::string rust_quoted(std::string_view text);

/// The parts in order with `sep` between each two (none before the first). Pure.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace molvek::util
