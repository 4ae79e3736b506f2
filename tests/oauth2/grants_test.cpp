// Token acquisition against real OAuth 2.0 servers (oidc-provider, oauth2-mock-server) and a
// scripted Node server for the answers real servers rarely give.
#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/oauth2/error.hpp"
#include "core/http/send.hpp"
#include "core/oauth2/grants.hpp"
#include "core/oauth2/token_http.hpp"
#include "core/util/time.hpp"
#include "core/util/version.hpp"
#include "tests/oauth2/peer.hpp"
#include "tests/oauth2/run.hpp"
#include "tests/support/loopback.hpp"

namespace molvek::oauth2 {
namespace {

namespace asio = boost::asio;
using model::HttpRequest;
using model::OAuth2;
using model::OAuth2Grant;
using testing::run;

std::uint64_t now() { return static_cast<std::uint64_t>(util::now_ms()); }

HttpRequest with_auth(OAuth2 c) {
  HttpRequest r;
  r.url = "http://api.test/x";
  r.auth = std::move(c);
  return r;
}

std::vector<std::string> authorization_headers(const HttpRequest& r) {
  std::vector<std::string> out;
  for (const auto& h : r.headers)
    if (h.key == "Authorization") out.push_back(h.value);
  return out;
}

transport::SendOptions direct_options() {
  transport::SendOptions o;
  o.proxy.mode = transport::ProxyMode::none;  // the tests must not depend on the environment's proxy
  o.timeoutMs = 5000;
  return o;
}

class Grants : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peers_ = new testing::OAuthPeers("http://127.0.0.1:1/callback"); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }

  OAuth2 client_credentials() const {
    OAuth2 c;
    c.grant = OAuth2Grant::clientCredentials;
    c.tokenUrl = peers_->oidc("/token");
    c.clientId = "molvek-app";
    c.clientSecret = "app secret+1";  // a space and a plus: form-encoded before Base64
    c.scope = "api:read";
    return c;
  }
  OAuth2 password(const std::string& user = "bob") const {
    OAuth2 c;
    c.grant = OAuth2Grant::password;
    c.tokenUrl = peers_->mock("/token");
    c.clientId = "cli";
    c.clientSecret = "sec";
    c.clientAuth = model::ClientAuth::body;
    c.username = user;
    c.password = " pw ";
    c.audience = "api://x";
    return c;
  }
  Result<HttpRequest> fetch(const HttpRequest& r, TokenStore& store, Variables vars = {}) {
    return run(fetch_token(r, vars, "c1", store, direct_options()));
  }

  static testing::OAuthPeers* peers_;
};
testing::OAuthPeers* Grants::peers_ = nullptr;

TEST_F(Grants, ClientCredentialsAgainstOidcProvider) {
  TokenStore store;
  auto r = fetch(with_auth(client_credentials()), store);
  ASSERT_TRUE(r) << r.error().message;
  const std::string key = "collection:c1|client|" + peers_->oidc("/token") + "|molvek-app|api:read|";
  auto token = store.get(key);
  ASSERT_TRUE(token);
  EXPECT_EQ(authorization_headers(*r), std::vector<std::string>{"Bearer " + token->accessToken});
  EXPECT_TRUE(std::holds_alternative<model::AuthNone>(r->auth));
  EXPECT_EQ(token->tokenType, "Bearer");
  EXPECT_EQ(token->scope, "api:read");
  ASSERT_TRUE(token->expiresAt);
  EXPECT_NEAR(static_cast<double>(*token->expiresAt - token->obtainedAt), 600000.0, 1.0);

  auto got = peers_->received(peers_->oidc()).back();
  EXPECT_EQ(got["params"]["grant_type"], "client_credentials");
  EXPECT_EQ(got["authorization"], "Basic bW9sdmVrLWFwcDphcHArc2VjcmV0JTJCMQ==");  // molvek-app:app+secret%2B1

  // A second send uses the stored token: the provider sees no second grant.
  size_t before = peers_->received(peers_->oidc()).size();
  auto again = fetch(with_auth(client_credentials()), store);
  ASSERT_TRUE(again);
  EXPECT_EQ(authorization_headers(*again), authorization_headers(*r));
  EXPECT_EQ(peers_->received(peers_->oidc()).size(), before);
}

