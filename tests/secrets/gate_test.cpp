#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/secrets/gate.hpp"

namespace molvek::secrets {
namespace {

const std::string kHome = "http://127.0.0.1:8001";
const std::string kOther = "http://127.0.0.1:8002";
const std::string kIssuer = "http://127.0.0.1:8003";
const std::string kSaved = "Zq8+Kp2/Vw9=Lr4Tx6N";
const std::string kNoted = "note " + kSaved;  // fields hold views: the texts outlive the table

// One hop through the gate: where a secret sits, whose it is, where the hop goes.
TEST(WireGate, RefusesEverySecretThatGoesToAnotherOrigin) {
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<BodyField> body;
    std::string to;
    bool redirect;
    const char* refused;  // where, or nullptr when it goes
    std::string owner;
    std::vector<std::size_t> dropped;
  };
  const std::string pct = "Zq8%2BKp2%2FVw9%3DLr4Tx6N";
  const std::vector<Case> cases = {
      {"plain to another origin", kOther + "/x?a=1", {{"X-Keep", "yes"}}, {{"", "{\"a\":1}"}}, kOther, false, nullptr, "", {}},
      {"saved value at home", kHome + "/x?k=" + kSaved, {{"X-Note", kSaved}}, {{"", kSaved}}, kHome, false, nullptr, "", {}},
      {"saved value in the query", kOther + "/x?k=" + pct, {}, {}, kOther, false, "URL", kHome, {}},
      {"saved value in a plain header", kOther + "/", {{"X-Note", kSaved}}, {}, kOther, false, "header X-Note", kHome, {}},
      {"saved value inside a header", kOther + "/", {{"X-Trace", "t=" + pct}}, {}, kOther, true, "header X-Trace", kHome, {}},
      {"saved value in a body under a plain name", kOther + "/", {}, {{"p", kSaved}}, kOther, true, "body (p)", kHome, {}},
      {"saved value in a raw body", kOther + "/", {}, {{"", kNoted}}, kOther, true, "body (a saved secret)", kHome, {}},
      {"password by its name on a redirect", kOther + "/", {}, {{"", "{\"password\":\"Hunt3r-Two\"}"}}, kOther, true,
       "body (password)", kHome, {}},
      {"credential header on a redirect is dropped", kOther + "/", {{"X-Keep", "1"}, {"Authorization", "Bearer " + kSaved}},
       {}, kOther, true, nullptr, "", {1}},
      {"a token by its shape in a plain header", kOther + "/", {{"X-Id", "ghp_Q7wE9rT2aaaaaaaaaaaaaaaaaaaaaaaaaaaa"}}, {},
       kOther, true, "header X-Id", kHome, {}},
      {"issued token to its issuer", kIssuer + "/", {{"X-T", "tok-9f8e7d6c5b"}}, {}, kIssuer, false, nullptr, "", {}},
      {"issued token to another origin", kOther + "/hop", {{"X-T", "tok-9f8e7d6c5b"}}, {}, kOther, false, "header X-T",
       kIssuer, {}},
      {"issued token in the query", kOther + "/hop?k=tok-9f8e7d6c5b", {}, {}, kOther, false, "URL", kIssuer, {}},
      {"issued token at home is foreign too", kHome + "/x", {{"X-T", "tok-9f8e7d6c5b"}}, {}, kHome, false, "header X-T",
       kIssuer, {}},
      {"Basic of the client pair echoed", kOther + "/", {{"X-Echo", "was Y2xpZW50LTE6Y2wtczNjcjN0LXZhbA=="}}, {}, kOther,
       false, "header X-Echo", kIssuer, {}},
  };
  WireSecrets secrets;
  secrets.add(kSaved);
  secrets.add("tok-9f8e7d6c5b", kIssuer);
  secrets.add_basic("client-1", "cl-s3cr3t-val", kIssuer);
  const std::vector<std::string> home{kHome};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireHop hop{c.url, c.headers, c.body, {}};
    auto verdict = gate_hop(hop, secrets, GateRule{c.to, home, {}, c.redirect});
    if (c.refused) {
      ASSERT_TRUE(verdict.refused);
      EXPECT_EQ(verdict.refused->where, c.refused);
      EXPECT_EQ(verdict.refused->owner, c.owner);
      EXPECT_EQ(crossing_text(*verdict.refused).find(kSaved), std::string::npos);
    } else {
      EXPECT_FALSE(verdict.refused) << verdict.refused->where;
      EXPECT_EQ(verdict.dropped, c.dropped);
    }
  }
}

// What the user allowed, a secret of two origins, and a caller that lists the hop's own
// credentials itself (an agent's own text left out).
TEST(WireGate, AllowedDestinationsAndOwners) {
  WireSecrets secrets;
  secrets.add("tok-9f8e7d6c5b", kIssuer);
  secrets.add("tok-9f8e7d6c5b", kHome);
  const std::vector<std::pair<std::string, std::string>> headers{{"X-T", "tok-9f8e7d6c5b"},
                                                                 {"Authorization", "Bearer agents-own-Tok3n"}};
  const std::vector<std::string> home{kHome};
  const std::vector<std::string> allowed{kOther};
  WireHop hop{kOther + "/", headers, {}, {}};
  EXPECT_TRUE(gate_hop(hop, secrets, GateRule{kOther, home, {}, false, false}).refused);
  EXPECT_FALSE(gate_hop(hop, secrets, GateRule{kOther, home, allowed, false, false}).refused);
  // The value belongs to the home as well: it goes there.
  WireHop home_hop{kHome + "/", headers, {}, {}};
  EXPECT_FALSE(gate_hop(home_hop, secrets, GateRule{kHome, home, {}, false}).refused);
  // The agent's own Authorization, not listed, passes when the rule is not asked.
  const std::vector<std::pair<std::string, std::string>> own{{"Authorization", "Bearer agents-own-Tok3n"}};
  WireHop own_hop{kOther + "/", own, {}, {}};
  EXPECT_FALSE(gate_hop(own_hop, secrets, GateRule{kOther, home, {}, false, false}).refused);
  EXPECT_TRUE(gate_hop(own_hop, secrets, GateRule{kOther, home, {}, false, true}).refused);
}

}  // namespace
}  // namespace molvek::secrets
