// The escapes of text.hpp.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/util/text.hpp"
#include "core/util/text_input.hpp"

namespace molvek::util {

void append_html_escaped(std::string& out, std::string_view text, Apostrophe apostrophe) {
  // Runs without a special character go in as one piece: most text has none.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'':
        if (apostrophe == Apostrophe::kept) continue;
        entity = "&#39;";
        break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out.append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string escape_html(std::string_view text, Apostrophe apostrophe) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  append_html_escaped(out, text, apostrophe);
  return out;
}

std::string rust_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// The line feeds of `text`, eight bytes at a time: the exact count the line list is reserved
// with, without a pass of byte compares as long as the text.
std::size_t count_line_feeds(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  std::size_t n = 0, i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t x = w ^ (kOnes * '\n');  // a line feed becomes a zero byte
    // The high bit of each byte that is not zero, exactly (no carry crosses bytes), moved to
    // the byte's low bit; the multiply sums the eight bytes into the top one.
    const std::uint64_t nonzero = ((((x & kLow7) + kLow7) | x) & ~kLow7) >> 7;
    n += 8 - static_cast<std::size_t>((nonzero * kOnes) >> 56);
  }
  for (; i < text.size(); ++i) n += text[i] == '\n';
  return n;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(count_line_feeds(text) + 1);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  std::size_t size = parts.empty() ? 0 : sep.size() * (parts.size() - 1);
  for (const auto& p : parts) size += p.size();
  out.reserve(size);  // one allocation: the parts may be a call's arguments of hundreds of MB
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace molvek::util
