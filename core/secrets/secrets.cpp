#include "core/secrets/secrets.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <boost/container/small_vector.hpp>

#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::secrets {
namespace {

bool contains_any(std::string_view haystack, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (haystack.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool equals_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 8> kDescribing{"url", "uri", "endpoint", "type", "name", "policy", "expiry", "expires"};
constexpr std::array<std::string_view, 18> kGlued{"token",      "secret",        "password",  "passwd", "passphrase",
                                                  "passcode",   "credential",    "authorization", "session", "apikey",
                                                  "accesskey",  "privatekey",    "signature", "bearer", "csrf", "xsrf",
                                                  "passwort",   "motdepasse"};
constexpr std::array<std::string_view, 19> kWhole{"pwd",  "pass", "pin",   "otp",  "totp", "hotp", "jwt",
                                                  "sig",  "auth", "authn", "authz", "authenticate", "authentication",
                                                  "verifier", "assertion", "mfa", "cvv", "cvc", "senha"};
constexpr std::array<std::string_view, 2> kLast{"cookie", "cookies"};
constexpr std::array<std::string_view, 2> kKeys{"key", "keys"};
constexpr std::array<std::string_view, 11> kKeyNamers{"idempotency", "public", "primary", "foreign", "sort", "partition",
                                                      "cache",       "row",    "object",  "hot",     "dedupe"};
constexpr std::array<std::string_view, 10> kHeaders{"dpop",          "xforwardedclientcert", "xsslclientcert",
                                                    "sslclientcert", "xamznoidcdata",        "xalgoliaapplicationid",
                                                    "cfaccessclientid", "clientid",          "xclientid", "xapiuser"};
constexpr std::array<std::string_view, 16> kScripts{"пароль", "Пароль",     "ПАРОЛЬ",     "密码",     "密碼",
                                                    "パスワード", "비밀번호", "contraseña", "Contraseña", "hasło",
                                                    "Hasło",   "jelszó",     "Jelszó",     "şifre",    "Şifre",
                                                    "κωδικός"};
// Schemes of the Authorization and Proxy-Authorization headers in use (IANA's registry and the
// vendors' own), and the words people write before a key by habit ("Token", "ApiKey").
constexpr std::array<std::string_view, 22> kSchemes{
    "bearer", "basic", "token",    "digest", "apikey",  "api-key", "negotiate",       "ntlm",
    "kerberos", "aws", "aws4-hmac-sha256", "hoba", "mutual", "dpop", "gnap",        "hawk",
    "oauth",  "scram-sha-1", "scram-sha-256", "vapid", "sharedkey", "sso-key"};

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
  const bool ascii = std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!ascii && contains_any(name, kScripts)) return true;
  const Cut words = cut(name);
  const std::size_t n = words.size();
  if (n == 0) return false;
  if (n > 1 && equals_any(words.word(n - 1), kDescribing)) return false;
  const std::string_view squeezed = words.all();
  if (contains_any(squeezed, kGlued)) return true;
  if (equals_any(words.word(n - 1), kLast)) return true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view w = words.word(i);
    if (equals_any(w, kWhole)) return true;
    if (equals_any(w, kKeys) && (i == 0 || !equals_any(words.word(i - 1), kKeyNamers))) return true;
  }
  return equals_any(squeezed, kHeaders);
}

bool NameMemo::secret(std::string_view name) {
  for (std::size_t k = 0, at = look_; k < size_; ++k, at = (at + 1) % size_) {
    if (names_[at] != name) continue;
    look_ = (at + 1) % size_;
    return answers_[at];
  }
  const bool answer = judge_(name);
  names_[next_].assign(name);
  answers_[next_] = answer;
  next_ = (next_ + 1) % kSize;
  size_ = std::min(size_ + 1, kSize);
  look_ = next_ % size_;
  return answer;
}

bool is_secret_query_name(std::string_view name) { return util::iequals_ascii(name, "code") || is_secret_name(name); }

bool is_secret_query_pair(std::string_view name, std::string_view value) {
  if (!util::iequals_ascii(name, "code")) return is_secret_name(name);
  const std::string_view v = util::trim_ascii(value);
  const bool number = !v.empty() && v.size() <= 6 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  return !number;
}

const SecretWords& secret_words() {
  static const SecretWords words{kDescribing, kGlued, kWhole, kLast, kKeys, kKeyNamers, kHeaders, kScripts};
  return words;
}

std::span<const std::string_view> scheme_words() { return kSchemes; }

bool is_scheme_word(std::string_view word) {
  for (std::string_view s : kSchemes)
    if (util::iequals_ascii(word, s)) return true;
  return false;
}

