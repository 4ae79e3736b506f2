// The pattern layer: twelve token rules tried at candidate positions of each token, then the
// private-key and URL-password passes, then the reference filter and the overlap walk.

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <bitset>

#include "core/leaks/leaks.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::leaks {

namespace {

using util::lower_ascii;

constexpr bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
constexpr bool is_word(char c) { return is_alnum(c) || c == '_' || c == '-'; }
constexpr bool is_upper_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
constexpr bool is_alnum_underscore(char c) { return is_alnum(c) || c == '_'; }
constexpr bool is_alnum_hyphen(char c) { return is_alnum(c) || c == '-'; }
constexpr bool is_token_char(char c) {
  return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}
constexpr bool opens_candidate(char c) { return c == '+' || c == '.' || c == '/' || c == '='; }

// Length of the run of `pred` characters at `s[from]`, stopping at the end of the token (every
// class here is made of token characters, so the class ends the run first).
template <class Pred>
std::size_t run(std::string_view s, std::size_t from, Pred pred) {
  std::size_t i = from;
  while (i < s.size() && pred(s[i])) ++i;
  return i - from;
}

// Prefixes are a few bytes long: compared inline, not through a library call per candidate.
bool starts(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k)
    if (s[at + k] != prefix[k]) return false;
  return true;
}

template <std::size_t N>
std::string_view which_prefix(std::string_view s, std::size_t at, const std::array<std::string_view, N>& prefixes) {
  for (auto p : prefixes)
    if (starts(s, at, p)) return p;
  return {};
}

// Each rule answers the match length at `at`, or 0.
using Matcher = std::size_t (*)(std::string_view, std::size_t);

std::size_t prefixed_run(std::string_view s, std::size_t at, std::string_view prefix, bool (*cls)(char),
                         std::size_t min_len) {
  if (prefix.empty()) return 0;
  std::size_t n = run(s, at + prefix.size(), cls);
  return n >= min_len ? prefix.size() + n : 0;
}

bool cls_alnum(char c) { return is_alnum(c); }
bool cls_word(char c) { return is_word(c); }
bool cls_alnum_underscore(char c) { return is_alnum_underscore(c); }
bool cls_alnum_hyphen(char c) { return is_alnum_hyphen(c); }

std::size_t aws(std::string_view s, std::size_t at) {
  static constexpr std::array<std::string_view, 2> kPrefixes{"AKIA", "ASIA"};
  if (which_prefix(s, at, kPrefixes).empty()) return 0;
  std::size_t n = run(s, at + 4, is_upper_digit);
  if (n != 16) return 0;
  std::size_t after = at + 20;
  if (after < s.size() && is_alnum(s[after])) return 0;
  return 20;
}

std::size_t github(std::string_view s, std::size_t at) {
  static constexpr std::array<std::string_view, 5> kClassic{"ghp_", "gho_", "ghu_", "ghs_", "ghr_"};
  if (auto p = which_prefix(s, at, kClassic); !p.empty()) return prefixed_run(s, at, p, cls_alnum, 36);
  if (starts(s, at, "github_pat_")) return prefixed_run(s, at, "github_pat_", cls_alnum_underscore, 22);
  return 0;
}

std::size_t gitlab(std::string_view s, std::size_t at) {
  return starts(s, at, "glpat-") ? prefixed_run(s, at, "glpat-", cls_word, 20) : 0;
}

std::size_t stripe_live(std::string_view s, std::size_t at) {
  static constexpr std::array<std::string_view, 2> kPrefixes{"sk_live_", "rk_live_"};
  return prefixed_run(s, at, which_prefix(s, at, kPrefixes), cls_alnum, 16);
}

std::size_t stripe_test(std::string_view s, std::size_t at) {
  static constexpr std::array<std::string_view, 2> kPrefixes{"sk_test_", "rk_test_"};
  return prefixed_run(s, at, which_prefix(s, at, kPrefixes), cls_alnum, 16);
}

