#pragma once
// Collection variables under plain names: credentials known only by their value, and plain values
// that must stay as they are. One table for every consumer of the value rule (".env.example",
// the AI masking, the leak guard at git scope, what MCP tools show agents): each consumer's test
// walks `plain_named_values()` and checks its own output row by row.

#include <string>
#include <vector>

#include "tests/leaks/made_keys.hpp"

namespace molvek::secrets::testing {

struct PlainNamedValue {
  std::string name;
  std::string value;
  bool secret;         // the value is a credential by `secrets::value_is_secret`
  std::string shared;  // what ".env.example" keeps of it: `blank_secret_parts`, or the value
  std::string secret_part;  // a piece of the credential that no masked or shared text may hold
};

inline const std::string kDbPassword = "Pg-s3cr3t-9Lw";
inline const std::string kUrlPassword = "ann-Pa55-q7Z";
inline const std::string kClientSecret = "cs-Q7wE9rT2yU4iO6";

inline std::string slack_webhook() {
  return "https://hooks.slack.com/services/T0" + leaks::testing::upper_digits(8) + "/B0" +
         leaks::testing::upper_digits(8) + "/" + leaks::testing::alnum(24);
}

inline std::string private_key() {
  return "-----BEGIN PRIVATE KEY-----\nMIIEv" + leaks::testing::alnum(40) + "\n-----END PRIVATE KEY-----";
}

inline std::vector<PlainNamedValue> plain_named_values() {
  const std::string jwt = leaks::testing::jwt();
  const std::string ghp = leaks::testing::github_token();
  const std::string live = "sk_live_" + leaks::testing::alnum(24);
  const std::string hook = slack_webhook();
  const std::string pem = private_key();
  return {
      {"dbUrl", "postgres://app:" + kDbPassword + "@db/prod", true, "postgres://app:@db/prod", kDbPassword},
      {"userInfo", jwt, true, "", jwt.substr(jwt.size() - 20)},
      {"github", ghp, true, "", ghp.substr(4)},
      {"billing", live, true, "", live.substr(8)},
      {"alerts", hook, true, "", hook.substr(hook.size() - 20)},
      {"signer", pem, true, "", pem.substr(33, 30)},
      {"apiBase", "https://ann:" + kUrlPassword + "@api.test", true, "https://ann:@api.test", kUrlPassword},
      {"tokenUrl", "https://x/token?client_secret=" + kClientSecret + "&audience=shop", true,
       "https://x/token?client_secret=&audience=shop", kClientSecret},
      // Plain values: kept whole everywhere.
      {"passwordPolicy", "strict", false, "strict", ""},
      {"baseUrl", "https://api.test", false, "https://api.test", ""},
      {"dbHost", "postgres://app@db/prod", false, "postgres://app@db/prod", ""},
      {"nextPage", "https://api.test/items?page=2&sort=name", false, "https://api.test/items?page=2&sort=name", ""},
      {"refUrl", "https://ann:{{dbPass}}@api.test", false, "https://ann:{{dbPass}}@api.test", ""},
      {"docs", "https://hooks.slack.com/help", false, "https://hooks.slack.com/help", ""},
  };
}

}  // namespace molvek::secrets::testing
