/*
 * Gives a request the OAuth 2.0 token it needs, from the store or from the token endpoint.
 * fetch_token resolves the configuration first, since both the store key and the form fields are
 * built from resolved text, then picks the stored token or a renewal. Renewals run through the
 * store's flight for that key and try a refresh before a direct grant. Both grants only build a
 * form; request_token adds the client authentication and sends it. Failures come back as results,
 * except that a token which cannot be stored is still used.
 */
#include <cstdio>

#include "core/oauth2/grants.hpp"

#include "core/http/encoding.hpp"
#include "core/oauth2/error.hpp"
#include "core/oauth2/url.hpp"
#include "core/resolve/substitute.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace molvek::oauth2 {

namespace asio = boost::asio;
using model::OAuth2Grant;

namespace {

// Added to the current time to get the horizon: at 1000000 a token expiring at 1030000 already
// counts as due, one expiring at 1030001 does not.
constexpr std::uint64_t kRefreshMarginMs = 30000;

// A clock set before the epoch gives a negative time; cast unchanged it would become a huge number
// and make every token with an expiry look expired.
std::uint64_t now_ms() {
  std::int64_t now = util::now_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// A token without an expiry time is fresh at any horizon, so it is never renewed on account of
// age.
bool fresh(const Token& t, std::uint64_t horizon) { return !t.expiresAt || *t.expiresAt > horizon; }

bool direct_kind(OAuth2Grant g) { return g != OAuth2Grant::authorizationCode; }

// A token the file could not take still serves this run; the user is told on standard error.
void keep(TokenStore& store, const std::string& key, const Token& token) {
  if (auto st = store.insert(key, token); !st) std::fprintf(stderr, "oauth2: the token could not be stored: %s\n", st.error().message.c_str());
}

// Renews the token under `key` from what the caller saw stored: refresh when it has a refresh
// token (falling back to a direct grant, except for the authorization-code grant), else a
// direct grant. A token another caller stored meanwhile is used as it is.
asio::awaitable<Result<Token>> renew(const model::OAuth2& cfg, const std::string& key, const std::optional<Token>& seen,
                                     TokenStore& store, const Endpoint& endpoint) {
  // Another renewal may have finished between the caller's read and this one, so the store is read
  // again. A token equal to `seen` is the one the caller already judged stale.
  if (auto current = store.get(key); current && current != seen && fresh(*current, now_ms() + kRefreshMarginMs))
    co_return *current;
  if (seen && seen->refreshToken) {
    auto refreshed = co_await refresh_grant(cfg, *seen->refreshToken, endpoint);
    if (refreshed) {
      keep(store, key, *refreshed);
      co_return refreshed;
    }
    // A code grant cannot be repeated without the browser, so the refresh error is the answer. For
    // the other grants that error is dropped and the direct grant decides.
    if (!direct_kind(cfg.grant)) co_return refreshed;
  }
  auto obtained = co_await direct_grant(cfg, endpoint);
  if (obtained) keep(store, key, *obtained);
  co_return obtained;
}

}  // namespace

model::OAuth2 resolve_config(const model::OAuth2& c, const Variables& vars) {
  auto text = [&](const std::string& s) { return std::string(util::trim_unicode(resolve::resolve_text(s, vars))); };
  // Starting from a full copy carries over the fields that hold no text to substitute, such as the
  // grant and autoRefresh.
  model::OAuth2 r = c;
  r.authUrl = text(c.authUrl);
  r.tokenUrl = text(c.tokenUrl);
  r.clientId = text(c.clientId);
  r.clientSecret = text(c.clientSecret);
  r.scope = text(c.scope);
  r.audience = text(c.audience);
  r.redirectUri = text(c.redirectUri);
  r.username = text(c.username);
  // Not trimmed, because spaces at either end may belong to the password.
  r.password = resolve::resolve_text(c.password, vars);
  r.headerPrefix = text(c.headerPrefix);
  return r;
}

std::string token_key(const model::OAuth2& r, std::string_view collection_id) {
  const char* kind = r.grant == OAuth2Grant::authorizationCode ? "code"
                     : r.grant == OAuth2Grant::clientCredentials ? "client"
                                                                 : "password";
  auto part = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      // The escape character is escaped too: "a|b" becomes "a%7Cb", while a literal "a%7Cb"
      // becomes "a%257Cb", so the two keep separate keys.
      if (c == '%') out += "%25";
      else if (c == '|') out += "%7C";
      else out += c;
    }
    return out;
  };
  return std::string(kCollectionKeyPrefix) + part(collection_id) + "|" + kind + "|" + part(r.tokenUrl) + "|" +
         part(r.clientId) + "|" + part(r.scope) + "|" + (r.grant == OAuth2Grant::password ? part(r.username) : std::string());
}

model::HttpRequest apply_token(const model::HttpRequest& request, const std::optional<Token>& token,
                               const std::string& header_prefix) {
  model::HttpRequest copy = request;
  if (!std::holds_alternative<model::OAuth2>(copy.auth)) return copy;
  // Cleared before the checks below, so the copy loses its oauth2 auth even when no header is
  // added.
  copy.auth = model::AuthNone{};
  for (const auto& h : copy.headers)
    if (h.enabled && util::iequals_ascii(h.key, "authorization")) return copy;
  if (token) {
    // Prefix "Bearer" and token "abc" give "Bearer abc"; an empty prefix gives "abc" without a
    // leading space.
    std::string value = header_prefix.empty() ? token->accessToken : header_prefix + " " + token->accessToken;
    copy.headers.push_back(model::KeyValue{"Authorization", std::move(value), true});
  }
  return copy;
}