std::size_t slack(std::string_view s, std::size_t at) {
  static constexpr std::array<std::string_view, 6> kPrefixes{"xoxb-", "xoxp-", "xoxa-", "xoxr-", "xoxs-", "xapp-"};
  return prefixed_run(s, at, which_prefix(s, at, kPrefixes), cls_alnum_hyphen, 10);
}

std::size_t anthropic(std::string_view s, std::size_t at) {
  return starts(s, at, "sk-ant-") ? prefixed_run(s, at, "sk-ant-", cls_word, 20) : 0;
}

std::size_t openai(std::string_view s, std::size_t at) {
  if (starts(s, at, "sk-proj-")) return prefixed_run(s, at, "sk-proj-", cls_word, 20);
  return starts(s, at, "sk-") ? prefixed_run(s, at, "sk-", cls_alnum, 32) : 0;
}

std::size_t google(std::string_view s, std::size_t at) {
  if (!starts(s, at, "AIza")) return 0;
  return run(s, at + 4, is_word) == 35 ? 39 : 0;
}

std::size_t sendgrid(std::string_view s, std::size_t at) {
  if (!starts(s, at, "SG.")) return 0;
  std::size_t i = at + 3;
  if (run(s, i, is_word) != 22) return 0;
  i += 22;
  if (i >= s.size() || s[i] != '.') return 0;
  ++i;
  if (run(s, i, is_word) != 43) return 0;
  return 69;
}

std::size_t npm(std::string_view s, std::size_t at) {
  return starts(s, at, "npm_") ? prefixed_run(s, at, "npm_", cls_alnum, 36) : 0;
}

std::size_t jwt(std::string_view s, std::size_t at) {
  // "eyJ" is base64url for an opening brace, a quote and a letter: the start of a JSON object.
  std::size_t i = at;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return 0;
      ++i;
    }
    if (part < 2 && !starts(s, i, "eyJ")) return 0;
    std::size_t n = run(s, i, is_word);
    if (n < 10) return 0;
    i += n;
  }
  return i - at;
}

struct TokenRule {
  std::string_view rule;
  std::string_view label;
  Severity severity;
  Matcher match;
};

constexpr std::array<TokenRule, 12> kTokenRules{{
    {"aws-access-key", "AWS access key", Severity::high, aws},
    {"github-token", "GitHub token", Severity::high, github},
    {"gitlab-token", "GitLab token", Severity::high, gitlab},
    {"stripe-live-key", "Stripe live key", Severity::high, stripe_live},
    {"stripe-test-key", "Stripe test key", Severity::medium, stripe_test},
    {"slack-token", "Slack token", Severity::high, slack},
    {"anthropic-key", "Anthropic API key", Severity::high, anthropic},
    {"openai-key", "OpenAI API key", Severity::high, openai},
    {"google-api-key", "Google API key", Severity::high, google},
    {"sendgrid-key", "SendGrid API key", Severity::high, sendgrid},
    {"npm-token", "npm token", Severity::high, npm},
    {"jwt", "JWT", Severity::medium, jwt},
}};

bool passes_filters(std::string_view match) {
  static constexpr std::array<std::string_view, 9> kPlaceholderWords{
      "xxxx", "example", "your_", "your-", "placeholder", "redacted", "changeme", "dummy", "0000000000"};
  std::string lower = lower_ascii(match);
  for (auto w : kPlaceholderWords)
    if (lower.find(w) != std::string::npos) return false;
  std::bitset<128> seen;
  for (char c : match)
    if (is_alnum(c)) seen.set(static_cast<unsigned char>(c));
  return seen.count() >= 5;
}

// One look-up per byte: is it a token character, does it open a candidate after it, can a
// rule's prefix start with it.
enum : unsigned char { kToken = 1, kOpener = 2, kRuleStart = 4 };

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    if (is_token_char(ch)) t[c] |= kToken;
    if (opens_candidate(ch)) t[c] |= kOpener;
  }
  for (char c : std::string_view("AgsrxeSn")) t[static_cast<unsigned char>(c)] |= kRuleStart;
  return t;
}();

