// Every sender through the real dispatcher takes the one prepare step: the OAuth 2.0 token of
// the request's collection, and its folder's rule for the files a request names. The peers on
// 127.0.0.1 record what reached them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/contract/contracts.hpp"
#include "app/load/load_tests.hpp"
#include "app/realtime/realtime.hpp"
#include "core/oauth2/grants.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/oauth2/peer.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek_lib::testing {
namespace {

namespace fs = std::filesystem;

// Runs the sending commands against local Node peers and judges them by what arrived there, not by
// their answers alone. The fixture registers the states the commands need, http_sends wraps one
// request in the payload of each HTTP command, and call passes it to the dispatcher. Each URL
// carries a tag naming the case and the command, which lets received pick one send out of the log
// that all of them share. The peers are function statics, started on first use and shared by the
// tests, while the fixture and its states are new for each test.
const molvek::test::ChildPeer& http_peer() {
  static molvek::test::ChildPeer p({"node", molvek::test::source_dir() + "/tests/peers/http/server.js"});
  return p;
}
std::string http_url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(http_peer().port("plain")) + path; }

// Spawned on the first call, so a run that opens no WebSocket never starts this process.
const molvek::test::ChildPeer& ws_peer() {
  static molvek::test::ChildPeer p({"node", molvek::test::source_dir() + "/tests/peers/ws/server.js"});
  return p;
}

// What the HTTP peer received under PATH_PREFIX, oldest first.
std::vector<json> received(const std::string& path_prefix) {
  std::vector<json> out;
  // The length of the prefix sets the scope: "/echo?hostile=" gathers every case of a test,
  // "/echo?hostile=0&via=send_request" a single send.
  for (auto& entry : json::parse(molvek::testing::http_get(http_url("/__log")).body))
    if (entry["url"].get<std::string>().starts_with(path_prefix)) out.push_back(entry);
  return out;
}

// Names are compared exactly, so callers pass them in the lower case the peer logs. The first
// match wins, and a missing header gives an empty string.
std::string header(const json& entry, const std::string& name) {
  for (const auto& h : entry["headers"])
    if (h[0] == name) return h[1];
  return "";
}

// Polls up to 4000 times with 5 ms between tries, about 20 seconds in all. The condition is
// evaluated once more for the return value even after it has held, so it must be repeatable.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// Passed as it stands by most senders; run_collection takes it one level down, under "send".
const json kOptions = {{"timeoutMs", 5000}, {"trace", false}, {"proxy", {{"mode", "none"}}}};

struct Senders : ::testing::Test {
  FakeHost host;
  void SetUp() override {
    ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
    ASSERT_TRUE(host.registry.manage<realtime::Realtime>());
    ASSERT_TRUE(host.registry.manage<load::LoadTests>());
    ASSERT_TRUE(host.registry.manage<contract::Contracts>());
  }
  // The dereference relies on SetUp: a failed ASSERT there keeps googletest from running the test
  // body.
  auth::AuthState& auth() { return *host.registry.try_state<auth::AuthState>(); }
  // Returns without waiting. The caller keeps the record because channel messages can still be
  // added to it after the answer, as the WebSocket test needs.
  std::shared_ptr<CallRecord> call(const std::string& command, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(payload))));
    return record;
  }
  std::string outcome(const std::string& command, const json& payload) { return show(call(command, payload)->wait()); }

  // The HTTP senders, each with its payload for the request REQUEST_OF(command) of the
  // collection ORIGIN ({collectionId, collectionPath}).
  static std::vector<std::pair<std::string, json>> http_sends(const std::function<json(const std::string&)>& request_of,
                                                              const json& origin) {
    // Each payload is cut down to one request: one-element arrays for the run and the load test,
    // and one virtual user with maxRequests 1. That is why the tests can expect exactly one log
    // entry for each command.
    std::vector<std::pair<std::string, json>> out = {
        {"send_request", {{"request", request_of("send_request")}, {"variables", json::object()}, {"options", kOptions}}},
        {"send_streaming", {{"id", "s1"}, {"request", request_of("send_streaming")}, {"variables", json::object()},
                            {"options", kOptions}, {"onEvent", "__CHANNEL__:5"}}},
        {"run_collection", {{"requests", json::array({request_of("run_collection")})}, {"variables", json::object()},
                            {"options", {{"send", kOptions}}}, {"onResult", "__CHANNEL__:6"}}},
        {"load_test_run", {{"id", "l1"}, {"requests", json::array({request_of("load_test_run")})},
                           {"variables", json::object()}, {"data", nullptr},
                           {"config", {{"virtualUsers", 1}, {"maxRequests", 1}, {"durationSecs", 0}}},
                           {"options", kOptions}, {"onTick", "__CHANNEL__:7"}}},
    };
    // Adds the collection's id and path at the top level of the arguments, beside the request
    // rather than inside it.
    for (auto& [command, args] : out) args.update(origin);
    return out;
  }
};