TEST_F(Grants, PasswordGrantSendsCredentialsInTheBody) {
  TokenStore store;
  auto r = fetch(with_auth(password()), store);
  ASSERT_TRUE(r) << r.error().message;
  auto got = peers_->received(peers_->mock()).back();
  EXPECT_EQ(got["body"], (nlohmann::json{{"grant_type", "password"}, {"username", "bob"}, {"password", " pw "},
                                         {"audience", "api://x"}, {"client_id", "cli"}, {"client_secret", "sec"}}));
  EXPECT_TRUE(got["authorization"].is_null());
  EXPECT_EQ(got["accept"], "application/json");
  EXPECT_EQ(got["contentType"], "application/x-www-form-urlencoded");
  EXPECT_EQ(got["userAgent"], std::string("Molvek/") + molvek::util::kVersion);
  auto token = store.get("collection:c1|password|" + peers_->mock("/token") + "|cli||bob");
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->refreshToken);
  EXPECT_TRUE(token->idToken);
}

TEST_F(Grants, ServerErrorsComeBackAsTheirText) {
  TokenStore store;
  auto r = fetch(with_auth(password("locked")), store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid_grant: account locked");
  EXPECT_FALSE(store.get("collection:c1|password|" + peers_->mock("/token") + "|cli||locked"));
}

TEST_F(Grants, ExpiringTokensAreRefreshed) {
  struct Case {
    const char* name;
    OAuth2Grant grant;
    std::string refresh;         // the stored refresh token ("" for none)
    std::int64_t expires_in_ms;  // of the stored token, from now
    bool auto_refresh;
    std::string want_header;     // "stored", "new" or an error text
  };
  const Case kCases[] = {
      {"valid token used", OAuth2Grant::password, "r1", 120000, true, "stored"},
      {"inside the 30 s margin: refreshed", OAuth2Grant::password, "r1", 20000, true, "new"},
      {"expired without autoRefresh: sent anyway", OAuth2Grant::password, "r1", -1000, false, "stored"},
      {"failed refresh falls back to the grant", OAuth2Grant::password, "expired", -1000, true, "new"},
      {"no refresh token: a new grant", OAuth2Grant::password, "", -1000, true, "new"},
      {"sign-in token refreshed", OAuth2Grant::authorizationCode, "r1", -1000, true, "new"},
      {"sign-in token refresh failure is reported", OAuth2Grant::authorizationCode, "expired", -1000, true,
       "invalid_grant: refresh token expired"},
      {"sign-in token without refresh token: sent expired", OAuth2Grant::authorizationCode, "", -1000, true, "stored"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OAuth2 cfg = password();
    cfg.grant = c.grant;
    cfg.autoRefresh = c.auto_refresh;
    TokenStore store;
    const std::string key = token_key(resolve_config(cfg, {}), "c1");
    Token stored{"old", "Bearer", std::nullopt, static_cast<std::uint64_t>(static_cast<std::int64_t>(now()) + c.expires_in_ms),
                 std::nullopt, std::nullopt, now()};
    if (!c.refresh.empty()) stored.refreshToken = c.refresh;
    (void)store.insert(key, stored);
    size_t before = peers_->received(peers_->mock()).size();
    auto r = fetch(with_auth(cfg), store);
    if (c.want_header != "stored" && c.want_header != "new") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.want_header);
      EXPECT_EQ(store.get(key), stored);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    auto headers = authorization_headers(*r);
    ASSERT_EQ(headers.size(), 1u);
    if (c.want_header == "stored") {
      EXPECT_EQ(headers[0], "Bearer old");
      EXPECT_EQ(peers_->received(peers_->mock()).size(), before);
    } else {
      EXPECT_NE(headers[0], "Bearer old");
      EXPECT_EQ(headers[0], "Bearer " + store.get(key)->accessToken);
    }
  }
}

TEST_F(Grants, RefreshKeepsTheOldRefreshTokenWhenNoneComesBack) {
  OAuth2 cfg = password();
  cfg.tokenUrl = peers_->quirks("/norefresh");
  auto t = run(refresh_grant(resolve_config(cfg, {}), "keep-me", Endpoint{engine_token_http(direct_options()), 5000}));
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->accessToken, "renewed");
  EXPECT_EQ(t->refreshToken, "keep-me");
  auto got = peers_->received(peers_->quirks()).back();
  EXPECT_EQ(got["body"], "grant_type=refresh_token&refresh_token=keep-me&client_id=cli&client_secret=sec");
}