// The rules whose prefix can start with the two characters at `at`, in table order (no two
// prefixes match at one position, so the order only fixes which is tried first); null-ended.
using RuleList = std::array<const TokenRule*, 5>;

const RuleList& rules_for(std::string_view s, std::size_t at) {
  static constexpr RuleList kNone{};
  static constexpr auto R = [](std::size_t k) { return &kTokenRules[k]; };
  static constexpr RuleList kAws{R(0)}, kGoogle{R(8)}, kGithub{R(1)}, kGitlab{R(2)}, kStripe{R(3), R(4)},
      kSk{R(3), R(4), R(6), R(7)}, kSlack{R(5)}, kJwt{R(11)}, kSendgrid{R(9)}, kNpm{R(10)};
  char second = at + 1 < s.size() ? s[at + 1] : '\0';
  switch (s[at]) {
    case 'A': return second == 'K' || second == 'S' ? kAws : second == 'I' ? kGoogle : kNone;
    case 'g': return second == 'h' || second == 'i' ? kGithub : second == 'l' ? kGitlab : kNone;
    case 's': return second == 'k' ? kSk : kNone;
    case 'r': return second == 'k' ? kStripe : kNone;
    case 'x': return second == 'o' || second == 'a' ? kSlack : kNone;
    case 'e': return second == 'y' ? kJwt : kNone;
    case 'S': return second == 'G' ? kSendgrid : kNone;
    case 'n': return second == 'p' ? kNpm : kNone;
    default: return kNone;
  }
}

void scan_tokens(std::string_view s, std::vector<LeakMatch>& out) {
  // `open` says whether the position i is a candidate: the text's start, after a separator or
  // after one of "+ . / =".
  bool open = true;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char cls = kByteClass[static_cast<unsigned char>(s[i])];
    if (open && (cls & kRuleStart)) {
      bool accepted = false;
      for (const TokenRule* rp : rules_for(s, i)) {
        if (!rp) break;
        const TokenRule& r = *rp;
        std::size_t n = r.match(s, i);
        if (n == 0) continue;
        // The first rule that matches decides; a rejected match yields nothing here.
        if (passes_filters(s.substr(i, n))) {
          out.push_back({r.rule, r.label, i, i + n, r.severity});
          i += n;
          accepted = true;
        }
        break;
      }
      if (accepted) {
        // The match ends on a token character; the next position is a candidate only after an opener.
        open = (kByteClass[static_cast<unsigned char>(s[i - 1])] & kOpener) != 0;
        continue;
      }
    }
    open = !(cls & kToken) || (cls & kOpener);
    ++i;
  }
}

constexpr TokenRule kPrivateKey{"private-key", "Private key", Severity::high, nullptr};
constexpr TokenRule kUrlPassword{"url-password", "Password in URL", Severity::high, nullptr};

void scan_private_keys(std::string_view s, std::vector<LeakMatch>& out) {
  std::size_t pos = 0;
  while (true) {
    std::size_t open = s.find("-----BEGIN ", pos);
    if (open == std::string_view::npos) return;
    std::size_t close = s.find("-----", open + 11);
    if (close == std::string_view::npos) return;
    std::size_t line_end = close + 5;
    if (s.substr(open, line_end - open).find("PRIVATE KEY") == std::string_view::npos) {
      pos = line_end;
      continue;
    }
    std::size_t end = s.size();
    if (std::size_t fin = s.find("-----END ", line_end); fin != std::string_view::npos) {
      if (std::size_t fin_close = s.find("-----", fin + 9); fin_close != std::string_view::npos) end = fin_close + 5;
    }
    out.push_back({kPrivateKey.rule, kPrivateKey.label, open, end, kPrivateKey.severity});
    pos = end;
  }
}

