/*
 * Encodes query rows and inserts them into a URL. Each key and value is encoded on its own before
 * the separators are added, so the "&" and "=" that join them are the only raw ones the rows
 * contribute. The URL's own text is copied unchanged.
 */
#include "core/resolve/query.hpp"

namespace molvek::resolve {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string encode_query_part(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    // Both hex digits must lie inside the text: "%41" stays, while "%4" at the end becomes "%254"
    // and "%zz" becomes "%25zz".
    bool escape_start = b == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
    // A "+" written in a row is a plus: raw, a server that reads the query as a form sees a space.
    bool encode = b == '&' || b == '#' || b == '=' || b == '+' || b <= 0x20 || b == 0x7F || (b == '%' && !escape_start);
    if (encode) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string append_query_pairs(std::string_view url, const Pairs& pairs) {
  if (pairs.empty()) return std::string(url);
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query += '&';
    query += encode_query_part(key);
    if (!value.empty()) {
      query += '=';
      query += encode_query_part(value);
    }
  }
  // Without a "#", `hash` is npos and `before` is the whole URL. Adding k=v to "/a?x=1#f" gives
  // "/a?x=1&k=v#f".
  size_t hash = url.find('#');
  std::string_view before = url.substr(0, hash);
  std::string out(before);
  out += before.find('?') == std::string_view::npos ? '?' : '&';
  out += query;
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

}  // namespace molvek::resolve