// The secret "s" and the scope "read" are repeated in the OAuth2 value the first test fills by
// hand. Keep the two equal, since the stored token's key is made from that value.
json oauth2_auth(const std::string& grant, const std::string& token_url, const std::string& client) {
  return {{"type", "oauth2"}, {"grant", grant}, {"tokenUrl", token_url}, {"clientId", client}, {"clientSecret", "s"}, {"scope", "read"}};
}

// A run, a WebSocket connect or a load test of a collection used tokens stored for no
// collection: an authorization-code collection went out without the token its user had just
// signed in for, and a client-credentials collection fetched a second token.
TEST_F(Senders, EverySenderUsesTheTokenOfTheRequestsCollection) {
  molvek::testing::OAuthPeers oauth("http://127.0.0.1:1/callback");
  struct Case {
    const char* name;
    const char* grant;
    const char* client;
  } cases[] = {{"signed in with the browser", "authorizationCode", "signed-in"},
               {"client credentials fetched once", "clientCredentials", "fetched"}};
  const json origin = {{"collectionId", "shop"}, {"collectionPath", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json auth_json = oauth2_auth(c.grant, oauth.mock("/token"), c.client);
    // Stays empty until a token is known: the browser case sets it before sending, the
    // client-credentials case takes it from the first send.
    std::string token;
    if (std::string(c.grant) == "authorizationCode") {
      // What the browser sign-in stores for the collection.
      molvek::model::OAuth2 cfg;
      cfg.grant = molvek::model::OAuth2Grant::authorizationCode;
      cfg.tokenUrl = oauth.mock("/token");
      cfg.clientId = c.client;
      cfg.clientSecret = "s";
      cfg.scope = "read";
      token = "browser-token";
      (void)auth().tokens->insert(molvek::oauth2::token_key(cfg, "shop"),
                            molvek::oauth2::Token{token, "Bearer", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1});
    }
    const std::string tag = std::string("/echo?grant=") + c.grant + "&via=";
    auto request_of = [&](const std::string& command) {
      return json{{"id", "r"}, {"name", "r"}, {"method", "GET"}, {"url", http_url(tag + command)}, {"auth", auth_json}};
    };
    for (const auto& [command, args] : http_sends(request_of, origin)) {
      SCOPED_TRACE(command);
      auto answer = call(command, args)->wait();
      ASSERT_TRUE(answer && answer->ok()) << show(answer);
      auto got = received(tag + command);
      ASSERT_EQ(got.size(), 1u);
      const std::string authorization = header(got[0], "authorization");
      // For client credentials the first comparison therefore holds by construction; the proof
      // lies in the later senders and the WebSocket, which must show the same token.
      if (token.empty()) token = authorization.substr(std::string("Bearer ").size());  // the first send fetched it
      EXPECT_EQ(authorization, "Bearer " + token);
    }
    // The WebSocket handshake: the peer answers "headers" with the upgrade request's headers.
    const json ws_request = {{"method", "WS"}, {"url", "ws://127.0.0.1:" + std::to_string(ws_peer().port("ws")) + "/"}, {"auth", auth_json}};
    // The grant in the id keeps the two connections apart, and ws_send and ws_close name the
    // connection by this id.
    json connect = {{"id", std::string("w-") + c.grant}, {"request", ws_request}, {"variables", json::object()},
                    {"options", kOptions}, {"onEvent", "__CHANNEL__:9"}};
    connect.update(origin);
    auto opened = call("ws_connect", connect);
    auto open = opened->wait();
    ASSERT_TRUE(open && open->ok()) << show(open);
    EXPECT_EQ(outcome("ws_send", {{"id", connect["id"]}, {"data", "headers"}, {"binary", false}, {"variables", json::object()}}), "ok null");
    std::string seen;
    // The reply comes over the channel some time after ws_send has answered, so it has to be
    // polled for.
    ASSERT_TRUE(eventually([&] {
      for (auto& [id, m] : opened->messages())
        if (m.value("kind", "") == "message" && m.value("direction", "") == "in") seen = m.value("data", "");
      return !seen.empty();
    }));
    // The quotes make the whole header value match, so a longer token with the same beginning
    // would not pass.
    EXPECT_NE(seen.find("\"Bearer " + token + "\""), std::string::npos) << seen;
    EXPECT_EQ(outcome("ws_close", {{"id", connect["id"]}, {"code", nullptr}, {"reason", nullptr}}), "ok null");
  }
  // One token request in all: every later sender found the collection's token.
  int token_requests = 0;
  for (const auto& r : oauth.received(oauth.mock()))
    if (r["path"] == "/token") ++token_requests;
  // The count spans both cases: none for the browser token, which was stored beforehand, and one
  // for client credentials.
  EXPECT_EQ(token_requests, 1);
}

// The same hostile collection through send, stream, run and load: file parts that name a file
// outside the collection folder (absolute, "../", a link inside that points out) reach no peer.
TEST_F(Senders, FilePartsNeverLeaveTheCollectionFolder) {
  // The secret file really exists one level above shop, so a refusal can't be explained by a
  // missing file.
  molvek::test::TempDir outer;
  const fs::path shop = fs::path(outer.path) / "shop";
  fs::create_directories(shop);
  std::ofstream(fs::path(outer.path) / "secret.txt") << "TOP-SECRET-OUTSIDE";
  std::ofstream(shop / "inside.txt") << "inside-ok";
  // The link's own path lies inside the folder; only following it shows that the target is
  // outside.
  fs::create_symlink(fs::path(outer.path) / "secret.txt", shop / "link.txt");
  const json origin = {{"collectionId", "hostile"}, {"collectionPath", shop.string()}};
  struct Case {
    const char* name;
    std::string path;
    bool sent;
  } cases[] = {{"inside the folder", "inside.txt", true},
               {"absolute path outside", (fs::path(outer.path) / "secret.txt").string(), false},
               {"dot-dot out of the folder", "../secret.txt", false},
               {"a link inside that points out", "link.txt", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "/echo?hostile=" + std::to_string(n++) + "&via=";
    auto request_of = [&](const std::string& command) {
      const json part = {{"key", "f"}, {"value", c.path}, {"isFile", true}, {"enabled", true}};
      return json{{"id", "r"}, {"name", "r"}, {"method", "POST"}, {"url", http_url(tag + command)},
                  {"body", {{"type", "multipart"}, {"fields", json::array({part})}}}};
    };
    for (const auto& [command, args] : http_sends(request_of, origin)) {
      SCOPED_TRACE(command);
      auto answer = call(command, args)->wait();
      ASSERT_TRUE(answer);
      // The two single senders report a refused file as a failed command that names the folder.
      if (command == "send_request" || command == "send_streaming") {
        EXPECT_EQ(answer->ok(), c.sent) << show(answer);
        if (!c.sent) {
          EXPECT_NE(show(answer).find("it is outside the collection folder " + shop.string()), std::string::npos) << show(answer);
        }
      }
      // A run succeeds as a whole and carries the refusal in the error of its one result. For the
      // load test, the peer's log alone is checked.
      if (command == "run_collection" && !c.sent) {
        ASSERT_TRUE(answer->ok());
        EXPECT_NE(answer->value()["results"][0]["error"].get<std::string>().find("it is outside the collection folder"), std::string::npos);
      }
      auto got = received(tag + command);
      ASSERT_EQ(got.size(), c.sent ? 1u : 0u);
      if (c.sent) {
        // The file's content differs from its name, inside.txt, so this shows that the file was
        // read and not merely named.
        EXPECT_NE(got[0]["body"].get<std::string>().find("inside-ok"), std::string::npos);
      }
    }
  }
  // A last sweep over the whole test: of 16 sends, the 4 of the first case are the ones logged,
  // and none may hold the outside text.
  for (const auto& entry : received("/echo?hostile="))
    EXPECT_EQ(entry["body"].get<std::string>().find("TOP-SECRET"), std::string::npos) << entry["url"];
}

}  // namespace
}  // namespace molvek_lib::testing