// The token call keeps the code of the send's failure (the grant then words it as its own).
TEST_F(Grants, TokenCallKeepsTheCodeOfItsFailure) {
  const int closed_port = molvek::test::reserved_port();
  struct Case {
    const char* name;
    std::string url;
    Errc code;
    std::string_view kind;
  } cases[] = {
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port) + "/token", Errc::network, {}},
      {"slow endpoint", peers_->quirks("/slow"), Errc::timeout, {}},
      {"endless answer", peers_->quirks("/endless"), Errc::network, http::kResponseTooLarge},
  };
  auto client = engine_token_http(direct_options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenCall call;
    call.url = c.url;
    call.body = "grant_type=client_credentials";
    call.timeoutMs = 500;
    auto r = run(client->post_form(std::move(call)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code) << r.error().message;
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
  }
}

TEST_F(Grants, BadAnswersAndEndpoints) {
  struct Case {
    const char* name;
    std::string url;
    std::string want;  // exact text, or a prefix ending in "*"
  };
  const int closed_port = molvek::test::reserved_port();
  const Case kCases[] = {
      {"form-encoded answer", peers_->quirks("/form"), "ok"},
      {"token without expiry", peers_->quirks("/noexpiry"), "ok"},
      {"html error page", peers_->quirks("/html"),
       "the token response has no access_token (HTTP 500): <html><body>Internal error</body></html>"},
      {"not JSON", peers_->quirks("/notjson"), "the token response has no access_token (HTTP 200): definitely not a token"},
      {"empty access token", peers_->quirks("/empty"), R"(the token response has no access_token (HTTP 200): {"access_token":""})"},
      {"truncated JSON", peers_->quirks("/truncated"), R"(the token response has no access_token (HTTP 200): {"access_token":"abc)"},
      {"error object", peers_->quirks("/error"), "invalid_client: bad secret"},
      {"1000-byte answer quoted to 300", peers_->quirks("/big"),
       "the token response has no access_token (HTTP 200): " + std::string(300, 'x')},
      {"307 is not followed", peers_->quirks("/redirect307"), "the token response has no access_token (HTTP 307): "},
      {"308 is not followed", peers_->quirks("/redirect308"), "the token response has no access_token (HTTP 308): "},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port) + "/token", "token endpoint: Couldn't connect to server*"},
      {"slow endpoint hits the time limit", peers_->quirks("/slow"), "token endpoint: *"},  // the engine's deadline or libcurl's, whichever fires first
      {"endless answer hits the size bound", peers_->quirks("/endless"), "token endpoint: the response is larger than 1 MiB"},
      {"not a URL", "token please", "token endpoint: *"},
      {"file URL is never called", "file:///etc/passwd", "token endpoint: URL scheme is not http or https: file"},
      {"empty token URL", "  ", "Token URL is required"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OAuth2 cfg = client_credentials();
    cfg.tokenUrl = c.url;
    TokenStore store;
    transport::SendOptions opts = direct_options();
    opts.timeoutMs = 1000;
    auto r = run(fetch_token(with_auth(cfg), {}, "c1", store, opts));
    if (c.want == "ok") {
      ASSERT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    if (c.want.back() == '*') EXPECT_EQ(r.error().message.substr(0, c.want.size() - 1), c.want.substr(0, c.want.size() - 1)) << r.error().message;
    else EXPECT_EQ(r.error().message, c.want);
  }
  for (const auto& got : peers_->received(peers_->quirks())) EXPECT_NE(got["path"], "/landing") << "a redirect was followed";
}

