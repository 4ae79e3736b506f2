// The OAuth 2.0 command bodies through the real dispatcher, with AuthState on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "core/oauth2/grants.hpp"
#include "core/util/files.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/oauth2/peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib::testing {
namespace {

namespace fs = std::filesystem;
using molvek::oauth2::Token;
using auth::AuthState;
using auth::load_stores_from;

// GoogleTest builds a new fixture for each test, so the directory, the host and its registered
// state do not carry over.
class AuthCommands : public ::testing::Test {
 protected:
  fs::path tokens_file() const { return dir_ / "oauth2-tokens.json"; }
  // Registers the state that the commands look up, and returns that same object so a test can
  // store tokens behind their back. Call it before `call_command`, or the command answers that its
  // state is not managed.
  AuthState& manage() { return *(*host_.registry.manage<AuthState>(load_stores_from(dir_))); }

  // `token_url` may hold a `{{name}}` placeholder, which the command fills from the payload's
  // `variables`.
  static json oauth2(const std::string& token_url, const std::string& grant = "clientCredentials") {
    return {{"type", "oauth2"}, {"grant", grant}, {"tokenUrl", token_url}, {"clientId", "cli"}, {"scope", "read"}};
  }
  // Must stay in step with `oauth2()`: `cli` and `read` are the client id and scope set there. The
  // gap after `collection:` stands for a payload without a `collectionId`, and the URL is the one
  // after variables are filled in.
  static std::string key(const std::string& token_url) { return "collection:|client|" + token_url + "|cli|read|"; }

