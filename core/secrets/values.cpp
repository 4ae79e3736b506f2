// Credentials known by their shape rather than by the name they stand under: the token rules
// (vendor prefixes and JWTs, each a fixed prefix and a counted run), private-key blocks, URL
// passwords and webhook URLs, then the reference filter and the overlap walk. The leak scanner
// reports these; every other consumer asks `value_is_secret` and `blank_secret_parts`.

#include <algorithm>
#include <array>
#include <bitset>

#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"

namespace molvek::secrets {

namespace {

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

// JSON Web Encryption: a header ("eyJ", a JSON object), then four more base64url parts, the
// encrypted key empty for direct encryption; exactly five.
std::size_t jwe(std::string_view s, std::size_t at) {
  if (!starts(s, at, "eyJ")) return 0;
  std::size_t i = at;
  static constexpr std::array<std::size_t, 5> kShortest{10, 0, 8, 2, 8};
  for (std::size_t part = 0; part < 5; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return 0;
      ++i;
    }
    std::size_t n = run(s, i, is_word);
    if (n < kShortest[part]) return 0;
    i += n;
  }
  if (i < s.size() && s[i] == '.') return 0;
  return i - at;
}

constexpr bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool is_base64(char c) { return is_alnum(c) || c == '+' || c == '/' || c == '='; }
bool cls_hex(char c) { return is_hex(c); }
bool cls_base64(char c) { return is_base64(c); }
bool cls_upper_digit(char c) { return is_upper_digit(c); }

// The public token formats of other vendors: a fixed prefix and a run of at least so many
// characters of one class.
struct Prefixed {
  std::string_view prefix;
  bool (*cls)(char);
  std::size_t shortest;
};

template <std::size_t N>
std::size_t any_prefixed(std::string_view s, std::size_t at, const std::array<Prefixed, N>& forms) {
  for (const auto& f : forms)
    if (starts(s, at, f.prefix)) return prefixed_run(s, at, f.prefix, f.cls, f.shortest);
  return 0;
}

std::size_t stripe_webhook(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"whsec_", cls_base64, 24}}});
}
std::size_t google_oauth(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 2>{{{"GOCSPX-", cls_word, 24}, {"ya29.", cls_word, 20}}});
}
std::size_t hugging_face(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"hf_", cls_alnum, 30}}});
}
std::size_t pypi(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"pypi-", cls_word, 50}}});
}
std::size_t docker(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"dckr_pat_", cls_word, 20}}});
}
std::size_t shopify(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 4>{{{"shpat_", cls_hex, 32}, {"shpss_", cls_hex, 32},
                                                      {"shpca_", cls_hex, 32}, {"shppa_", cls_hex, 32}}});
}
std::size_t digitalocean(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 3>{{{"dop_v1_", cls_hex, 64}, {"doo_v1_", cls_hex, 64}, {"dor_v1_", cls_hex, 64}}});
}
std::size_t databricks(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"dapi", cls_hex, 32}}});
}
std::size_t linear(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"lin_api_", cls_alnum, 40}}});
}
std::size_t planetscale(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 3>{{{"pscale_tkn_", cls_word, 32}, {"pscale_pw_", cls_word, 32},
                                                      {"pscale_oauth_", cls_word, 32}}});
}
std::size_t rubygems(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"rubygems_", cls_hex, 48}}});
}
std::size_t grafana(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 2>{{{"glsa_", cls_word, 32}, {"glc_", cls_base64, 32}}});
}
std::size_t xai(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"xai-", cls_alnum, 70}}});
}
std::size_t groq(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"gsk_", cls_alnum, 50}}});
}
std::size_t vault(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 2>{{{"hvs.", cls_word, 24}, {"hvb.", cls_word, 24}}});
}
std::size_t age(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"AGE-SECRET-KEY-1", cls_upper_digit, 50}}});
}
std::size_t openrouter(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"sk-or-v1-", cls_hex, 48}}});
}
std::size_t tailscale(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 1>{{{"tskey-", cls_word, 20}}});
}
std::size_t sentry(std::string_view s, std::size_t at) {
  return any_prefixed(s, at, std::array<Prefixed, 2>{{{"sntrys_", cls_base64, 40}, {"sntryu_", cls_hex, 64}}});
}

// A webhook URL from its host on (the token pass sees it after "//" or a subdomain's "."): a
// known integration's host and path, then a run of path characters. `shape_matches` takes in
// the scheme and the rest of the host before it, since the whole URL is the credential.
constexpr bool is_hook_path(char c) { return is_alnum(c) || c == '-' || c == '_' || c == '/'; }

