#include "core/secrets/secrets.hpp"

#include <initializer_list>
#include <string>

#include <boost/container/small_vector.hpp>

#include "core/util/text.hpp"

namespace molvek::secrets {
namespace {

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

constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_lower(c) || is_upper(c) || is_digit(c); }

}  // namespace

namespace {

// A name cut into words: its lower-cased letters and digits back to back, and where each word
// starts. Kept on the stack for ordinary names: JSON scans ask once per member.
struct Cut {
  boost::container::small_vector<char, 64> squeezed;
  boost::container::small_vector<std::size_t, 12> starts;

  std::size_t size() const { return starts.size(); }
  std::string_view word(std::size_t i) const {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : squeezed.size();
    return {squeezed.data() + starts[i], end - starts[i]};
  }
  std::string_view all() const { return {squeezed.data(), squeezed.size()}; }
};

Cut cut(std::string_view name) {
  Cut out;
  bool in_word = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_alnum(c)) {
      in_word = false;
      continue;
    }
    bool starts = !in_word;
    if (in_word) {
      const char prev = name[i - 1];
      const bool next_lower = i + 1 < name.size() && is_lower(name[i + 1]);
      const bool camel = is_upper(c) && (is_lower(prev) || is_digit(prev) || (is_upper(prev) && next_lower));
      starts = camel || is_digit(c) != is_digit(prev);
    }
    if (starts) out.starts.push_back(out.squeezed.size());
    out.squeezed.push_back(util::lower_ascii(c));
    in_word = true;
  }
  return out;
}

}  // namespace

std::vector<std::string> name_words(std::string_view name) {
  const Cut words = cut(name);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size(); ++i) out.emplace_back(words.word(i));
  return out;
}

bool is_secret_name(std::string_view name) {
  if (name.starts_with("secret:")) return true;
  const Cut words = cut(name);
  const std::size_t n = words.size();
  if (n == 0) return false;
  if (n > 1 && equals_any(words.word(n - 1), {"url", "uri", "endpoint", "type", "name", "policy", "expiry", "expires"}))
    return false;
  const std::string_view squeezed = words.all();
  if (contains_any(squeezed, {"token", "secret", "password", "passwd", "passphrase", "passcode", "credential",
                              "authorization", "cookie", "session", "apikey", "accesskey", "private", "signature",
                              "bearer"}))
    return true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view w = words.word(i);
    if (equals_any(w, {"pwd", "pass", "pin", "otp", "totp", "hotp", "jwt", "sig", "auth", "authn", "authz",
                       "authenticate", "authentication", "verifier", "assertion", "mfa", "cvv", "cvc"}))
      return true;
    if ((w == "key" || w == "keys") &&
        (i == 0 || !equals_any(words.word(i - 1), {"idempotency", "public", "primary", "foreign", "sort", "partition",
                                                   "cache", "row", "object", "hot", "dedupe"})))
      return true;
  }
  return equals_any(squeezed, {"dpop", "xforwardedclientcert", "xsslclientcert", "sslclientcert", "xamznoidcdata",
                               "xalgoliaapplicationid", "cfaccessclientid", "clientid", "xclientid", "xapiuser"});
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
  const std::string word = util::lower_ascii(util::trim_unicode(rest));
  if (word.empty()) return false;
  return !equals_any(word, {"bearer", "basic", "token", "digest", "apikey"});
}

Span url_password(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t start = scheme + 3;
  std::size_t stop = url.find_first_of("/?#", start);
  if (stop == std::string_view::npos) stop = url.size();
  const std::string_view authority = url.substr(start, stop - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {};
  return {start + colon + 1, start + at};
}

std::vector<MemberValue> secret_member_values(std::string_view text) {
  std::vector<MemberValue> out;
  const std::size_t n = text.size();
  auto string_end = [&](std::size_t i) {  // past the closing quote of the string at i
    for (std::size_t j = i + 1; j < n; ++j) {
      if (text[j] == '\\') ++j;
      else if (text[j] == '"') return j + 1;
    }
    return n;
  };
  auto skip_blanks = [&](std::size_t i) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  };
  std::size_t i = 0;
  while (i < n) {
    if (text[i] != '"') {
      ++i;
      continue;
    }
    const std::size_t end = string_end(i);
    const std::string_view token = text.substr(i, end - i);
    i = end;
    const std::size_t colon = skip_blanks(i);
    if (colon >= n || text[colon] != ':' || token.size() < 2) continue;
    const std::string_view name = token.substr(1, token.size() - 2);
    if (!is_secret_name(name)) continue;
    const std::size_t v = skip_blanks(colon + 1);
    if (v >= n) break;
    if (text[v] == '"') {
      i = string_end(v);
      out.push_back({v + 1, text[i - 1] == '"' && i - 1 > v ? i - 1 : i, true, name});
    } else if (text[v] != '{' && text[v] != '[') {
      std::size_t e = v;
      while (e < n && text[e] != ',' && text[e] != '}' && text[e] != ']' && !util::is_space_ascii(text[e])) ++e;
      if (text.substr(v, e - v) != "null") out.push_back({v, e, false, name});
      i = e;
    }
  }
  return out;
}

}  // namespace molvek::secrets
