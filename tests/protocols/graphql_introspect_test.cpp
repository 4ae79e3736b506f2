// graphql_introspect through the real dispatcher against Node peers on 127.0.0.1 that record
// what they received: the HTTP peer (tests/peers/http) and the OAuth 2.0 peers (tests/peers/oauth).
#include <gtest/gtest.h>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "core/oauth2/grants.hpp"
#include "core/util/time.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/oauth2/peer.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/loopback.hpp"

namespace molvek_lib::testing {
namespace {

using molvek::oauth2::Token;

// One Node process serves all the tests here and starts on first use. Its log therefore outlives a
// single test and has to be reset.
const molvek::test::ChildPeer& http_peer() {
  static molvek::test::ChildPeer peer({"node", molvek::test::source_dir() + "/tests/peers/http/server.js"});
  return peer;
}
std::string peer_url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(http_peer().port("plain")) + path; }
// Gives the requests logged since the last reset. The control calls themselves are not in it,
// which is why tests can expect a size of 0.
json received() { return json::parse(molvek::test::plain_get(peer_url("/__log"))); }

// Headers arrive as name and value pairs. Repeated ones are joined with commas, so a content type
// sent twice would show up as a mismatch instead of being hidden. The name is compared exactly, so
// callers pass it in lower case; an absent header gives an empty string.
std::string header(const json& got, const std::string& name) {
  std::string out;
  for (const auto& h : got["headers"]) {
    if (h[0] == name) out += (out.empty() ? "" : ",") + h[1].get<std::string>();
  }
  return out;
}

const json kOptions = {{"proxy", {{"mode", "none"}}}, {"timeoutMs", 5000}};

class Introspect : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test left in the shared peer.
    molvek::test::plain_get(peer_url("/__reset"));
    // host_ is new for each test, so its auth state is registered anew. A fatal failure here keeps
    // the test body from running.
    ASSERT_TRUE(host_.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
  }
  auth::AuthState& state() { return host_.registry.state<auth::AuthState>(); }
  // Sends the payload through the command handler and waits for the recorded answer. The result
  // may be empty, so callers test it before looking inside.
  std::optional<commands::Answer> call(json payload) {
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_payload_call(host_, record, "graphql_introspect", commands::Payload(payload))));
    return record->wait();
  }
  FakeHost host_;
};

// The saved request is a GET with its own JSON body. The tests expect a POST with a GraphQL body,
// so neither of these may reach the peer.
json request(const std::string& url, json headers = json::array(), json auth = {{"type", "none"}}) {
  return {{"method", "GET"}, {"url", url}, {"headers", headers}, {"auth", auth},
          {"body", {{"type", "json"}, {"content", R"({"saved":true})"}}}};
}

TEST_F(Introspect, SendsThePostWithTheGraphQLBodyAndTheRequestsHeadersAndAuth) {
  struct Case {
    const char* name;
    json headers;
    json auth;
    std::string want_type, want_auth, want_extra;
  };
  // The first row has no content type and must get one; the second brings its own, in lower case,
  // which must be neither replaced nor doubled. Its Basic value dTpw is the base64 form of u:p.
  const Case kCases[] = {
      {"content type added, bearer applied", json::array({{{"key", "X-Team"}, {"value", "{{team}}"}, {"enabled", true}}}),
       {{"type", "bearer"}, {"token", "{{tok}}"}}, "application/json", "Bearer t-1", "blue"},
      {"content type of its own kept", json::array({{{"key", "content-type"}, {"value", "application/graphql+json"}, {"enabled", true}}}),
       {{"type", "basic"}, {"username", "u"}, {"password", "p"}}, "application/graphql+json", "Basic dTpw", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // SetUp resets only once per test, so each row needs its own reset for the log to hold exactly
    // one request.
    molvek::test::plain_get(peer_url("/__reset"));
    // Variables appear in the URL, a header, the token and the query text, so one call shows that
    // each of them is filled in.
    auto answer = call({{"request", request(peer_url("/echo?from={{team}}"), c.headers, c.auth)},
                        {"variables", {{"team", "blue"}, {"tok", "t-1"}, {"q", "__schema"}}},
                        {"options", kOptions},
                        {"query", "query IntrospectionQuery { {{q}} { types { name } } }"}});
    ASSERT_TRUE(answer && answer->ok()) << show(answer);
    EXPECT_EQ(answer->value()["status"], 200);
    auto log = received();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["url"], "/echo?from=blue");
    // The call passes no operation name, yet the body must carry the one written in the query.
    EXPECT_EQ(log[0]["body"], R"({"query":"query IntrospectionQuery { __schema { types { name } } }","operationName":"IntrospectionQuery"})");
    EXPECT_EQ(header(log[0], "content-type"), c.want_type);
    EXPECT_EQ(header(log[0], "authorization"), c.want_auth);
    EXPECT_EQ(header(log[0], "x-team"), c.want_extra);
  }
}