std::size_t webhook(std::string_view s, std::size_t at) {
  static constexpr std::array<std::string_view, 8> kPrefixes{
      "hooks.slack.com/services/",  "hooks.slack.com/workflows/",   "hooks.slack.com/triggers/",
      "discord.com/api/webhooks/",  "discordapp.com/api/webhooks/", "webhook.office.com/webhookb2/",
      "outlook.office.com/webhook/", "hooks.zapier.com/hooks/catch/"};
  const std::string_view p = which_prefix(s, at, kPrefixes);
  if (p.empty()) return 0;
  std::size_t n = 0;
  while (at + p.size() + n < s.size() && is_hook_path(s[at + p.size() + n])) ++n;
  return n >= 8 ? p.size() + n : 0;
}

struct TokenRule {
  std::string_view rule;
  std::string_view label;
  bool high;
  Matcher match;
};

constexpr std::array<TokenRule, 33> kTokenRules{{
    {"aws-access-key", "AWS access key", true, aws},
    {"github-token", "GitHub token", true, github},
    {"gitlab-token", "GitLab token", true, gitlab},
    {"stripe-live-key", "Stripe live key", true, stripe_live},
    {"stripe-test-key", "Stripe test key", false, stripe_test},
    {"slack-token", "Slack token", true, slack},
    {"anthropic-key", "Anthropic API key", true, anthropic},
    {"openai-key", "OpenAI API key", true, openai},
    {"google-api-key", "Google API key", true, google},
    {"sendgrid-key", "SendGrid API key", true, sendgrid},
    {"npm-token", "npm token", true, npm},
    {"jwt", "JWT", false, jwt},
    {"webhook-url", "Webhook URL", true, webhook},
    {"jwe", "JWE", false, jwe},                                           // 13
    {"stripe-webhook-secret", "Stripe webhook secret", true, stripe_webhook},
    {"google-oauth", "Google OAuth secret", true, google_oauth},          // 15
    {"huggingface-token", "Hugging Face token", true, hugging_face},
    {"pypi-token", "PyPI token", true, pypi},                             // 17
    {"docker-token", "Docker token", true, docker},
    {"shopify-token", "Shopify token", true, shopify},                    // 19
    {"digitalocean-token", "DigitalOcean token", true, digitalocean},
    {"databricks-token", "Databricks token", true, databricks},           // 21
    {"linear-key", "Linear API key", true, linear},
    {"planetscale-token", "PlanetScale token", true, planetscale},        // 23
    {"rubygems-key", "RubyGems API key", true, rubygems},
    {"grafana-token", "Grafana token", true, grafana},                    // 25
    {"xai-key", "xAI API key", true, xai},
    {"groq-key", "Groq API key", true, groq},                             // 27
    {"vault-token", "Vault token", true, vault},
    {"age-key", "age secret key", true, age},                             // 29
    {"openrouter-key", "OpenRouter API key", true, openrouter},
    {"tailscale-key", "Tailscale key", true, tailscale},                  // 31
    {"sentry-token", "Sentry token", true, sentry},
}};

bool passes_filters(std::string_view match) {
  static constexpr std::array<std::string_view, 9> kPlaceholderWords{
      "xxxx", "example", "your_", "your-", "placeholder", "redacted", "changeme", "dummy", "0000000000"};
  std::string lower = util::lower_ascii(match);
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
  for (char c : std::string_view("AgsrxeSnhdwoGplyt")) t[static_cast<unsigned char>(c)] |= kRuleStart;
  return t;
}();

// The rules whose prefix can start with the two characters at `at`, in table order (no two
// prefixes match at one position, so the order only fixes which is tried first); null-ended.
using RuleList = std::array<const TokenRule*, 6>;