asio::awaitable<Result<Token>> request_token(Form form, model::OAuth2 cfg, Endpoint endpoint) {
  if (cfg.tokenUrl.empty()) co_return required("Token URL");
  // Only web URLs: a file: or other scheme must never receive client secrets or passwords.
  if (auto scheme = web_scheme(cfg.tokenUrl); !scheme) co_return transport(scheme.error().message);
  TokenCall call;
  call.url = cfg.tokenUrl;
  call.timeoutMs = endpoint.timeoutMs;
  call.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // Basic authentication splits at the first colon, so ID and secret are encoded separately before
  // being joined. With an empty client ID the header is skipped even if configured, and a secret,
  // if set, goes into the form.
  if (cfg.clientAuth == model::ClientAuth::header && !cfg.clientId.empty()) {
    call.headers.emplace_back("Authorization", "Basic " + util::base64_encode(form_encode_credential(cfg.clientId) + ":" +
                                                                                 form_encode_credential(cfg.clientSecret)));
  } else {
    if (!cfg.clientId.empty()) form.emplace_back("client_id", cfg.clientId);
    if (!cfg.clientSecret.empty()) form.emplace_back("client_secret", cfg.clientSecret);
  }
  call.body = http::encode_query(form);
  if (!endpoint.http) co_return transport("no HTTP client");
  auto reply = co_await endpoint.http->post_form(std::move(call));
  if (!reply) co_return transport(reply.error().message);
  // An HTTP error status is not filtered out here; read_token_answer gets it with the body and the
  // time at which the reply was in.
  co_return read_token_answer(reply->status, reply->body, now_ms());
}

asio::awaitable<Result<Token>> refresh_grant(model::OAuth2 cfg, std::string refresh_token, Endpoint endpoint) {
  Form form = {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}};
  if (!cfg.scope.empty()) form.emplace_back("scope", cfg.scope);
  auto token = co_await request_token(std::move(form), cfg, endpoint);
  // Without this the renewed token would replace the stored one and lose the refresh token,
  // leaving nothing to refresh with next time.
  if (token && !token->refreshToken) token->refreshToken = refresh_token;
  co_return token;
}

asio::awaitable<Result<Token>> direct_grant(model::OAuth2 cfg, Endpoint endpoint) {
  Form form;
  // Refused before anything is sent, since this grant needs a code that only a browser sign-in
  // yields.
  if (cfg.grant == OAuth2Grant::authorizationCode) co_return required("browser sign-in");
  if (cfg.grant == OAuth2Grant::password) {
    if (cfg.username.empty()) co_return required("Username");
    form = {{"grant_type", "password"}, {"username", cfg.username}, {"password", cfg.password}};
  } else {
    form = {{"grant_type", "client_credentials"}};
  }
  if (!cfg.scope.empty()) form.emplace_back("scope", cfg.scope);
  if (!cfg.audience.empty()) form.emplace_back("audience", cfg.audience);
  co_return co_await request_token(std::move(form), cfg, endpoint);
}

asio::awaitable<Result<model::HttpRequest>> fetch_token(model::HttpRequest request, Variables vars,
                                                        std::string collection_id, TokenStore& store, Endpoint endpoint) {
  const auto* written = std::get_if<model::OAuth2>(&request.auth);
  if (!written) co_return model::HttpRequest(request);
  const model::OAuth2 cfg = resolve_config(*written, vars);
  const std::string key = token_key(cfg, collection_id);
  const std::optional<Token> stored = store.get(key);
  const std::uint64_t horizon = now_ms() + kRefreshMarginMs;

  std::optional<Token> chosen;
  bool renew_needed = false;
  // With autoRefresh off, a stored token is sent however old it is. If nothing is stored and no
  // direct grant may run, `chosen` stays empty and the request goes out without a token.
  if (stored) {
    if (fresh(*stored, horizon) || !cfg.autoRefresh)
      chosen = stored;
    else if (stored->refreshToken || direct_kind(cfg.grant))
      renew_needed = true;
    else
      chosen = stored;  // an expired sign-in token without refresh token is sent as it is
  } else if (cfg.autoRefresh && direct_kind(cfg.grant)) {
    renew_needed = true;
  }
  if (renew_needed) {
    // The token read above is passed as `seen`, which lets renew tell it from one stored since.
    auto renewed = co_await store.flights().join(key, [&]() { return renew(cfg, key, stored, store, endpoint); });
    // A failed renewal fails the whole call; the expiring token is not sent in its place.
    if (!renewed) co_return std::move(renewed).error();
    chosen = std::move(*renewed);
  }
  co_return apply_token(request, chosen, cfg.headerPrefix);
}

asio::awaitable<Result<model::HttpRequest>> fetch_token(model::HttpRequest request, Variables vars,
                                                        std::string collection_id, TokenStore& store,
                                                        transport::SendOptions options) {
  // Checked here as well, so that no endpoint is built for a request without oauth2 auth.
  if (!std::holds_alternative<model::OAuth2>(request.auth)) co_return model::HttpRequest(request);
  co_return co_await fetch_token(request, vars, std::move(collection_id), store, endpoint_for(options));
}

model::HttpRequest apply_cached_token(const model::HttpRequest& request, const Variables& vars,
                                      std::string_view collection_id, const TokenStore& store) {
  const auto* written = std::get_if<model::OAuth2>(&request.auth);
  if (!written) return request;
  model::OAuth2 cfg = resolve_config(*written, vars);
  // The key must be built from the resolved configuration, as in fetch_token, or the stored token
  // would not be found.
  return apply_token(request, store.get(token_key(cfg, collection_id)), cfg.headerPrefix);
}

}  // namespace molvek::oauth2
