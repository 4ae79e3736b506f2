// The one body reader: the secret values of a text of any type, read by several syntaxes at once.
// Every pass reads each byte a bounded number of times, so a body is read in linear time
// whatever it holds (a cut document, binary bytes, a million quotes).

#include <algorithm>

#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"

namespace molvek::secrets {
namespace {

// Longer names are no member names; the bound keeps a search for a closing quote short.
constexpr std::size_t kNameLimit = 256;
// JSON written as a string inside JSON, and so on: three levels deep are read.
constexpr unsigned kEscapeLevels = 3;
constexpr std::size_t kShortestSaved = 4;

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// Characters of a bare name: form and query names ("user[password]", "pass%77ord"), YAML keys,
// XML names ("wsse:Password" is read by its words).
constexpr bool is_name_char(char c) {
  return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '%' || c == '+' || c == '[' || c == ']' || c == '$';
}
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

using Found = std::vector<MemberValue>;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A form or query name is judged as a server reads it.
bool is_secret_written_name(std::string_view name) {
  return name.find_first_of("%+") == std::string_view::npos ? is_secret_name(name) : is_secret_name(form_decoded(name));
}

void push(Found& out, std::size_t b, std::size_t e, bool quoted, std::string_view name, std::string_view scalar_quote = {}) {
  if (e > b) out.push_back({b, e, quoted, name, scalar_quote});
}

// --- Quoted names: JSON, and JSON inside JSON strings ---------------------------------------
//
// A quote preceded by r backslashes belongs to escape level ctz(r + 1): 0 for `"`, 1 for `\"`,
// 2 for `\\\"`. A string of level k ends at the next quote of level k; quotes of deeper levels
// lie inside it, and one of a shallower level means the text was cut.

unsigned level_at(std::string_view s, std::size_t quote) {
  std::size_t r = 0;
  while (r < quote && s[quote - 1 - r] == '\\') ++r;
  unsigned k = 0;
  for (std::size_t v = r + 1; (v & 1u) == 0 && k <= kEscapeLevels; v >>= 1) ++k;
  return k;
}

std::size_t opening_width(unsigned level) { return (std::size_t{1} << level); }  // backslashes + quote

// The quote that ends a string of `level` whose content starts at `from`, or npos.
std::size_t closing_quote(std::string_view s, std::size_t from, unsigned level, std::size_t limit) {
  for (std::size_t q = s.find('"', from); q != std::string_view::npos; q = s.find('"', q + 1)) {
    if (q - from > limit) return std::string_view::npos;
    const unsigned k = level_at(s, q);
    if (k == level) return q - (opening_width(level) - 1);
    if (k < level) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// Blanks, and at an escape level the escapes of blanks ("\n", "\t", "\r" written out).
std::size_t skip_json_blanks(std::string_view s, std::size_t i, unsigned level) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (level > 0 && c == '\\') {
      std::size_t j = i;
      while (j < s.size() && s[j] == '\\') ++j;
      if (j < s.size() && (s[j] == 'n' || s[j] == 't' || s[j] == 'r')) i = j + 1;
      else break;
    } else {
      break;
    }
  }
  return i;
}

bool opens_at(std::string_view s, std::size_t i, unsigned level) {
  const std::size_t width = opening_width(level);
  if (s.size() - i < width) return false;
  for (std::size_t k = 0; k + 1 < width; ++k)
    if (s[i + k] != '\\') return false;
  return s[i + width - 1] == '"' && (i == 0 || s[i - 1] != '\\');
}

void quoted_names(std::string_view s, NameMemo& memo, Found& out) {
  // The quote that closes a string just read opens nothing: it is passed over, while the quotes
  // of deeper levels inside the string are still read.
  std::size_t closer = std::string_view::npos;
  for (std::size_t q = s.find('"'); q != std::string_view::npos; q = s.find('"', q + 1)) {
    const unsigned level = level_at(s, q);
    if (level > kEscapeLevels) continue;
    if (q == closer) continue;
    const std::size_t close = closing_quote(s, q + 1, level, kNameLimit);
    if (close == std::string_view::npos) continue;
    if (closer == std::string_view::npos || closer < q) closer = close + opening_width(level) - 1;
    const std::string_view name = s.substr(q + 1, close - q - 1);
    std::size_t i = skip_json_blanks(s, close + opening_width(level), level);
    if (i >= s.size() || s[i] != ':' || !memo.secret(name)) continue;
    i = skip_json_blanks(s, i + 1, level);
    if (i >= s.size()) return;
    if (opens_at(s, i, level)) {
      const std::size_t from = i + opening_width(level);
      std::size_t end = closing_quote(s, from, level, s.size());
      if (end == std::string_view::npos) end = s.size();  // a cut string: as far as it goes
      push(out, from, end, true, name);
    } else if (s[i] != '{' && s[i] != '[') {
      std::size_t e = i;
      while (e < s.size() && s[e] != ',' && s[e] != '}' && s[e] != ']' && s[e] != '\\' && s[e] != '"' &&
             !util::is_space_ascii(s[e]))
        ++e;
      static constexpr std::string_view kQuotes[] = {"\"", "\\\"", "\\\\\\\"", "\\\\\\\\\\\\\\\""};
      if (s.substr(i, e - i) != "null") push(out, i, e, false, name, kQuotes[level]);
    }
  }
}

// --- Bare names: name=value in any text, "name: value" lines (YAML, headers) ----------------

// The value after a separator: in quotes to the matching quote, else a run to a terminator.
enum class LineEnd { none, line, string };  // where a value read to its line's end stops

// The value of a query or form pair from `i` to the next separator (as far as its rule reads).
std::string_view pair_value(std::string_view s, std::size_t i) {
  std::size_t e = i;
  while (e < s.size() && e - i < 64 && std::string_view("&#; \t\r\n\"'<>").find(s[e]) == std::string_view::npos) ++e;
  return s.substr(i, e - i);
}

void bare_value(std::string_view s, std::size_t i, LineEnd to_line_end, std::string_view name, Found& out) {
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i >= s.size()) return;
  if (s[i] == '"' || s[i] == '\'') {
    const char quote = s[i];
    std::size_t e = i + 1;
    while (e < s.size() && s[e] != quote && s[e] != '\n') e += s[e] == '\\' && quote == '"' ? 2 : 1;
    push(out, i + 1, std::min(e, s.size()), true, name);
    return;
  }
  std::size_t e = i;
  if (to_line_end != LineEnd::none) {
    // A line written inside a JSON string ("Set-Cookie: sid=v" in a member's text) ends with the
    // string, or at the escape of its line break.
    const bool in_string = to_line_end == LineEnd::string;
    while (e < s.size() && s[e] != '\n' && s[e] != '\r' && !(in_string && (s[e] == '"' || s[e] == '\\'))) ++e;
    // A YAML comment after the value is no part of it.
    for (std::size_t h = i; h + 1 < e; ++h)
      if (is_blank(s[h]) && s[h + 1] == '#') {
        e = h;
        break;
      }
    while (e > i && is_blank(s[e - 1])) --e;
    const std::string_view v = s.substr(i, e - i);
    if (v == "|" || v == ">" || v == "|-" || v == ">-" || v == "null" || v == "~") return;  // block scalars: not read
  } else {
    while (e < s.size() && s[e] != '&' && s[e] != ';' && s[e] != ',' && s[e] != '"' && s[e] != '\'' && s[e] != '<' &&
           s[e] != '>' && s[e] != ')' && s[e] != '}' && s[e] != ']' && s[e] != '\\' && s[e] != '#' &&
           !util::is_space_ascii(s[e]))
      ++e;
  }
  push(out, i, e, false, name);
}

LineEnd starts_line(std::string_view s, std::size_t i) {
  // Only indentation and a YAML list dash before it on its line.
  while (i > 0 && is_blank(s[i - 1])) --i;
  if (i > 0 && s[i - 1] == '-') {
    --i;
    while (i > 0 && is_blank(s[i - 1])) --i;
  }
  if (i == 0 || s[i - 1] == '\n' || s[i - 1] == '\r') return LineEnd::line;
  // The start of a JSON string, or of a line in it after an escaped line break.
  if (s[i - 1] == '"' || (i >= 2 && s[i - 2] == '\\' && (s[i - 1] == 'n' || s[i - 1] == 'r'))) return LineEnd::string;
  return LineEnd::none;
}

void bare_names(std::string_view s, NameMemo& memo, Found& out) {
  // From each "=" or ":" back to the name before it: most bytes are never looked at twice.
  for (std::size_t j = 0; j < s.size(); ++j) {
    if (s[j] != '=' && s[j] != ':') continue;
    const bool pair = s[j] == '=';
    if (pair && j + 1 < s.size() && s[j + 1] == '=') {
      ++j;  // "==" compares; it assigns nothing
      continue;
    }
    std::size_t e = j;
    if (pair)
      while (e > 0 && is_blank(s[e - 1])) --e;
    std::size_t i = e;
    while (i > 0 && is_name_char(s[i - 1]) && e - i <= kNameLimit) --i;
    if (i == e || e - i > kNameLimit) continue;
    const std::string_view name = s.substr(i, e - i);
    if (pair) {
      // In a query or a form ("?code=", "&code="), OAuth's authorization code is a secret too.
      const bool in_query = i > 0 && (s[i - 1] == '?' || s[i - 1] == '&' || s[i - 1] == '#');
      if (memo.secret(name) || (in_query && is_secret_query_pair(name, pair_value(s, j + 1))))
        bare_value(s, j + 1, LineEnd::none, name, out);
    } else if (j + 1 >= s.size() || is_blank(s[j + 1]) || s[j + 1] == '\n' || s[j + 1] == '\r') {
      if (const LineEnd line = starts_line(s, i); line != LineEnd::none && memo.secret(name)) bare_value(s, j + 1, line, name, out);
    }
  }
}

// --- XML and HTML: secret-named elements and attributes --------------------------------------

constexpr bool is_xml_name_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == ':'; }