const RuleList& rules_for(std::string_view s, std::size_t at) {
  static constexpr RuleList kNone{};
  static constexpr auto R = [](std::size_t k) { return &kTokenRules[k]; };
  static constexpr RuleList kAws{R(0)}, kGoogle{R(8)}, kGithub{R(1)}, kGitlab{R(2), R(25)}, kStripe{R(3), R(4)},
      kSk{R(3), R(4), R(6), R(30), R(7)}, kSlack{R(5), R(26)}, kJwt{R(11), R(13)}, kSendgrid{R(9)}, kNpm{R(10)},
      kWebhook{R(12)}, kWhsec{R(14)}, kGoogleOauth{R(15)}, kHf{R(16)}, kPypi{R(17)}, kDocker{R(18)}, kShopify{R(19)},
      kDo{R(20)}, kDatabricks{R(21)}, kLinear{R(22)}, kPscale{R(23)}, kRubygems{R(24)}, kGroq{R(27)}, kVault{R(28)},
      kAge{R(29)}, kTailscale{R(31)}, kSentry{R(32)};
  char second = at + 1 < s.size() ? s[at + 1] : '\0';
  switch (s[at]) {
    case 'A': return second == 'K' || second == 'S' ? kAws : second == 'I' ? kGoogle : second == 'G' ? kAge : kNone;
    case 'G': return second == 'O' ? kGoogleOauth : kNone;
    case 'g': return second == 'h' || second == 'i' ? kGithub : second == 'l' ? kGitlab : second == 's' ? kGroq : kNone;
    case 's': return second == 'k' ? kSk : second == 'h' ? kShopify : second == 'n' ? kSentry : kNone;
    case 'r': return second == 'k' ? kStripe : second == 'u' ? kRubygems : kNone;
    case 'x': return second == 'o' || second == 'a' ? kSlack : kNone;
    case 'e': return second == 'y' ? kJwt : kNone;
    case 'y': return second == 'a' ? kGoogleOauth : kNone;
    case 'S': return second == 'G' ? kSendgrid : kNone;
    case 'n': return second == 'p' ? kNpm : kNone;
    case 'h': return second == 'o' ? kWebhook : second == 'f' ? kHf : second == 'v' ? kVault : kNone;
    case 'd':
      return second == 'i' ? kWebhook : second == 'c' ? kDocker : second == 'o' ? kDo : second == 'a' ? kDatabricks : kNone;
    case 'w': return second == 'e' ? kWebhook : second == 'h' ? kWhsec : kNone;
    case 'o': return second == 'u' ? kWebhook : kNone;
    case 'p': return second == 'y' ? kPypi : second == 's' ? kPscale : kNone;
    case 'l': return second == 'i' ? kLinear : kNone;
    case 't': return second == 's' ? kTailscale : kNone;
    default: return kNone;
  }
}

void scan_tokens(std::string_view s, std::vector<ShapeMatch>& out) {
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
          out.push_back({r.rule, r.label, i, i + n, r.high});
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

constexpr TokenRule kPrivateKey{"private-key", "Private key", true, nullptr};
constexpr TokenRule kUrlPassword{"url-password", "Password in URL", true, nullptr};

void scan_private_keys(std::string_view s, std::vector<ShapeMatch>& out) {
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
    out.push_back({kPrivateKey.rule, kPrivateKey.label, open, end, kPrivateKey.high});
    pos = end;
  }
}

void scan_url_passwords(std::string_view s, std::vector<ShapeMatch>& out) {
  for (const auto& info : url_user_infos(s)) {
    if (info.password.empty()) continue;
    const std::string_view password = s.substr(info.password.begin, info.password.end - info.password.begin);
    if (!is_literal_secret(password) || is_placeholder(password)) continue;
    out.push_back({kUrlPassword.rule, kUrlPassword.label, info.password.begin, info.password.end, kUrlPassword.high});
  }
}

constexpr TokenRule kDsnPassword{"dsn-password", "Password in a database DSN", true, nullptr};

// Go's database DSN, "user:password@tcp(host:3306)/db" (also unix, udp and the bare "@("): no
// "://", so the URL reader does not see it. The user information runs back from the "@" to a
// blank, a quote, "=" or the text's start; the password is what follows its first ":".
void scan_dsn_passwords(std::string_view s, std::vector<ShapeMatch>& out) {
  static constexpr std::array<std::string_view, 4> kProtocols{"@tcp(", "@unix(", "@udp(", "@("};
  std::size_t floor = 0;  // where the previous DSN ended: no user information runs back past it
  for (std::size_t at = s.find("@"); at != std::string_view::npos; at = s.find('@', at + 1)) {
    if (which_prefix(s, at, kProtocols).empty()) continue;
    std::size_t b = at;
    while (b > floor) {
      const unsigned char c = static_cast<unsigned char>(s[b - 1]);
      if (c <= ' ' || c == '"' || c == '\'' || c == '=' || c == '`' || c == '@' || c == '/') break;
      --b;
    }
    floor = at + 1;
    const std::size_t colon = s.substr(b, at - b).find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::size_t pb = b + colon + 1;
    const std::string_view password = s.substr(pb, at - pb);
    if (password.empty() || !is_literal_secret(password) || is_placeholder(password)) continue;
    out.push_back({kDsnPassword.rule, kDsnPassword.label, pb, at, kDsnPassword.high});
  }
}

