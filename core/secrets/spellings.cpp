// A saved secret in the shapes a server echoes it in. An echo is rarely one clean encoding: a
// 404 page writes "k=Zq8%2BKp2/Vw9%3D" (only some characters escaped), a JSON writer escapes
// "/" or not, so the matcher reads the text character by character, each character of the
// secret standing as itself or as its escape of one family (percent, JSON, HTML). `spellings`
// lists the whole forms common encoders write; every one of them is such a mix.

#include <algorithm>
#include <array>

#include "core/secrets/secrets.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::secrets {

namespace {

constexpr bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
constexpr bool is_word_char(unsigned char c) { return is_alnum(c) || c == '_' || c == '-'; }

void append_hex(std::string& out, unsigned value, int digits, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 15];
}

enum class Space { pct20, plus };

// `keep` says which bytes stay as they are.
std::string percent_encoded(std::string_view s, bool upper, Space space, bool (*keep)(unsigned char)) {
  std::string out;
  for (unsigned char c : s) {
    if (keep(c)) out += static_cast<char>(c);
    else if (c == ' ' && space == Space::plus) out += '+';
    else {
      out += '%';
      append_hex(out, c, 2, upper);
    }
  }
  return out;
}

bool uri_unreserved(unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool form_safe(unsigned char c) { return is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

// Calls f(code point, bytes) for each character; a byte of ill-formed UTF-8 comes as itself
// with code point U+FFFFFFFF, which no escape spells.
constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

template <class F>
void for_each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = util::decode_utf8_at(s, i, cp);
    if (n == 0) {
      f(kNoCodePoint, s.substr(i, 1));
      ++i;
    } else {
      f(cp, s.substr(i, n));
      i += n;
    }
  }
}

void append_u_escape(std::string& out, char32_t cp, bool upper) {
  auto one = [&](unsigned unit) {
    out += "\\u";
    append_hex(out, unit, 4, upper);
  };
  if (cp > 0xFFFF) {
    cp -= 0x10000;
    one(0xD800 + static_cast<unsigned>(cp >> 10));
    one(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
  } else {
    one(static_cast<unsigned>(cp));
  }
}

enum class JsonForm { plain, slash, ascii_lower, ascii_upper, all_escaped };

std::string json_escaped(std::string_view s, JsonForm form) {
  std::string out;
  for_each_char(s, [&](char32_t cp, std::string_view bytes) {
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case '/':
        if (form == JsonForm::slash) {
          out += "\\/";
          return;
        }
        break;
      default: break;
    }
    const bool ascii = cp < 0x80;
    if (cp != kNoCodePoint &&
        (cp < 0x20 || (!ascii && (form == JsonForm::ascii_lower || form == JsonForm::ascii_upper || form == JsonForm::all_escaped)) ||
         (form == JsonForm::all_escaped && !is_alnum(static_cast<unsigned char>(cp))))) {
      append_u_escape(out, cp, form == JsonForm::ascii_upper);
      return;
    }
    out.append(bytes);
  });
  return out;
}

enum class HtmlForm { named, decimal, hex };

std::string html_escaped(std::string_view s, HtmlForm form) {
  if (form == HtmlForm::named) return util::escape_html(s);
  std::string out;
  for_each_char(s, [&](char32_t cp, std::string_view bytes) {
    if (cp == kNoCodePoint || (cp < 0x80 && is_alnum(static_cast<unsigned char>(cp)))) {
      out.append(bytes);
    } else if (form == HtmlForm::decimal) {
      out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
    } else {
      out += "&#x";
      append_hex(out, static_cast<unsigned>(cp), cp > 0xFFFF ? 6 : cp > 0xFF ? 4 : 2, true);
      out += ';';
    }
  });
  return out;
}

// The named entities HTML writers use for ASCII punctuation (HTML5's names).
struct Entity {
  std::string_view name;
  char32_t cp;
};
constexpr std::array<Entity, 37> kEntities{{
    {"amp", '&'},     {"lt", '<'},       {"gt", '>'},      {"quot", '"'},    {"apos", '\''},   {"nbsp", 0xA0},
    {"plus", '+'},    {"equals", '='},   {"sol", '/'},     {"percnt", '%'},  {"num", '#'},     {"excl", '!'},
    {"quest", '?'},   {"colon", ':'},    {"commat", '@'},  {"lowbar", '_'},  {"period", '.'},  {"comma", ','},
    {"semi", ';'},    {"lpar", '('},     {"rpar", ')'},    {"ast", '*'},     {"dollar", '$'},  {"Hat", '^'},
    {"grave", '`'},   {"lsqb", '['},     {"rsqb", ']'},    {"lbrack", '['},  {"rbrack", ']'},  {"lcub", '{'},
    {"rcub", '}'},    {"lbrace", '{'},   {"rbrace", '}'},  {"verbar", '|'},  {"vert", '|'},    {"bsol", '\\'},
    {"tilde", '~'},
}};

