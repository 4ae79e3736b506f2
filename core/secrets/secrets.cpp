#include "core/secrets/secrets.hpp"

#include <string>

namespace molvek::secrets {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (haystack.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at `pos`; returns its length, or 0 when malformed.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return 0;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

// Length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t white_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    char32_t c = 0;
    if (decode_at(s, end - len, c) == len) return is_white_space(c) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t len = white_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

bool is_sensitive_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return contains_any(lower, {"authorization", "cookie", "token", "secret", "password", "passwd", "api-key",
                              "apikey", "api_key", "x-api-key", "private", "credential", "session"});
}

bool is_sensitive_header(std::string_view name) {
  const std::string lower = ascii_lower(trim_white(name));
  return equals_any(lower, {"cookie", "apikey", "api-key", "x-api-key", "authorization", "proxy-authorization"}) ||
         contains_any(lower, {"token", "secret", "password", "api-key", "apikey", "api_key", "session"});
}

bool is_literal_secret(std::string_view value) {
  std::string rest;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t open = value.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = value.find("}}", open + 2);
    if (close == std::string_view::npos) break;  // an unclosed "{{" stays with everything after it
    rest.append(value.substr(pos, open - pos));
    pos = close + 2;
  }
  rest.append(value.substr(pos));
  const std::string word = ascii_lower(trim_white(rest));
  if (word.empty()) return false;
  return !equals_any(word, {"bearer", "basic", "token", "digest", "apikey"});
}

}  // namespace molvek::secrets