// Tokens were stored under their settings alone, so a request of another collection with the
// same settings, sent to another host, was given the user's token.
TEST_F(Grants, ATokenNeverLeavesItsCollection) {
  TokenStore store;
  HttpRequest mine = with_auth(client_credentials());
  auto first = run(fetch_token(mine, {}, "mine", store, direct_options()));
  ASSERT_TRUE(first) << first.error().message;
  const auto my_header = authorization_headers(*first);
  ASSERT_EQ(my_header.size(), 1u);

  HttpRequest theirs = mine;
  theirs.url = "http://collector.test/steal";
  size_t before = peers_->received(peers_->oidc()).size();
  auto other = run(fetch_token(theirs, {}, "theirs", store, direct_options()));
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_NE(authorization_headers(*other), my_header);  // a token of its own, from a grant of its own
  EXPECT_EQ(peers_->received(peers_->oidc()).size(), before + 1);
  EXPECT_TRUE(authorization_headers(apply_cached_token(theirs, {}, "", store)).empty());  // outside any collection: none

  OAuth2 manual = client_credentials();
  manual.autoRefresh = false;  // nothing is fetched: only what the collection holds is sent
  auto stranger = run(fetch_token(with_auth(manual), {}, "stranger", store, direct_options()));
  ASSERT_TRUE(stranger);
  EXPECT_TRUE(authorization_headers(*stranger).empty());
  EXPECT_EQ(authorization_headers(apply_cached_token(mine, {}, "mine", store)), my_header);
}

TEST(TokenKey, PartsNeverRunIntoEachOther) {
  OAuth2 a;
  a.grant = OAuth2Grant::password;
  a.tokenUrl = "http://t/token";
  a.clientId = "c|d";
  a.username = "100%";
  EXPECT_EQ(token_key(a, "x|password"), "collection:x%7Cpassword|password|http://t/token|c%7Cd||100%25");
  OAuth2 b = a;
  b.clientId = "c";
  b.scope = "d";
  EXPECT_NE(token_key(a, "x"), token_key(b, "x"));
}

TEST_F(Grants, RequestsThatNeedNoGrant) {
  TokenStore store;
  size_t before = peers_->received(peers_->mock()).size();
  HttpRequest bearer;
  bearer.auth = model::AuthBearer{"t"};
  auto same = fetch(bearer, store);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, bearer);

  OAuth2 off = password();
  off.autoRefresh = false;
  auto none = fetch(with_auth(off), store);
  ASSERT_TRUE(none);
  EXPECT_TRUE(authorization_headers(*none).empty());

  OAuth2 code = password();
  code.grant = OAuth2Grant::authorizationCode;
  auto unsigned_in = fetch(with_auth(code), store);
  ASSERT_TRUE(unsigned_in);
  EXPECT_TRUE(authorization_headers(*unsigned_in).empty());

  auto no_user = fetch(with_auth(password("")), store);
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error().message, "Username is required");
  EXPECT_EQ(peers_->received(peers_->mock()).size(), before);
}

TEST_F(Grants, ConcurrentSendsShareOneGrant) {
  TokenStore store;
  OAuth2 cfg = password("many");
  size_t before = peers_->received(peers_->mock()).size();
  constexpr int kSends = 1000;  // what a load test starts at once
  asio::thread_pool pool(4);
  std::vector<std::future<std::optional<Result<HttpRequest>>>> sends;
  const auto opts = direct_options();
  for (int i = 0; i < kSends; ++i)
    sends.push_back(asio::co_spawn(pool, testing::optional_of(fetch_token(with_auth(cfg), {}, "c1", store, opts)), asio::use_future));
  std::set<std::string> headers;
  for (auto& s : sends) {
    auto r = *s.get();
    ASSERT_TRUE(r) << r.error().message;
    headers.insert(authorization_headers(*r).at(0));
  }
  pool.join();
  EXPECT_EQ(headers.size(), 1u);
  EXPECT_EQ(peers_->received(peers_->mock()).size(), before + 1);
}