struct Attribute {
  std::string_view name;
  std::size_t begin = 0, end = 0;  // of the value, inside its quotes
};

// The attributes of the tag whose name ends at `i`; `i` is left at its ">" (or the text's end).
std::vector<Attribute> attributes(std::string_view s, std::size_t& i) {
  std::vector<Attribute> out;
  while (i < s.size() && s[i] != '>' && s[i] != '<') {
    if (!is_xml_name_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < s.size() && is_xml_name_char(s[e])) ++e;
    Attribute a{s.substr(i, e - i)};
    i = e;
    while (i < s.size() && util::is_space_ascii(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && util::is_space_ascii(s[i])) ++i;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
      const std::size_t close = s.find(s[i], i + 1);
      if (close == std::string_view::npos) return out;
      a.begin = i + 1;
      a.end = close;
      i = close + 1;
    } else {
      a.begin = i;
      while (i < s.size() && !util::is_space_ascii(s[i]) && s[i] != '>') ++i;
      a.end = i;
    }
    out.push_back(a);
  }
  return out;
}

bool attribute_is(std::string_view name, std::string_view want) { return util::iequals_ascii(name, want); }

void xml_elements(std::string_view s, Found& out) {
  for (std::size_t lt = s.find('<'); lt != std::string_view::npos; lt = s.find('<', lt + 1)) {
    std::size_t i = lt + 1;
    if (i >= s.size() || !(is_alpha(s[i]) || s[i] == '_')) continue;
    while (i < s.size() && is_xml_name_char(s[i])) ++i;
    const std::string_view tag = s.substr(lt + 1, i - lt - 1);
    auto attrs = attributes(s, i);
    // <input name="csrf_token" value="…">, <meta name="csrf-token" content="…">
    for (const auto& named : attrs) {
      if (!(attribute_is(named.name, "name") || attribute_is(named.name, "id") || attribute_is(named.name, "property")) ||
          !is_secret_name(s.substr(named.begin, named.end - named.begin)))
        continue;
      for (const auto& v : attrs)
        if (attribute_is(v.name, "value") || attribute_is(v.name, "content"))
          push(out, v.begin, v.end, true, s.substr(named.begin, named.end - named.begin));
    }
    if (i >= s.size() || s[i - 1] == '/' || !is_secret_name(tag)) {
      if (i >= s.size()) return;
      continue;
    }
    std::size_t b = i + 1, e;
    if (s.substr(b).starts_with("<![CDATA[")) {
      b += 9;
      e = s.find("]]>", b);
    } else {
      e = s.find('<', b);
    }
    if (e == std::string_view::npos) e = s.size();
    while (b < e && util::is_space_ascii(s[b])) ++b;
    while (e > b && util::is_space_ascii(s[e - 1])) --e;
    push(out, b, e, true, tag);
  }
}