// The escapes of each family at text[j]: the code point (or byte) they stand for and their
// length, 0 when none starts there.
struct Decoded {
  char32_t value = 0;
  std::size_t length = 0;
};

Decoded percent_at(std::string_view t, std::size_t j) {
  if (t[j] != '%' || j + 2 >= t.size()) return {};
  const int hi = util::hex_digit(t[j + 1]), lo = util::hex_digit(t[j + 2]);
  if (hi < 0 || lo < 0) return {};
  return {static_cast<char32_t>(hi * 16 + lo), 3};
}

unsigned hex_run(std::string_view t, std::size_t j, std::size_t n, bool& ok) {
  unsigned v = 0;
  ok = j + n <= t.size();
  for (std::size_t k = 0; ok && k < n; ++k) {
    const int d = util::hex_digit(t[j + k]);
    ok = d >= 0;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

Decoded json_at(std::string_view t, std::size_t j) {
  if (t[j] != '\\' || j + 1 >= t.size()) return {};
  switch (t[j + 1]) {
    case '"': return {'"', 2};
    case '\\': return {'\\', 2};
    case '/': return {'/', 2};
    case 'b': return {'\b', 2};
    case 'f': return {'\f', 2};
    case 'n': return {'\n', 2};
    case 'r': return {'\r', 2};
    case 't': return {'\t', 2};
    case 'u': break;
    default: return {};
  }
  bool ok = false;
  const unsigned unit = hex_run(t, j + 2, 4, ok);
  if (!ok) return {};
  if (unit >= 0xD800 && unit < 0xDC00 && j + 12 <= t.size() && t[j + 6] == '\\' && t[j + 7] == 'u') {
    const unsigned low = hex_run(t, j + 8, 4, ok);
    if (ok && low >= 0xDC00 && low < 0xE000) return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 12};
  }
  return {unit, 6};
}

Decoded html_at(std::string_view t, std::size_t j) {
  if (t[j] != '&') return {};
  // The longest entity spelled here is "&#x10FFFF;": look no further for its ";".
  const std::size_t semi = t.substr(0, std::min(t.size(), j + 12)).find(';', j + 1);
  if (semi == std::string_view::npos) return {};
  std::string_view inner = t.substr(j + 1, semi - j - 1);
  if (inner.size() >= 2 && inner[0] == '#') {
    const bool hex = inner[1] == 'x' || inner[1] == 'X';
    std::string_view digits = inner.substr(hex ? 2 : 1);
    if (digits.empty()) return {};
    char32_t v = 0;
    for (char c : digits) {
      const int d = hex ? util::hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d < 0) return {};
      v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    return {v, semi - j + 1};
  }
  for (const auto& e : kEntities)
    if (e.name == inner) return {e.cp, semi - j + 1};
  return {};
}

enum class Family { percent, json, html };

// The length of the text at `at` that spells `secret` in one family, 0 when it does not.
std::size_t spelled_at(std::string_view t, std::size_t at, std::string_view secret, Family family) {
  std::size_t j = at;
  if (family == Family::percent) {
    // Bytes, so a UTF-8 character may be escaped byte by byte.
    for (unsigned char b : secret) {
      if (j >= t.size()) return 0;
      if (const Decoded d = percent_at(t, j); d.length && d.value == b) j += d.length;
      else if (static_cast<unsigned char>(t[j]) == b || (b == ' ' && t[j] == '+')) ++j;
      else return 0;
    }
    return j - at;
  }
  bool ok = true;
  for_each_char(secret, [&](char32_t cp, std::string_view bytes) {
    if (!ok) return;
    if (j >= t.size()) {
      ok = false;
      return;
    }
    const Decoded d = family == Family::json ? json_at(t, j) : html_at(t, j);
    if (d.length && cp != kNoCodePoint && d.value == cp) j += d.length;
    else if (t.compare(j, bytes.size(), bytes) == 0) j += bytes.size();
    else ok = false;
  });
  return ok ? j - at : 0;
}

}  // namespace