// Drops matches that start inside a `{{...}}` reference; `matches` sorted by start.
void drop_inside_references(std::string_view s, std::vector<ShapeMatch>& matches) {
  std::size_t last_close_anywhere = s.rfind("}}");
  std::size_t i = 0;
  std::ptrdiff_t last_open = -1, last_close = -1;
  std::erase_if(matches, [&](const ShapeMatch& m) {
    for (; i < m.start && i < s.size(); ++i) {
      if (i + 1 < s.size() && s[i] == '{' && s[i + 1] == '{') last_open = static_cast<std::ptrdiff_t>(i);
      if (i + 1 < s.size() && s[i] == '}' && s[i + 1] == '}') last_close = static_cast<std::ptrdiff_t>(i);
    }
    return last_open >= 0 && last_close < last_open && last_close_anywhere != std::string_view::npos &&
           last_close_anywhere >= m.start;
  });
}


// The end of a URL written in a text: white space, a quote, an angle bracket, a backslash (the
// escape of a JSON string) or a control character.
std::size_t url_end(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`' || c == 0x7f) break;
    ++i;
  }
  return i;
}

// Where the scheme before a "://" at `sep` begins: the letters, digits and "+-." before it.
std::size_t scheme_start(std::string_view s, std::size_t sep) {
  std::size_t b = sep;
  while (b > 0 && (is_alnum(s[b - 1]) || s[b - 1] == '+' || s[b - 1] == '-' || s[b - 1] == '.')) --b;
  return b;
}

// Every "://" in the text, in order: f(scheme begin, authority begin, URL end). A URL inside
// another ("?next=https://...") ends where the outer one does, so each end is found once and
// the walk stays linear however many "://" a text holds.
template <class F>
void each_url(std::string_view s, F&& f) {
  std::size_t pos = 0;
  std::size_t end = 0;
  while ((pos = s.find("://", pos)) != std::string_view::npos) {
    const std::size_t begin = scheme_start(s, pos);
    if (pos + 3 >= end) end = url_end(s, pos + 3);
    if (begin < pos) f(begin, pos + 3, end);
    pos += 3;
  }
}

// A URL inside another's query ("?next=https://b/?token=v") shares its end: its pairs are read
// with the outer's ("?" separates pairs after the first), and each end once.
void secret_query_values(std::string_view s, std::vector<Span>& out) {
  std::size_t done = 0;
  each_url(s, [&](std::size_t, std::size_t authority, std::size_t end) {
    if (end <= done) return;
    done = end;
    std::size_t i = authority;
    while (i < end && s[i] != '?' && s[i] != '#') ++i;
    auto separates = [&](char c) { return c == '&' || c == ';' || c == '#' || c == '?'; };
    while (i < end) {
      const std::size_t name_begin = ++i;  // past "?", "#", "&" or ";"
      while (i < end && s[i] != '=' && !separates(s[i])) ++i;
      if (i >= end || s[i] != '=') continue;
      const std::string name = form_decoded(s.substr(name_begin, i - name_begin));
      const std::size_t value_begin = ++i;
      while (i < end && !separates(s[i])) ++i;
      const std::string_view value = s.substr(value_begin, i - value_begin);
      if (is_secret_query_pair(name, value) && is_literal_secret(value) && !is_placeholder(value))
        out.push_back({value_begin, i});
    }
  });
}

// Spans sorted by start, none overlapping: the earlier start wins.
std::vector<Span> without_overlaps(std::vector<Span> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> kept;
  for (const Span& sp : spans)
    if (kept.empty() || sp.begin >= kept.back().end) kept.push_back(sp);
  return kept;
}

bool is_url(std::string_view value) {
  const std::size_t sep = value.find("://");
  if (sep == std::string_view::npos || sep == 0 || scheme_start(value, sep) != 0) return false;
  return url_end(value, 0) == value.size();
}

}  // namespace

std::vector<ShapeMatch> shape_matches(std::string_view text) {
  std::vector<ShapeMatch> matches;
  scan_tokens(text, matches);
  scan_private_keys(text, matches);
  scan_url_passwords(text, matches);
  scan_dsn_passwords(text, matches);
  // A webhook URL is the credential whole: from its scheme, and the host's first labels, on.
  for (ShapeMatch& m : matches) {
    if (m.rule != "webhook-url") continue;
    while (m.start > 0 && (is_alnum(text[m.start - 1]) || text[m.start - 1] == '-' || text[m.start - 1] == '.')) --m.start;
    if (m.start >= 3 && text.substr(m.start - 3, 3) == "://") m.start = scheme_start(text, m.start - 3);
  }
  // Stable: at equal starts the token match, then the private key, then the URL password.
  std::stable_sort(matches.begin(), matches.end(), [](const ShapeMatch& a, const ShapeMatch& b) { return a.start < b.start; });
  drop_inside_references(text, matches);
  std::vector<ShapeMatch> kept;
  kept.reserve(matches.size());
  for (const auto& m : matches)
    if (kept.empty() || m.start >= kept.back().end) kept.push_back(m);
  return kept;
}

bool is_placeholder(std::string_view value) {
  static constexpr std::array<std::string_view, 7> kValues{"***", "xxx", "pass", "secret", "******", "password", "<password>"};
  std::string lower = util::lower_ascii(value);
  if (lower.empty()) return true;
  if (std::find(kValues.begin(), kValues.end(), lower) != kValues.end()) return true;
  return std::all_of(lower.begin(), lower.end(), [](char c) { return c == 'x' || c == '*'; });
}

std::vector<Span> secret_value_parts(std::string_view value) {
  std::vector<Span> spans;
  for (const ShapeMatch& m : shape_matches(value)) spans.push_back({m.start, m.end});
  secret_query_values(value, spans);
  for (const Span& sp : scheme_credentials(value)) spans.push_back(sp);
  for (const Span& sp : command_line_passwords(value)) spans.push_back(sp);
  // A value that is itself a body or a form ('{"password":"v"}', "token=v"): its secret members.
  for (const auto& v : body_secret_values(value)) {
    const std::string_view part = value.substr(v.begin, v.end - v.begin);
    // A pair's value stops at "}": "token={{t}}" holds a reference, not the text "{{t".
    if (v.name.empty() || value.substr(v.begin).starts_with("{{")) continue;
    if (is_literal_secret(part) && !is_placeholder(util::trim_ascii(part))) spans.push_back({v.begin, v.end});
  }
  return without_overlaps(std::move(spans));
}

bool value_is_secret(std::string_view value) { return !secret_value_parts(value).empty(); }

bool is_secret_as_a_whole(std::string_view name, std::string_view value) {
  if (name.starts_with("secret:")) return true;
  // "tokenBase = https://auth.test": the name says what the URL is for, not that it is a secret.
  return is_secret_name(name) && !is_url(util::trim_ascii(value));
}

std::vector<Span> secret_pair_parts(std::string_view name, std::string_view value) {
  if (!is_secret_as_a_whole(name, value)) return secret_value_parts(value);
  const std::string_view t = util::trim_unicode(value);
  if (t.empty()) return {};
  const auto begin = static_cast<std::size_t>(t.data() - value.data());
  return {Span{begin, begin + t.size()}};
}

bool is_secret_pair(std::string_view name, std::string_view value) {
  return is_secret_as_a_whole(name, value) || value_is_secret(value);
}

std::string blank_secret_parts(std::string_view value) {
  const std::string_view url = util::trim_ascii(value);
  if (!is_url(url)) return {};
  const std::size_t offset = static_cast<std::size_t>(url.data() - value.data());
  std::string out;
  std::size_t at = offset;
  for (const Span& sp : secret_value_parts(value)) {
    if (sp.begin < offset || sp.end > offset + url.size() || (sp.begin == offset && sp.end == offset + url.size()))
      return {};  // the whole URL is the credential
    out.append(value.substr(at, sp.begin - at));
    at = sp.end;
  }
  out.append(value.substr(at, offset + url.size() - at));
  return out;
}

std::string shared_value(std::string_view name, std::string_view value) {
  if (is_secret_as_a_whole(name, value)) return {};
  return value_is_secret(value) ? blank_secret_parts(value) : std::string(value);
}

std::vector<std::string> saved_secret_values(const std::map<std::string, std::string>& variables) {
  SecretSet set;
  for (const auto& [name, value] : variables) {
    const std::string_view v = util::trim_unicode(value);
    if (is_literal_secret(v) && !is_placeholder(v)) set.add_named(name, v);
  }
  return set.values();
}

}  // namespace molvek::secrets