TEST_F(Introspect, AnErrorStatusIsAnAnswerAndAnUnreachableEndpointAFailureWithItsHops) {
  auto answer = call({{"request", request(peer_url("/status/400"))}, {"variables", json::object()}, {"options", kOptions}, {"query", "{ a }"}});
  // A 400 still counts as success for the command; failure is kept for requests that got no HTTP
  // answer.
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  EXPECT_EQ(answer->value()["status"], 400);
  EXPECT_EQ(answer->value()["body"], "status 400");

  // Nothing answers on this port, so the connection itself fails.
  const std::string closed = "http://127.0.0.1:" + std::to_string(molvek::test::reserved_port()) + "/graphql";
  auto failed = call({{"request", request(closed)}, {"variables", json::object()}, {"options", kOptions}, {"query", "{ a }"}});
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->ok());
  const auto& err = failed->value();
  EXPECT_NE(err["message"].get<std::string>().find("Couldn't connect to server"), std::string::npos) << err.dump();
  ASSERT_TRUE(err["timeline"].is_object()) << err.dump();
  // The attempt is listed even though no response came back, so the caller can still show what was
  // tried.
  ASSERT_EQ(err["timeline"]["exchanges"].size(), 1u) << err.dump();
  EXPECT_EQ(err["timeline"]["exchanges"][0]["method"], "POST");
}

TEST_F(Introspect, AnExpiredTokenIsRefreshedFirstAndATokenFailureSendsNothing) {
  molvek::testing::OAuthPeers peers("http://127.0.0.1:1/cb");
  molvek::model::OAuth2 cfg;
  cfg.grant = molvek::model::OAuth2Grant::password;
  cfg.tokenUrl = peers.mock("/token");
  cfg.clientId = "cli";
  cfg.username = "bob";
  // Must describe the same configuration as cfg. The token is stored under a key made from cfg and
  // c7, and the command has to arrive at that key to find it.
  const json auth = {{"type", "oauth2"}, {"grant", "password"}, {"tokenUrl", cfg.tokenUrl}, {"clientId", "cli"}, {"username", "bob"}};
  // The stored token expired one second ago and was obtained a minute ago; its refresh token r1 is
  // what makes a renewal possible.
  const auto now = static_cast<std::uint64_t>(molvek::util::now_ms());
  (void)state().tokens->insert(molvek::oauth2::token_key(molvek::oauth2::resolve_config(cfg, {}), "c7"),
                         Token{"stale", "Bearer", std::string("r1"), now - 1000, std::nullopt, std::nullopt, now - 60000});

  auto answer = call({{"request", request(peer_url("/echo"), json::array(), auth)}, {"variables", json::object()},
                      {"options", kOptions}, {"query", "{ a }"}, {"collectionId", "c7"}});
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  auto grants = peers.received(peers.mock());
  ASSERT_EQ(grants.size(), 1u);
  // Shows that the refresh token was used, although the configured password grant could have
  // fetched a new token as well.
  EXPECT_EQ(grants[0]["body"]["grant_type"], "refresh_token");
  auto log = received();
  ASSERT_EQ(log.size(), 1u);
  const auto sent = header(log[0], "authorization");
  EXPECT_NE(sent, "Bearer stale");
  // The new token's value is not fixed here, so only the scheme is checked; searching from
  // position 0 matches at the very start alone.
  EXPECT_EQ(sent.rfind("Bearer ", 0), 0u);

  // The first half left its request in the log, which would spoil the count of zero below.
  molvek::test::plain_get(peer_url("/__reset"));
  json broken = auth;
  broken["tokenUrl"] = peers.quirks("/error");
  // The expected message names the username, so the failure comes from the configuration and not
  // from the token endpoint's reply.
  broken["username"] = "";
  auto failed = call({{"request", request(peer_url("/echo"), json::array(), broken)}, {"variables", json::object()},
                      {"options", kOptions}, {"query", "{ a }"}});
  ASSERT_TRUE(failed);
  // The timeline is null because no exchange took place, unlike the failed connection above, which
  // lists one.
  EXPECT_EQ(show(failed), R"(error {"message":"OAuth 2.0: Username is required","timeline":null})");
  EXPECT_EQ(received().size(), 0u);
}

TEST_F(Introspect, ArgumentsAreDecodedBeforeAnythingIsSent) {
  // Everything but the query key is present, so the error can only be about that key.
  auto answer = call({{"request", request(peer_url("/echo"))}, {"variables", json::object()}, {"options", kOptions}});
  // A decoding error is a plain string, without the message and timeline members of a failed
  // request.
  EXPECT_EQ(show(answer),
            "error \"invalid args `query` for command `graphql_introspect`: command graphql_introspect missing required key query\"");
  EXPECT_EQ(received().size(), 0u);
}

}  // namespace
}  // namespace molvek_lib::testing
