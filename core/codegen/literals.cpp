// The literal forms the targets share: JSON, shell, Python and Rust strings, object literals and
// the JSON body detection.

#include <algorithm>

#include "core/codegen/codegen.hpp"
#include "core/util/media_type.hpp"
#include "core/http/send.hpp"
#include "core/json/encode.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::codegen {

namespace {

// The JSON literal with some non-ASCII characters as \uXXXX (UTF-16 units): `all` for every one,
// else only those some source language refuses or reads as a line end.
std::string escaped_string(std::string_view text, bool all) {
  std::string json;
  json.reserve(text.size() + 2);
  json::append_quoted(json, text);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    char32_t cp = 0;
    std::size_t n = static_cast<unsigned char>(json[i]) < 0x80 ? 0 : util::decode_utf8_at(json, i, cp);
    // U+2028 and U+2029 end a line in a JavaScript comment and C# refuses them raw; Go refuses a raw U+FEFF.
    bool escape = n > 0 && (all || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF);
    if (!escape) {
      out.append(json, i, n ? n : 1);
      i += n ? n : 1;
      continue;
    }
    auto unit = [&](unsigned u) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 15];
    };
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
  }
  return out;
}

// JSON text with the blanks between tokens taken out.
std::string without_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// Every integer within what a double holds exactly, the range JavaScript numbers keep.
bool doubles_keep(const json::Value& v) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  switch (v.type()) {
    case json::Value::value_t::number_integer: return v.get<std::int64_t>() <= kExact && v.get<std::int64_t>() >= -kExact;
    case json::Value::value_t::number_unsigned: return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kExact);
    case json::Value::value_t::array:
    case json::Value::value_t::object:
      for (const auto& item : v)
        if (!doubles_keep(item)) return false;
      return true;
    default: return true;
  }
}

}  // namespace

std::string js_string(std::string_view text) { return escaped_string(text, false); }

std::string java_string(std::string_view text) { return escaped_string(text, true); }

bool non_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

bool any_non_ascii_value(const Pairs& headers) {
  for (const auto& h : headers)
    if (non_ascii(h.second)) return true;
  return false;
}

bool has_header(const Pairs& headers, std::string_view name) {
  for (const auto& h : headers)
    if (util::iequals_ascii(h.first, name)) return true;
  return false;
}

bool repeats_names(const Pairs& pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i)
    for (std::size_t j = i + 1; j < pairs.size(); ++j)
      if (util::iequals_ascii(pairs[i].first, pairs[j].first)) return true;
  return false;
}

std::vector<std::string> origin_credentials(const ResolvedRequest& request) {
  std::vector<std::string> names;
  for (const auto& h : request.headers) {
    Pairs one = {h};
    http::drop_origin_credentials(one, request.apiKeyHeader);
    if (!one.empty() || std::any_of(names.begin(), names.end(), [&](const auto& n) { return util::iequals_ascii(n, h.first); })) continue;
    names.push_back(h.first);
  }
  return names;
}

std::string no_follow_note(const ResolvedRequest& request) {
  const std::vector<std::string> names = origin_credentials(request);
  if (names.empty()) return {};
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + js_string(names[i]);
  return "Redirects are not followed: the library would send " + list + " on to another origin, which Molvek never does.";
}

bool raw_url_characters(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t path = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path == std::string_view::npos) return false;
  const std::string_view rest = url.substr(path, url.find('#', path) - path);
  return rest.find_first_of("{}|[]^`\\") != std::string_view::npos;
}

bool whatwg_resolved_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path == std::string_view::npos) return false;
  const std::string_view rest = url.substr(path, url.find_first_of("?#", path) - path);
  if (rest.find('\\') != std::string_view::npos) return true;
  for (std::size_t start = 1; start <= rest.size();) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string lowered = util::lower_ascii(rest.substr(start, end - start));
    if (lowered.find("%2e") != std::string::npos && (lowered == "%2e" || lowered == "%2e%2e" || lowered == ".%2e" || lowered == "%2e."))
      return true;
    start = end + 1;
  }
  return false;
}

bool lone_line_break(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return true;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
  }
  return false;
}

bool lone_percent(std::string_view text) {
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1))
    if (i + 2 >= text.size() || util::hex_digit(text[i + 1]) < 0 || util::hex_digit(text[i + 2]) < 0) return true;
  return false;
}

