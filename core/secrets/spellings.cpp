// A saved secret in the whole forms common encoders write it in. The matcher (matcher.cpp) does
// not search for these: it decodes the text instead, so it also reads the mixes and layers no
// list could hold; the table test holds it to every form listed here.

#include <algorithm>
#include <array>

#include "core/secrets/secrets.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::secrets {

namespace {

constexpr bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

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

std::vector<std::string> client_secret_basic_spellings(std::string_view client_id, std::string_view client_secret) {
  std::vector<std::string> out = basic_spellings(client_id, client_secret);
  for (Space space : {Space::plus, Space::pct20})
    for (bool upper : {true, false}) {
      auto keep = space == Space::plus ? form_safe : uri_unreserved;
      for (auto& s : basic_spellings(percent_encoded(client_id, upper, space, keep), percent_encoded(client_secret, upper, space, keep)))
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
  return out;
}

bool check_reads_secret(std::string_view target, const std::string* value, const SecretSet& saved) {
  if (!util::trim_unicode(target).empty() && is_secret_path(target)) return true;
  if (!value) return false;
  return value_is_secret(*value) || saved.holds_any(*value);
}

}  // namespace molvek::secrets