std::vector<std::string> spellings(std::string_view secret) {
  std::vector<std::string> out;
  auto put = [&](std::string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  put(std::string(secret));
  for (bool upper : {true, false}) {
    put(percent_encoded(secret, upper, Space::pct20, uri_unreserved));
    put(percent_encoded(secret, upper, Space::plus, form_safe));
  }
  for (JsonForm f : {JsonForm::plain, JsonForm::slash, JsonForm::ascii_lower, JsonForm::ascii_upper, JsonForm::all_escaped})
    put(json_escaped(secret, f));
  for (HtmlForm f : {HtmlForm::named, HtmlForm::decimal, HtmlForm::hex}) put(html_escaped(secret, f));
  return out;
}

std::vector<std::string> basic_spellings(std::string_view user, std::string_view password) {
  const std::string pair = std::string(user) + ":" + std::string(password);
  std::string standard = util::base64_encode(pair);
  std::string unfilled = standard.substr(0, standard.find_last_not_of('=') + 1);
  std::vector<std::string> out{standard};
  if (unfilled != standard) out.push_back(std::move(unfilled));
  if (std::string url = util::base64_encode(pair, util::Base64::url); std::find(out.begin(), out.end(), url) == out.end())
    out.push_back(std::move(url));
  return out;
}

SecretSet::SecretSet(std::span<const std::string> secrets) {
  for (const auto& s : secrets) add(s);
}

void SecretSet::add(std::string_view secret) {
  std::string v(util::trim_unicode(secret));
  if (v.empty() || std::find(secrets_.begin(), secrets_.end(), v) != secrets_.end()) return;
  opens_[static_cast<unsigned char>(v[0])] = true;
  opens_[static_cast<unsigned char>('%')] = opens_[static_cast<unsigned char>('\\')] = opens_[static_cast<unsigned char>('&')] = true;
  secrets_.push_back(std::move(v));
  std::stable_sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (auto& list : by_first_) list.clear();
  for (std::size_t k = 0; k < secrets_.size(); ++k) by_first_[static_cast<unsigned char>(secrets_[k][0])].push_back(k);
}

void SecretSet::add_basic(std::string_view user, std::string_view password) {
  if (util::trim_unicode(password).empty()) return;
  add(password);
  for (const auto& s : basic_spellings(user, password)) add(s);
}

void SecretSet::add_named(std::string_view name, std::string_view value) {
  for (const auto part : secret_pair_parts(name, value)) add(value.substr(part.begin, part.end - part.begin));
}

std::size_t SecretSet::match_at(std::string_view text, std::size_t at) const {
  std::size_t best = 0;
  auto attempt = [&](const std::string& s, Family f) {
    const std::size_t n = spelled_at(text, at, s, f);
    if (n <= best) return;
    const bool whole = (at == 0 || !is_word_char(static_cast<unsigned char>(text[at - 1]))) &&
                       (at + n >= text.size() || !is_word_char(static_cast<unsigned char>(text[at + n])));
    if (s.size() >= kShortestAnywhere || whole) best = n;
  };
  // Only the secrets that can start here: those whose first character stands here as itself,
  // and every secret in the one family whose escape opens here.
  const unsigned char c = static_cast<unsigned char>(text[at]);
  for (const std::size_t k : by_first_[c])
    for (Family f : {Family::percent, Family::json, Family::html}) attempt(secrets_[k], f);
  if (c == '%' || c == '\\' || c == '&') {
    const Family f = c == '%' ? Family::percent : c == '\\' ? Family::json : Family::html;
    for (const auto& s : secrets_) attempt(s, f);
  }
  return best;
}

std::vector<Span> SecretSet::find(std::string_view text) const {
  std::vector<Span> out;
  if (secrets_.empty()) return out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = opens_[static_cast<unsigned char>(text[i])] ? match_at(text, i) : 0;
    if (n == 0) {
      ++i;
      continue;
    }
    out.push_back(Span{i, i + n});
    i += n;
  }
  return out;
}

bool SecretSet::holds_any(std::string_view text) const {
  if (secrets_.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (opens_[static_cast<unsigned char>(text[i])] && match_at(text, i)) return true;
  return false;
}

std::string SecretSet::mask(std::string_view text, std::string_view marker) const {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto span : find(text)) {
    out.append(text.substr(copied, span.begin - copied));
    out.append(marker);
    copied = span.end;
  }
  out.append(text.substr(copied));
  return out;
}

bool check_reads_secret(std::string_view target, const std::string* value, const SecretSet& saved) {
  if (!util::trim_unicode(target).empty() && is_secret_path(target)) return true;
  if (!value) return false;
  return value_is_secret(*value) || saved.holds_any(*value);
}

}  // namespace molvek::secrets
