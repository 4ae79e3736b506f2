#include "core/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace molvek::secrets {
namespace {

// The one rule, over the names every consumer used to judge with its own list: each row holds
// the answer all of them now share.
TEST(SecretNames, OneRuleForEveryKindOfName) {
  const std::pair<const char*, bool> cases[] = {
      // What the store always moved into ".env"
      {"X-Session-Id", true}, {"client_secret", true}, {"  Authorization  ", true}, {"\tCookie\u00a0", true},
      {"X-Auth-Token", true}, {"Proxy-Authorization", true}, {"X-API-KEY", true}, {"apikey", true},
      {"Api_Key_Id", true}, {"X-Password", true},
      // Names only some consumers knew: now secret everywhere
      {"X-Authorization-Hint", true}, {"Set-Cookie", true}, {"passwd", true}, {"X-Private-Key", true},
      {"Credentials", true}, {"jwt", true}, {"X-JWT", true}, {"otp", true}, {"totpCode", true}, {"pin", true},
      {"PIN", true}, {"pinCode", true}, {"pwd", true}, {"db_pwd2", true}, {"code_verifier", true},
      {"codeVerifier", true}, {"passphrase", true}, {"X-Auth-Key", true}, {"Ocp-Apim-Subscription-Key", true},
      {"X-Hub-Signature-256", true}, {"X-Amz-Signature", true}, {"access_key", true}, {"accessKey", true},
      {"signingKey", true}, {"SigningKey", true}, {"password", true}, {"newPassword", true}, {"dbpassword", true},
      {"accesstoken", true}, {"key", true}, {"sig", true}, {"client_assertion", true}, {"secret:db", true}, {"secret:db_url", true},
      {"WWW-Authenticate", true}, {"pass", true}, {"refresh_token", true}, {"APIKey", true},
      // False positives the word rule keeps out
      {"Accept", false}, {"", false}, {" - _ ", false}, {"content-type", false}, {"shipping", false},
      {"spinner", false}, {"pinned", false}, {"author", false}, {"Authors", false}, {"footpath", false},
      {"hotpot", false}, {"monkey", false}, {"Monkey", false}, {"X-Keep", false}, {"keyboard", false},
      {"Idempotency-Key", false}, {"X-Idempotency-Key", false}, {"public_key", false}, {"sort_key", false},
      {"token_url", false}, {"TokenType", false}, {"secretName", false}, {"password-policy", false},
      {"authorizationUrl", false}, {"If-None-Match", false}, {"X-Request-Id", false}, {"passenger", false},
      {"bypass", false}, {"signal", false}, {"design", false}, {"username", false},
  };
  for (const auto& [name, secret] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_secret_name(name), secret);
    EXPECT_EQ(is_sensitive_name(name), secret);
    EXPECT_EQ(is_sensitive_header(name), secret);
  }
}

// What a redirect to another origin drops: the store's secret headers and the credential
// headers whose names escaped it once (issue 35: Ocp-Apim-Subscription-Key and X-Auth-Key).
TEST(SecretNames, CredentialHeadersOfIssue35) {
  const std::pair<const char*, bool> cases[] = {
      {"Authorization", true},
      {"X-Api-Key", true},
      {"X-Session-Id", true},
      {"Ocp-Apim-Subscription-Key", true},
      {"X-Auth-Key", true},
      {"x-auth-email", true},
      {" X-Functions-Key ", true},
      {"DD-APPLICATION-KEY", true},
      {"X-Master_Key", true},
      {"Private.Key", true},
      {"X-Hub-Signature-256", true},
      {"DPoP", true},
      {"Cf-Access-Client-Id", true},
      {"X-Algolia-Application-Id", true},
      {"X-Forwarded-Client-Cert", true},
      {"X-Api-User", true},
      {"Idempotency-Key", false},
      {"X-Idempotency-Key", false},
      {"Monkey", false},
      {"X-Keep", false},
      {"Accept", false},
      {"Content-Type", false},
      {"If-None-Match", false},
      {"", false},
  };
  for (const auto& [name, dropped] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_sensitive_header(name), dropped);
  }
}

TEST(SecretNames, WordsOfCamelKebabAndSnakeNames) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"signingKey", {"signing", "key"}},
      {"X-Hub-Signature-256", {"x", "hub", "signature", "256"}},
      {"APIKey", {"api", "key"}},
      {"code_verifier", {"code", "verifier"}},
      {"pwd2", {"pwd", "2"}},
      {"  Ocp.Apim__Key ", {"ocp", "apim", "key"}},
      {"caf\u00e9Pin", {"caf", "pin"}},
      {"", {}},
  };
  for (const auto& [name, words] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_words(name), words);
  }
}

TEST(UrlPassword, UserInformationOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://bob:hunter2@h.test/p", "hunter2"},
      {"https://bob:p@ss@h.test/p?a=1", "p@ss"},  // the last "@" ends the user information
      {"https://bob@h.test/", nullptr},
      {"https://h.test/p?u=a:b@c", nullptr},  // an "@" past the authority is no user information
      {"h.test/a:b@c", nullptr},
      {"https://bob:@h.test/", nullptr},
  };
  for (const auto& [url, password] : cases) {
    SCOPED_TRACE(url);
    const Span span = url_password(url);
    if (!password) {
      EXPECT_TRUE(span.empty());
      continue;
    }
    ASSERT_FALSE(span.empty());
    EXPECT_EQ(std::string_view(url).substr(span.begin, span.end - span.begin), password);
  }
}

TEST(SecretMembers, ValuesOfSecretNamedMembersAtAnyDepth) {
  const std::string text =
      R"({"user":"bob","password":"p\"w","pin":482,"otp":null,"session":{"id":"s1","signingKey":"k1"},)"
      R"("list":["password",1],"token_type":"Bearer","codeVerifier":"v1)";
  std::vector<std::string> got;
  for (const auto& v : secret_member_values(text)) got.push_back(text.substr(v.begin, v.end - v.begin) + (v.quoted ? "\"" : "#"));
  // A cut string ends the walk where the text ends.
  EXPECT_EQ(got, (std::vector<std::string>{"p\\\"w\"", "482#", "k1\"", "v1\""}));
}

struct LiteralCase {
  std::string value;
  bool literal;
};

TEST(LiteralSecret, ReferencesAndSchemeWords) {
  const LiteralCase cases[] = {
      {"{{token}}", false},
      {"Bearer {{token}}", false},
      {"{{a}} {{b}}", false},
      {"   ", false},
      {"", false},
      {"Bearer abc123", true},
      {"bearer", false},
      {"BASIC {{x}}", false},
      {"Digest", false},
      {"apiKey", false},
      {"Token {{t}}", false},
      {"Bearers {{t}}", true},
      {"abc{{token}}", true},
      {"{{token}}abc", true},
      {"{{never closed", true},
      {"{{a}} {{unclosed", true},
      {"{{}}", false},
      {"{{a}b}}", false},
      {"s3cr3t", true},
      {"\u3000{{x}}\u3000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_literal_secret(c.value), c.literal);
  }
}

}  // namespace
}  // namespace molvek::secrets