  // Declared before `dir_`, which is built from it. Members are destroyed in reverse, so the host
  // and its stores go before the directory.
  molvek::test::TempDir root_;
  fs::path dir_ = root_ / "data";  // made by the stores when they first write
  FakeHost host_;
};

TEST_F(AuthCommands, TokenAnswersWhatASendWouldUse) {
  auto& state = manage();
  (void)state.tokens->insert(key("http://t/token"), Token{"a", "Bearer", std::nullopt, 1, std::nullopt, std::nullopt, 5});
  struct Case {
    const char* name;
    json payload;
    std::string want;
  };
  const Case kCases[] = {
      {"stored token, expired or not", {{"auth", oauth2("{{base}}/token")}, {"variables", {{"base", "http://t"}}}},
       R"(ok {"accessToken":"a","tokenType":"Bearer","refreshToken":null,"expiresAt":1,"scope":null,"idToken":null,"obtainedAt":5})"},
      {"other token URL", {{"auth", oauth2("{{base}}/token")}, {"variables", {{"base", "http://u"}}}}, "ok null"},
      {"the same settings in a collection", {{"auth", oauth2("http://t/token")}, {"variables", json::object()}, {"collectionId", "c9"}},
       "ok null"},
      {"collection id not a text", {{"auth", oauth2("http://t/token")}, {"variables", json::object()}, {"collectionId", 5}},
       "error \"invalid args `collectionId` for command `oauth2_token`: invalid type: integer `5`, expected a string\""},
      {"not oauth2", {{"auth", {{"type", "bearer"}, {"token", "t"}}}, {"variables", json::object()}}, "ok null"},
      {"auth missing", {{"variables", json::object()}},
       "error \"invalid args `auth` for command `oauth2_token`: command oauth2_token missing required key auth\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call_command(host_, "oauth2_token", c.payload), c.want);
  }
}

TEST_F(AuthCommands, ClearRemovesAndRewritesOnlyWhenSomethingWasStored) {
  auto& state = manage();
  const json vars = json::object();
  EXPECT_EQ(call_command(host_, "oauth2_clear", {{"auth", oauth2("http://t/token")}, {"variables", vars}}), "ok null");
  // Clearing a key that was not stored must not create the file, or even its directory.
  EXPECT_FALSE(fs::exists(tokens_file()));
  EXPECT_EQ(call_command(host_, "oauth2_clear", {{"auth", {{"type", "none"}}}, {"variables", vars}}),
            "error \"OAuth 2.0 auth is required\"");
  (void)state.tokens->insert(key("http://t/token"), Token{"a", "Bearer", {}, {}, {}, {}, 0});
  EXPECT_EQ(call_command(host_, "oauth2_clear", {{"auth", oauth2("http://t/token")}, {"variables", vars}}), "ok null");
  // `value_or("")` makes an unreadable file differ from the expected `{}`, so the file must still
  // exist with an empty object in it.
  EXPECT_EQ(molvek::util::read_file(tokens_file()).value_or(""), "{}");
}

TEST_F(AuthCommands, RefreshOnlyWithARefreshTokenAndKeepsTheOldOneOnFailure) {
  molvek::testing::OAuthPeers peers("http://127.0.0.1:1/cb");
  auto& state = manage();
  const json options = {{"proxy", {{"mode", "none"}}}};
  const std::string bad = peers.quirks("/error");
  (void)state.tokens->insert(key(bad), Token{"old", "Bearer", std::string("r"), {}, {}, {}, 0});
  (void)state.tokens->insert(key("http://t/token"), Token{"cc", "Bearer", {}, {}, {}, {}, 0});
  size_t before = peers.received(peers.quirks()).size();
  EXPECT_EQ(call_command(host_, "oauth2_refresh", {{"auth", oauth2("http://t/token")}, {"variables", json::object()}, {"options", options}}),
            "error \"A refresh token is required\"");
  // The refusal comes from the stored entry having no refresh token, and the peer's request count
  // has not moved.
  EXPECT_EQ(peers.received(peers.quirks()).size(), before);
  EXPECT_EQ(call_command(host_, "oauth2_refresh", {{"auth", oauth2(bad)}, {"variables", json::object()}, {"options", options}}),
            "error \"invalid_client: bad secret\"");
  // A failed refresh must leave the entry as it was, since the old access token may still be
  // usable.
  EXPECT_EQ(state.tokens->get(key(bad))->accessToken, "old");

  // This answer brings a new access token but no refresh token. The stored "keep" has to survive
  // the update, or the next refresh would be refused.
  const std::string good = peers.quirks("/norefresh");
  (void)state.tokens->insert(key(good), Token{"old", "Bearer", std::string("keep"), {}, {}, {}, 0});
  auto answer = call_command(host_, "oauth2_refresh", {{"auth", oauth2(good)}, {"variables", json::object()}, {"options", options}});
  // Compares the first 36 characters, which end inside `tokenType`, so later fields such as
  // `obtainedAt` are not pinned.
  EXPECT_EQ(answer.substr(0, 36), R"(ok {"accessToken":"renewed","tokenTy)");
  EXPECT_EQ(state.tokens->get(key(good))->refreshToken, "keep");
  // Loads a second store from disk, which shows that the renewed token was written out and not
  // just held in memory.
  auto reloaded = molvek::oauth2::TokenStore::load(tokens_file());
  EXPECT_EQ(reloaded->get(key(good))->accessToken, "renewed");
}

TEST_F(AuthCommands, SignInCompanionsWithNothingWaiting) {
  // Called for its effect on the registry; the returned reference is not needed.
  manage();
  EXPECT_EQ(call_command(host_, "oauth2_submit_callback", {{"url", "?code=1"}}), "error \"no sign-in is waiting\"");
  // Cancelling with nothing to cancel succeeds, unlike submitting a callback, so a caller need not
  // check first.
  EXPECT_EQ(call_command(host_, "oauth2_cancel", json::object()), "ok null");
  EXPECT_EQ(call_command(host_, "oauth2_get_token", {{"auth", {{"type", "none"}}}, {"variables", json::object()}, {"options", json::object()}}),
            "error \"OAuth 2.0 auth is required\"");
}

// Leaves out `manage()` on purpose. The answer must be an ordinary command error, not a crash.
TEST_F(AuthCommands, WithoutAuthStateTheCommandsSaySo) {
  EXPECT_EQ(call_command(host_, "oauth2_cancel", json::object()),
            "error \"state not managed for field `state` on command `oauth2_cancel`. You must call `.manage()` before using "
            "this command\"");
}

TEST_F(AuthCommands, StoresLoadFromTheDataDirectory) {
  // `std::ofstream` does not create directories, so without this the writes below would fail
  // silently.
  fs::create_directories(dir_);
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // stores load. The token has just an `accessToken`, which shows the other fields may be absent.
  std::ofstream(tokens_file()) << R"({"collection:|k":{"accessToken":"a"}})";
  std::ofstream(dir_ / "cookies.json") << "[]";
  auto loaded = load_stores_from(dir_);
  EXPECT_EQ(loaded->tokens->get("collection:|k")->accessToken, "a");
  // Takes over the loaded stores, so `loaded` is not used after this line.
  AuthState moved(std::move(loaded));
  EXPECT_EQ(moved.tokens->get("collection:|k")->accessToken, "a");

  // With no directory the stores still accept and return tokens, in memory.
  auto memory = load_stores_from(std::nullopt);
  (void)memory->tokens->insert("k", Token{"b", "", {}, {}, {}, {}, 0});
  EXPECT_EQ(memory->tokens->get("k")->accessToken, "b");
}

}  // namespace
}  // namespace molvek_lib::testing
