#pragma once
// Token acquisition: the stored token while it is valid, a refresh shortly before it expires,
// a client-credentials or password grant when nothing usable is stored; never a browser.
//
//   fetch_token ── get(key) ── valid? ──────────────────────────────▶ apply_token
//                     └─ expiring / missing ─ flights().join(key) ─ refresh_grant
//                                                                 └ direct_grant ─ insert(key)

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/model/oauth2.hpp"
#include "core/model/request.hpp"
#include "core/oauth2/form.hpp"
#include "core/oauth2/token.hpp"
#include "core/oauth2/token_http.hpp"
#include "core/oauth2/token_store.hpp"
#include "core/resolve/variables.hpp"
#include "core/transport/send_options.hpp"

namespace molvek::oauth2 {

/// How token requests reach the network: the HTTP seam and the send's time limit.
struct Endpoint {
  std::shared_ptr<TokenHttp> http;
  std::uint64_t timeoutMs = 30000;
};

/// The endpoint of a send: a libcurl client that takes proxy and TLS from `options` for the
/// token URL's host, and the options' time limit. Any thread.
Endpoint endpoint_for(const transport::SendOptions& options);

/// Each text substituted and trimmed (the password substituted only); choices copied. Pure.
model::OAuth2 resolve_config(const model::OAuth2& config, const Variables& vars);

/// "collection:{collectionId}|{grant}|{tokenUrl}|{clientId}|{scope}|{username for the password
/// grant}"; grant is "code", "client" or "password"; "%" and "|" inside a part are written
/// "%25" and "%7C", so parts never run into each other. A token is used only by requests of the
/// collection it was obtained for (an empty id: requests outside any collection). Takes a
/// resolved configuration. Pure.
std::string token_key(const model::OAuth2& resolved, std::string_view collection_id);

/// A copy of the request whose oauth2 auth becomes "none" and which gets "Authorization:
/// {prefix} {accessToken}" (the token alone for an empty prefix) unless it has an enabled
/// Authorization header of its own or no token is given. Pure.
model::HttpRequest apply_token(const model::HttpRequest& request, const std::optional<Token>& token,
                               const std::string& header_prefix);

/// One token request: POST of `form` plus client authentication to the token URL. Errors:
/// Required "Token URL", Transport, Server, NoAccessToken.
boost::asio::awaitable<Result<Token>> request_token(Form form, model::OAuth2 resolved, Endpoint endpoint);

/// The refresh grant; keeps the sent refresh token when the answer carries none.
boost::asio::awaitable<Result<Token>> refresh_grant(model::OAuth2 resolved, std::string refresh_token, Endpoint endpoint);

/// The grant that needs no browser (client credentials, password). Errors: Required
/// "browser sign-in" for the authorization-code grant, Required "Username".
boost::asio::awaitable<Result<Token>> direct_grant(model::OAuth2 resolved, Endpoint endpoint);

/// The async functions take their inputs by value, so a spawned task never refers to the
/// caller's temporaries.
///
/// Gives a request with oauth2 auth the token of its collection (see the diagram); other
/// requests come back as unchanged copies. Concurrent calls for one token key share one grant.
/// Never holds the store's lock across the network. Any thread; resumes on the caller's executor.
boost::asio::awaitable<Result<model::HttpRequest>> fetch_token(model::HttpRequest request, Variables vars,
                                                               std::string collection_id, TokenStore& store,
                                                               Endpoint endpoint);
boost::asio::awaitable<Result<model::HttpRequest>> fetch_token(model::HttpRequest request, Variables vars,
                                                               std::string collection_id, TokenStore& store,
                                                               transport::SendOptions options);

/// The collection's stored token applied without expiry test or network (code generation).
/// Any thread.
model::HttpRequest apply_cached_token(const model::HttpRequest& request, const Variables& vars,
                                      std::string_view collection_id, const TokenStore& store);

}  // namespace molvek::oauth2
