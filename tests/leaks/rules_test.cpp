#include <gtest/gtest.h>

#include "core/leaks/leaks.hpp"
#include "core/secrets/secrets.hpp"
#include "tests/leaks/made_keys.hpp"

namespace molvek::leaks {
namespace {

using namespace testing;

struct Hit {
  std::string rule;
  std::string text;
  bool operator==(const Hit&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.rule << ":" << h.text; }

std::vector<Hit> hits(std::string_view text) {
  std::vector<Hit> out;
  for (const auto& m : scan_text(text)) {
    EXPECT_LT(m.start, m.end);
    out.push_back({std::string(m.rule), std::string(text.substr(m.start, m.end - m.start))});
  }
  return out;
}

struct Case {
  std::string name;
  std::string text;
  std::vector<Hit> expected;
};

void run_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(hits(c.text), c.expected) << c.name << ": " << c.text;
}

TEST(LeakRules, EachVendorShapeAndItsNearMisses) {
  const std::string gh40 = "ghp_" + alnum(40);
  const std::string fine = "github_pat_" + cycle("aQ7w_E9rT2yU4", 22);
  const std::string gitlab = "glpat-" + word(20);
  const std::string live = "sk_live_" + alnum(24);
  const std::string test = "rk_test_" + alnum(16);
  const std::string slack = "xoxb-1234567890-" + alnum(12);
  const std::string app = "xapp-1-" + alnum(10);
  const std::string anthropic = "sk-ant-api03-" + word(40);
  const std::string project = "sk-proj-" + word(20);
  const std::string legacy = "sk-" + alnum(32);
  const std::string google = "AIza" + word(35);
  const std::string sendgrid = "SG." + word(22) + "." + word(43);
  const std::string npm = "npm_" + alnum(36);
  run_table({
      {"aws", aws_key(), {{"aws-access-key", aws_key()}}},
      {"aws temporary", "ASIA" + upper_digits(16), {{"aws-access-key", "ASIA" + upper_digits(16)}}},
      {"aws then slash", aws_key() + "/x", {{"aws-access-key", aws_key()}}},
      {"aws then quote", "\"" + aws_key() + "\"", {{"aws-access-key", aws_key()}}},
      {"aws then lower-case letter", aws_key() + "q", {}},
      {"aws with 17", "AKIA" + upper_digits(17), {}},
      {"aws with one repeated digit", "AKIA1111111111111111", {}},
      {"github classic 36", github_token(), {{"github-token", github_token()}}},
      {"github classic 40", gh40, {{"github-token", gh40}}},
      {"github classic 35", "ghp_" + alnum(35), {}},
      {"github fine-grained", fine, {{"github-token", fine}}},
      {"github fine-grained 21", "github_pat_" + alnum(21), {}},
      {"gitlab", gitlab, {{"gitlab-token", gitlab}}},
      {"gitlab 19", "glpat-" + word(19), {}},
      {"stripe live", live, {{"stripe-live-key", live}}},
      {"stripe live 15", "sk_live_" + alnum(15), {}},
      {"stripe test", test, {{"stripe-test-key", test}}},
      {"slack", slack, {{"slack-token", slack}}},
      {"slack app-level", app, {{"slack-token", app}}},
      {"slack 9", "xoxp-" + alnum(9), {}},
      {"anthropic", anthropic, {{"anthropic-key", anthropic}}},
      {"openai project", project, {{"openai-key", project}}},
      {"openai legacy", legacy, {{"openai-key", legacy}}},
      {"openai legacy 31", "sk-" + alnum(31), {}},
      {"google 35", google, {{"google-api-key", google}}},
      {"google 34", "AIza" + word(34), {}},
      {"google 36", "AIza" + word(36), {}},
      {"sendgrid", sendgrid, {{"sendgrid-key", sendgrid}}},
      {"sendgrid short part", "SG." + word(21) + "." + word(43), {}},
      {"npm", npm, {{"npm-token", npm}}},
      {"npm 35", "npm_" + alnum(35), {}},
      {"jwt", jwt(), {{"jwt", jwt()}}},
      {"jwt with a short part", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi.abcdefghijkl", {}},
      {"jwt whose second part is no object", "eyJhbGciOiJIUzI1NiJ9.abcdefghijklmnop.abcdefghijkl", {}},
  });
}

TEST(LeakRules, PlaceholdersAndReferencesGiveNothing) {
  run_table({
      {"empty", "", {}},
      {"separators only", " :,;{}\"' \n", {}},
      {"xxxx body", "sk-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", {}},
      {"example inside", "ghp_" + alnum(20) + "EXAMPLE" + alnum(16), {}},
      {"your_ inside", "sk-proj-your_" + word(20), {}},
      {"redacted", "glpat-REDACTED" + word(20), {}},
      {"ten zeros", "npm_0000000000" + alnum(30), {}},
      {"angle placeholder", "Authorization: Bearer <your token>", {}},
      {"inside a reference", "{{" + github_token() + "}}", {}},
      {"inside a reference with spaces", "{{ x " + github_token() + " }}", {}},
      {"after a closed reference", "{{a}} " + github_token(), {{"github-token", github_token()}}},
      {"after an unclosed reference", "{{ " + github_token(), {{"github-token", github_token()}}},
  });
}

TEST(LeakRules, CandidatePositionsInsideTokens) {
  const std::string k = aws_key();
  run_table({
      {"after =", "key=" + k, {{"aws-access-key", k}}},
      {"after +", "a+" + k, {{"aws-access-key", k}}},
      {"after .", "a." + k, {{"aws-access-key", k}}},
      {"after /", "/path/" + k, {{"aws-access-key", k}}},
      {"after _", "key_" + k, {}},
      {"after -", "key-" + k, {}},
      {"glued to a word", "zz" + k, {}},
      {"two in a row", k + " " + github_token(), {{"aws-access-key", k}, {"github-token", github_token()}}},
      {"non-ASCII separates", "\xC3\xA9" + k + "\xC3\xA9", {{"aws-access-key", k}}},
      {"invalid UTF-8 around", "\xFF\xFE" + k + "\xC3", {{"aws-access-key", k}}},
  });
}

TEST(LeakRules, PrivateKeysUrlPasswordsAndOverlaps) {
  const std::string block = "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA" + alnum(40) + "\n-----END RSA PRIVATE KEY-----";
  const std::string open = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA";
  const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB" + alnum(20) + "\n-----END CERTIFICATE-----";
  run_table({
      {"closed block", "key: " + block + " tail", {{"private-key", block}}},
      {"unclosed block runs to the end", "x " + open, {{"private-key", open}}},
      {"certificate", cert, {}},
      {"end marker line not closed", "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY",
       {{"private-key", "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY"}}},
      {"url password", "https://bob:s3cr3tPass@example.org/x", {{"url-password", "s3cr3tPass"}}},
      {"first colon, last at", "https://u:p:q@a@host/", {{"url-password", "p:q@a"}}},
      {"placeholder password", "https://bob:password@host", {}},
      {"stars", "https://bob:***@host", {}},
      {"only x", "https://bob:XXXXXX@host", {}},
      {"reference password", "https://bob:{{pw}}@host", {}},
      {"no user-info", "https://host/a:b@c", {}},
      {"authority ends at quote", "'https://host' and u:v@w", {}},
      {"token wins over url password at equal start", "https://u:" + github_token() + "@h",
       {{"github-token", github_token()}}},
      {"smaller start wins", "https://u:pw." + aws_key() + "@h", {{"url-password", "pw." + aws_key()}}},
  });
}

TEST(LeakRules, FindingIdMaskAndValueTests) {
  EXPECT_EQ(finding_id("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(finding_id(""), "e3b0c44298fc1c14");
  const std::string bullets = "\u2022\u2022\u2022\u2022";
  struct M {
    std::string value, masked;
  };
  for (const auto& [value, masked] : std::vector<M>{
           {"", bullets},
           {"abcdef", bullets},
           {"abcdefg", "abc\u2026" + bullets},
           {"abcdefghijklmno", "abc\u2026" + bullets},
           {"abcdefghijklmnop", "abcdef\u2026" + bullets},
           {"abcdefghijklmnopqrstuvwx", "abcdef\u2026" + bullets + "wx"},
           {alnum(32), alnum(10) + "\u2026" + bullets + alnum(32).substr(30)},
           {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u2026" + bullets},
           {"ab\xFF" "defg", "ab\xEF\xBF\xBD\u2026" + bullets},
       })
    EXPECT_EQ(mask(value), masked) << value;

  EXPECT_EQ(credential_of("Bearer"), "Bearer");
  EXPECT_EQ(credential_of("  basic    abc123  "), "abc123");
  EXPECT_EQ(credential_of("TOKEN t0k"), "t0k");
  EXPECT_EQ(credential_of("Bearerx y"), "Bearerx y");

  for (std::string_view v : {"null", "TRUE", "Bearer", "abc", "{{token}}", " Bearer {{t}} ", "password", "xxxxxx", ""})
    EXPECT_FALSE(is_secret_value(v)) << v;
  for (std::string_view v : {"s3cr3t-v4lue", "abcd", "Bearer abc"}) EXPECT_TRUE(is_secret_value(v)) << v;

  for (std::string_view v : {"", "***", "XXX", "Pass", "<password>", "x*x*"}) EXPECT_TRUE(is_placeholder(v)) << v;
  for (std::string_view v : {" password", "pa55", "secrets"}) EXPECT_FALSE(is_placeholder(v)) << v;

  // The scanner's member names follow the one secret rule; a bare "key" is secret there too.
  for (std::string_view k : {"api_key", "API-Key", "apiKey", "client_secret", "refreshToken", "x-signature", " pwd ", "key"})
    EXPECT_TRUE(secrets::is_secret_name(k)) << k;
  for (std::string_view k : {"", "  ", "token_url", "TokenType", "secretName", "password-policy", "name"})
    EXPECT_FALSE(secrets::is_secret_name(k)) << k;
}

// Bounds: huge and hostile texts end in linear time. Each would take minutes with a backtracking
// or quadratic matcher.
TEST(LeakRules, HugeAndHostileTextsStayLinear) {
  auto repeat = [](std::string_view unit, std::size_t total) {
    std::string s;
    s.reserve(total + unit.size());
    while (s.size() < total) s += unit;
    return s;
  };
  const std::size_t mb = 1 << 20;
  std::string big = repeat("a", 50 * mb);
  big += " " + aws_key();
  EXPECT_EQ(hits(big), (std::vector<Hit>{{"aws-access-key", aws_key()}}));
  for (std::string_view unit : {"ghp_", "eyJ.", "=sk-", "-----BEGIN ", "://u:p@", "{{", "\xFF", "SG.", "/AKIA",
                                "https://hooks.slack.com/services/", "http://hooks.slack.com/services/Zq8wE9rT2yU4iO6p/"}) {
    std::string s = repeat(unit, mb);
    (void)scan_text(s);
  }
  EXPECT_EQ(hits(repeat("-----BEGIN PRIVATE KEY-----", mb)).size(), 1u);
}

}  // namespace
}  // namespace molvek::leaks