std::string_view strip_scheme(std::string_view value) {
  const std::string_view v = util::trim_unicode(value);
  std::size_t blank = 0;
  while (blank < v.size() && !util::is_space_ascii(v[blank])) ++blank;
  if (blank == v.size() || !is_scheme_word(v.substr(0, blank))) return v;
  return util::trim_unicode(v.substr(blank));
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
  const std::string_view word = util::trim_unicode(rest);
  return !word.empty() && !is_scheme_word(word);
}

namespace {

// The authority of a URL in a text ends at "/", "?", "#", a quote or any (Unicode) white space.
std::size_t authority_end(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || util::is_space_ascii(c)) return i;
    if (static_cast<unsigned char>(c) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = util::decode_utf8_at(s, i, cp);
    if (n == 0) {
      ++i;  // an ill-formed byte is no separator
      continue;
    }
    if (util::is_space_unicode(cp)) return i;
    i += n;
  }
  return i;
}

}  // namespace

std::vector<UserInfo> url_user_infos(std::string_view s) {
  std::vector<UserInfo> out;
  std::size_t pos = 0;
  while (true) {
    // JSON texts hold a colon in every member: look for the "//" after one without a call each.
    std::size_t sep = pos;
    while ((sep = s.find(':', sep)) != std::string_view::npos && !(sep + 2 < s.size() && s[sep + 1] == '/' && s[sep + 2] == '/'))
      ++sep;
    if (sep == std::string_view::npos) return out;
    const std::size_t from = sep + 3;
    const std::size_t to = authority_end(s, from);
    pos = from;
    const std::string_view authority = s.substr(from, to - from);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    UserInfo info;
    info.whole = {from, from + at};
    if (const std::size_t colon = authority.substr(0, at).find(':'); colon != std::string_view::npos && colon + 1 < at)
      info.password = {from + colon + 1, from + at};
    info.next = from;
    out.push_back(info);
  }
}

UserInfo url_user_info(std::string_view url) {
  // The URL's own authority only: a URL in its query ("?next=http://a:b@c") is text.
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  auto all = url_user_infos(url.substr(0, authority_end(url, scheme + 3)));
  return all.empty() ? UserInfo{} : all.front();
}

Span url_password(std::string_view url) { return url_user_info(url).password; }

std::string replace_spans(std::string_view text, const std::vector<Span>& spans, std::string_view marker) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Span& span : spans) {
    if (span.begin < copied) continue;
    out.append(text.substr(copied, span.begin - copied));
    out.append(marker);
    copied = span.end;
  }
  out.append(text.substr(copied));
  return out;
}

namespace {

constexpr bool is_credential_char(char c) {
  return is_alnum(c) || c == '+' || c == '/' || c == '=' || c == '.' || c == '_' || c == '~' || c == ':' || c == '-';
}

// Prose after a scheme word is lower-case letters; a credential is not.
bool looks_like_credential(std::string_view run) {
  if (run.size() < 8) return false;
  bool lower = false, upper = false;
  for (char c : run) {
    if (is_digit(c) || !is_alnum(c)) return true;
    lower = lower || is_lower(c);
    upper = upper || is_upper(c);
  }
  return lower && upper;
}

}  // namespace

std::vector<Span> scheme_credentials(std::string_view text) {
  std::vector<Span> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A word: letters, digits and "-" (as in the scheme names), at a word boundary.
    if (!is_alnum(text[i]) || (i > 0 && (is_alnum(text[i - 1]) || text[i - 1] == '-'))) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < text.size() && (is_alnum(text[e]) || text[e] == '-')) ++e;
    if (e < text.size() && text[e] == ' ' && is_scheme_word(text.substr(i, e - i))) {
      std::size_t b = e;
      while (b < text.size() && text[b] == ' ') ++b;
      std::size_t c = b;
      while (c < text.size() && is_credential_char(text[c])) ++c;
      while (c > b && (text[c - 1] == ',' || text[c - 1] == '.' || text[c - 1] == ':')) --c;
      if (looks_like_credential(text.substr(b, c - b))) {
        out.push_back({b, c});
        i = c;
        continue;
      }
    }
    i = e;
  }
  return out;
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
      out.push_back({v + 1, text[i - 1] == '"' && i - 1 > v ? i - 1 : i, true, name, {}});
    } else if (text[v] != '{' && text[v] != '[') {
      std::size_t e = v;
      while (e < n && text[e] != ',' && text[e] != '}' && text[e] != ']' && !util::is_space_ascii(text[e])) ++e;
      if (text.substr(v, e - v) != "null") out.push_back({v, e, false, name, {}});
      i = e;
    }
  }
  return out;
}

}  // namespace molvek::secrets