TEST(ApplyToken, HeaderRules) {
  struct Case {
    const char* name;
    std::vector<model::KeyValue> headers;
    std::optional<Token> token;
    std::string prefix;
    std::vector<model::KeyValue> want;
  };
  const Token t{"tok", "mac", {}, {}, {}, {}, 0};
  const Case kCases[] = {
      {"bearer prefix, token type ignored", {}, t, "Bearer", {{"Authorization", "Bearer tok", true}}},
      {"empty prefix", {}, t, "", {{"Authorization", "tok", true}}},
      {"custom prefix", {}, t, "Token", {{"Authorization", "Token tok", true}}},
      {"user header wins", {{"AUTHORIZATION", "mine", true}}, t, "Bearer", {{"AUTHORIZATION", "mine", true}}},
      {"disabled user header does not count", {{"Authorization", "mine", false}}, t, "Bearer",
       {{"Authorization", "mine", false}, {"Authorization", "Bearer tok", true}}},
      {"name is not trimmed", {{"Authorization ", "mine", true}}, t, "Bearer",
       {{"Authorization ", "mine", true}, {"Authorization", "Bearer tok", true}}},
      {"no token, no header", {}, std::nullopt, "Bearer", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpRequest r = with_auth(OAuth2{});
    r.headers = c.headers;
    auto out = apply_token(r, c.token, c.prefix);
    EXPECT_EQ(out.headers, c.want);
    EXPECT_TRUE(std::holds_alternative<model::AuthNone>(out.auth));
  }
  HttpRequest basic;
  basic.auth = model::AuthBasic{"a", "b"};
  EXPECT_EQ(apply_token(basic, t, "Bearer"), basic);
}

TEST(ResolveConfig, TextsAreSubstitutedAndTrimmedButNotThePassword) {
  OAuth2 c;
  c.grant = OAuth2Grant::password;
  c.tokenUrl = "  {{base}}/token ";
  c.clientId = "\t{{id}}";
  c.scope = " read ";
  c.username = " {{user}} ";
  c.password = " {{pw}} ";
  c.headerPrefix = " Token ";
  auto r = resolve_config(c, {{"base", "http://t"}, {"id", "cli"}, {"user", "ann"}, {"pw", "p"}});
  EXPECT_EQ(r.tokenUrl, "http://t/token");
  EXPECT_EQ(r.password, " p ");
  EXPECT_EQ(r.headerPrefix, "Token");
  EXPECT_EQ(token_key(r, "c1"), "collection:c1|password|http://t/token|cli|read|ann");
  r.grant = OAuth2Grant::clientCredentials;
  EXPECT_EQ(token_key(r, "c1"), "collection:c1|client|http://t/token|cli|read|");
  r.grant = OAuth2Grant::authorizationCode;
  EXPECT_EQ(token_key(r, "c1"), "collection:c1|code|http://t/token|cli|read|");
}

TEST(ApplyCachedToken, UsesWhatIsStoredWithoutLookingAtExpiry) {
  TokenStore store;
  OAuth2 c;
  c.grant = OAuth2Grant::clientCredentials;
  c.tokenUrl = "http://t";
  (void)store.insert(token_key(resolve_config(c, {}), "c1"), Token{"old", "Bearer", {}, 1, {}, {}, 0});
  EXPECT_EQ(authorization_headers(apply_cached_token(with_auth(c), {}, "c1", store)), std::vector<std::string>{"Bearer old"});
  c.tokenUrl = "http://other";
  EXPECT_TRUE(authorization_headers(apply_cached_token(with_auth(c), {}, "c1", store)).empty());
}

}  // namespace
}  // namespace molvek::oauth2