// --- Multipart parts ---------------------------------------------------------------------------

void multipart_parts(std::string_view s, Found& out) {
  // Found by the tail every spelling shares ("Content-Disposition", "content-disposition"), then
  // checked whole, so the text is not copied to be lowered.
  static constexpr std::string_view kHeader = "content-disposition:";
  for (std::size_t tail = s.find("isposition:"); tail != std::string_view::npos; tail = s.find("isposition:", tail + 1)) {
    if (tail < 9 || !util::iequals_ascii(s.substr(tail - 9, kHeader.size()), kHeader)) continue;
    const std::size_t h = tail - 9;
    const std::size_t line_end = std::min(s.find('\n', h), s.size());
    const std::string_view line = s.substr(h, line_end - h);
    const std::string lower_line = util::lower_ascii(line);
    if (lower_line.find("filename=") != std::string::npos) continue;  // a file's bytes
    const std::size_t n = lower_line.find("name=\"");
    if (n == std::string::npos) continue;
    const std::size_t close = line.find('"', n + 6);
    if (close == std::string_view::npos) continue;
    const std::string_view name = line.substr(n + 6, close - n - 6);
    if (!is_secret_name(name)) continue;
    // The part's content follows the blank line that ends its headers and runs to the boundary.
    std::size_t body = s.find("\n\r\n", h), plain = s.find("\n\n", h);
    std::size_t b = std::min(body == std::string_view::npos ? s.size() : body + 3,
                             plain == std::string_view::npos ? s.size() : plain + 2);
    std::size_t e = s.find("\n--", b);
    if (e == std::string_view::npos) e = s.size();
    if (e > b && s[e - 1] == '\r') --e;
    push(out, b, e, true, name);
  }
}