void scan_url_passwords(std::string_view s, std::vector<LeakMatch>& out) {
  for (const auto& info : secrets::url_user_infos(s)) {
    if (info.password.empty()) continue;
    const std::string_view password = s.substr(info.password.begin, info.password.end - info.password.begin);
    if (!secrets::is_literal_secret(password) || is_placeholder(password)) continue;
    out.push_back({kUrlPassword.rule, kUrlPassword.label, info.password.begin, info.password.end, kUrlPassword.severity});
  }
}

// Drops matches that start inside a `{{...}}` reference; `matches` sorted by start.
void drop_inside_references(std::string_view s, std::vector<LeakMatch>& matches) {
  std::size_t last_close_anywhere = s.rfind("}}");
  std::size_t i = 0;
  std::ptrdiff_t last_open = -1, last_close = -1;
  std::erase_if(matches, [&](const LeakMatch& m) {
    for (; i < m.start && i < s.size(); ++i) {
      if (i + 1 < s.size() && s[i] == '{' && s[i + 1] == '{') last_open = static_cast<std::ptrdiff_t>(i);
      if (i + 1 < s.size() && s[i] == '}' && s[i + 1] == '}') last_close = static_cast<std::ptrdiff_t>(i);
    }
    return last_open >= 0 && last_close < last_open && last_close_anywhere != std::string_view::npos &&
           last_close_anywhere >= m.start;
  });
}

}  // namespace

std::string_view severity_name(Severity s) { return s == Severity::high ? "high" : "medium"; }

std::vector<LeakMatch> scan_text(std::string_view text) {
  std::vector<LeakMatch> matches;
  scan_tokens(text, matches);
  scan_private_keys(text, matches);
  scan_url_passwords(text, matches);
  // Stable: at equal starts the token match, then the private key, then the URL password.
  std::stable_sort(matches.begin(), matches.end(), [](const LeakMatch& a, const LeakMatch& b) { return a.start < b.start; });
  drop_inside_references(text, matches);
  std::vector<LeakMatch> kept;
  kept.reserve(matches.size());
  for (const auto& m : matches)
    if (kept.empty() || m.start >= kept.back().end) kept.push_back(m);
  return kept;
}

std::string finding_id(std::string_view value) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string mask(std::string_view value) {
  // Characters as Unicode scalar values; an ill-formed part counts as one and shows as U+FFFD.
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < value.size();) {
    bool whole = true;
    std::size_t n = util::utf8_step(value, i, whole);
    chars.push_back(whole ? value.substr(i, n) : util::kReplacementChar);
    i += n;
  }
  std::size_t n = chars.size();
  std::size_t k = n < 7 ? 0 : n < 16 ? 3 : n < 32 ? 6 : 10;
  std::string out;
  for (std::size_t i = 0; i < k; ++i) out += chars[i];
  if (n >= 7) out += "\u2026";
  out += "\u2022\u2022\u2022\u2022";
  if (n >= 24) {
    out += chars[n - 2];
    out += chars[n - 1];
  }
  return out;
}

std::string credential_of(std::string_view value) { return std::string(secrets::strip_scheme(value)); }

bool is_placeholder(std::string_view value) {
  static constexpr std::array<std::string_view, 7> kValues{"***", "xxx", "pass", "secret", "******", "password", "<password>"};
  std::string lower = lower_ascii(value);
  if (lower.empty()) return true;
  if (std::find(kValues.begin(), kValues.end(), lower) != kValues.end()) return true;
  return std::all_of(lower.begin(), lower.end(), [](char c) { return c == 'x' || c == '*'; });
}

bool is_secret_value(std::string_view value) {
  std::string_view v = util::trim_unicode(value);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < v.size() && chars < 4;) {
    bool whole = true;
    i += util::utf8_step(v, i, whole);
    ++chars;
  }
  if (chars < 4) return false;
  // is_literal_secret already refuses a lone scheme word.
  if (!secrets::is_literal_secret(v) || is_placeholder(v)) return false;
  static constexpr std::array<std::string_view, 3> kWords{"false", "true", "null"};
  std::string lower = lower_ascii(v);
  return std::find(kWords.begin(), kWords.end(), lower) == kWords.end();
}

}  // namespace molvek::leaks
