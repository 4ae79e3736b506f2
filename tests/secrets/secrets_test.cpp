#include "core/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace molvek::secrets {
namespace {

struct NameCase {
  std::string name;
  bool sensitive_name;
  bool sensitive_header;
};

TEST(SensitiveNames, NameAndHeaderWordLists) {
  const NameCase cases[] = {
      {"X-Session-Id", true, true},
      {"client_secret", true, true},
      {"X-Authorization-Hint", true, false},  // "authorization" is a whole-name word for headers
      {"Accept", false, false},
      {"", false, false},
      {"  Authorization  ", true, true},
      {"\tCookie\u00a0", true, true},
      {"X-Auth-Token", true, true},
      {"Set-Cookie", true, false},
      {"Proxy-Authorization", true, true},
      {"X-API-KEY", true, true},
      {"apikey", true, true},
      {"Api_Key_Id", true, true},
      {"passwd", true, false},
      {"X-Private-Key", true, false},
      {"Credentials", true, false},
      {"X-Password", true, true},
      {"content-type", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_sensitive_name(c.name), c.sensitive_name);
    EXPECT_EQ(is_sensitive_header(c.name), c.sensitive_header);
  }
}

// What a redirect to another origin drops: the store's secret headers and the credential
// headers whose names escape it (issue 35: Ocp-Apim-Subscription-Key and X-Auth-Key got through).
TEST(CredentialHeaders, Issue35NamesThatEscapeTheSecretTest) {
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
    EXPECT_EQ(is_credential_header(name), dropped);
  }
}

TEST(SensitiveNames, NameTestDoesNotTrim) {
  // A name with spaces still contains the word; the test is about containment, not equality.
  EXPECT_TRUE(is_sensitive_name(" token "));
  EXPECT_FALSE(is_sensitive_header(" authorization-x "));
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