// --- Saved values wherever they stand --------------------------------------------------------

// In any of the spellings a body may carry it in: a form writes it percent-encoded, a JSON
// writer with its escapes.
void saved_values(std::string_view s, const SecretSet& saved, Found& out) {
  for (const auto span : saved.find(s)) push(out, span.begin, span.end, true, {});
}

}  // namespace

SecretSet body_saved_set(std::span<const std::string> saved) {
  SecretSet set;
  for (const auto& value : saved)
    if (util::trim_unicode(value).size() >= kShortestSaved) set.add(value);
  return set;
}

bool is_secret_path(std::string_view path) {
  // The last name: after the last "." or inside the last "[...]" that is not an index.
  std::string_view rest = util::trim_ascii(path);
  while (!rest.empty()) {
    std::size_t cut = rest.find_last_of(".[");
    std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    while (!last.empty() && (last.back() == ']' || last.back() == '\'' || last.back() == '"')) last.remove_suffix(1);
    while (!last.empty() && (last.front() == '\'' || last.front() == '"')) last.remove_prefix(1);
    const bool index = !last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c) || c == '*'; });
    if (!last.empty() && !index && last != "$") return is_secret_name(last);
    if (cut == std::string_view::npos) return false;
    rest = rest.substr(0, cut);
  }
  return false;
}

std::vector<MemberValue> body_secret_values(std::string_view text, std::span<const std::string> saved) {
  return body_secret_values(text, body_saved_set(saved));
}

std::vector<MemberValue> body_secret_values(std::string_view text, const SecretSet& saved) {
  Found found;
  NameMemo memo(is_secret_written_name);
  quoted_names(text, memo, found);
  xml_elements(text, found);
  multipart_parts(text, found);
  bare_names(text, memo, found);
  saved_values(text, saved, found);
  // Earliest first; at one start the longest, so a saved value inside a member's is not split.
  std::stable_sort(found.begin(), found.end(), [](const MemberValue& a, const MemberValue& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  Found kept;
  for (const auto& v : found)
    if (kept.empty() || v.begin >= kept.back().end) kept.push_back(v);
  return kept;
}

std::vector<MemberValue> body_secrets(std::string_view text, std::span<const std::string> saved) {
  return body_secrets(text, body_saved_set(saved));
}

std::vector<MemberValue> body_secrets(std::string_view text, const SecretSet& saved) {
  auto found = body_secret_values(text, saved);
  for (const Span part : secret_value_parts(text)) found.push_back(MemberValue{part.begin, part.end, false, {}, {}});
  std::stable_sort(found.begin(), found.end(), [](const MemberValue& a, const MemberValue& b) { return a.begin < b.begin; });
  std::vector<MemberValue> kept;
  for (const auto& v : found)
    if (kept.empty() || v.begin >= kept.back().end) kept.push_back(v);
  return kept;
}

std::string form_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace molvek::secrets