std::string java_text(std::string_view text) {
  // Pieces of at most 16384 bytes, cut between characters: at most 65535 bytes as javac counts them.
  constexpr std::size_t kPiece = 16384;
  if (text.size() <= kPiece) return java_string(text);
  std::string out = "String.join(\"\"";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + kPiece);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    out += ",\n                " + java_string(text.substr(at, end - at));
    at = end;
  }
  return out + ")";
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string shell_method(std::string_view method) {
  bool plain = !method.empty();
  for (char c : method) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  return plain ? std::string(method) : shell_quote(method);
}

std::string js_object(const Pairs& pairs) {
  if (pairs.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [name, value] : pairs) out += "    " + js_string(name) + ": " + js_string(value) + ",\n";
  out += "  }";
  return out;
}

std::optional<json::Value> json_body(const Pairs& headers, std::string_view text) {
  for (const auto& [name, value] : headers) {
    if (!util::iequals_ascii(name, "content-type")) continue;
    if (util::lower_ascii(value).find("json") == std::string::npos) return std::nullopt;
    // The strict reader bounds the nesting depth, so a hostile body cannot exhaust the stack
    // of the recursive writers below.
    auto parsed = json::read_text<json::Value>(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

std::optional<json::Value> literal_json(const Pairs& headers, std::string_view text) {
  auto value = json_body(headers, text);
  // Written again from the value, the text must say the same: a repeated member, a number that
  // a double rounds or a spelling the writer changes ("1e2", "\u00e9") keeps the text as it is.
  if (!value || !doubles_keep(*value)) return std::nullopt;
  if (value->dump(-1, ' ', false, json::Value::error_handler_t::replace) != without_blanks(text)) return std::nullopt;
  return value;
}

std::string nested_json(const json::Value& value) {
  std::string pretty = value.dump(2, ' ', false, json::Value::error_handler_t::replace);
  std::string out;
  out.reserve(pretty.size() + pretty.size() / 8);
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    // U+2028 and U+2029 (only ever inside a string here) as escapes, as in every other literal:
    // raw, they end the line of a comment and older JavaScript refuses them in a string.
    if (pretty.compare(i, 2, "\xE2\x80") == 0 && i + 2 < pretty.size() && (pretty[i + 2] == '\xA8' || pretty[i + 2] == '\xA9')) {
      out += pretty[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += pretty[i];
    if (pretty[i] == '\n') out += "  ";
  }
  return out;
}

std::string file_name(std::string_view path) {
  // A backslash is part of a name on this system, as the engine reads the path.
  std::size_t at = path.find_last_of('/');
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string part_type(const resolve::MultipartPart& part) { return std::string(util::media_type_for_path(file_name(part.value))); }

Pairs headers_for_form_data(const ResolvedRequest& request) {
  bool multipart = std::holds_alternative<resolve::BodyMultipart>(request.body);
  Pairs out;
  for (const auto& h : request.headers) {
    if (multipart && util::iequals_ascii(h.first, "content-type")) continue;
    out.push_back(h);
  }
  return out;
}

std::string python_dict(const Pairs& pairs) {
  if (pairs.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [name, value] : pairs) out += "    " + js_string(name) + ": " + js_string(value) + ",\n";
  out += "}";
  return out;
}

std::string python_literal(const json::Value& value, std::size_t depth) {
  const std::string inner((depth + 1) * 4, ' ');
  const std::string outer(depth * 4, ' ');
  switch (value.type()) {
    case json::Value::value_t::null: return "None";
    case json::Value::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case json::Value::value_t::string: return js_string(value.get_ref<const std::string&>());
    case json::Value::value_t::array: {
      if (value.empty()) return "[]";
      std::string out = "[\n";
      for (const auto& item : value) out += inner + python_literal(item, depth + 1) + ",\n";
      return out + outer + "]";
    }
    case json::Value::value_t::object: {
      if (value.empty()) return "{}";
      std::string out = "{\n";
      for (const auto& [key, item] : value.items()) out += inner + js_string(key) + ": " + python_literal(item, depth + 1) + ",\n";
      return out + outer + "}";
    }
    default: return value.dump();
  }
}

std::string rust_string(std::string_view text) {
  if (text.find('\r') != std::string_view::npos) return util::rust_quoted(text);  // escapes only: what a carriage return needs
  if (text.find_first_of("\"\\\n") == std::string_view::npos) return "\"" + std::string(text) + "\"";
  // One more "#" than the longest run of them after any quote, found in one pass.
  std::size_t longest = 0;
  for (std::size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i + 1)) {
    std::size_t run = 0;
    while (i + 1 + run < text.size() && text[i + 1 + run] == '#') ++run;
    longest = std::max(longest, run);
  }
  const std::string hashes(longest + 1, '#');
  return "r" + hashes + "\"" + std::string(text) + "\"" + hashes;
}

}  // namespace molvek::codegen
