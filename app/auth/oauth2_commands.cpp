// The six OAuth 2.0 commands: look at, renew and forget a stored token, and the browser
// sign-in with its paste and cancel. Bodies decode, call core/oauth2, and answer.

#include <cstdio>

#include <future>
#include <variant>

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "core/model/auth.hpp"
#include "core/oauth2/error.hpp"
#include "core/oauth2/grants.hpp"
#include "core/oauth2/signin.hpp"
#include "shell/desktop.hpp"

namespace molvek_lib::auth {

namespace oauth2 = molvek::oauth2;
using molvek::model::Auth;
using molvek::model::OAuth2;

namespace {

// The arguments the token commands share, decoded in table order: auth, variables,
// options (for the commands that reach the network), the collection the auth belongs to
// (absent for a request outside any collection), then the state.
struct TokenArgs {
  Auth auth;
  molvek::Variables vars;
  molvek::transport::SendOptions options;
  std::string collectionId;
  AuthState* state = nullptr;

  std::string key(const OAuth2& config) const {
    return oauth2::token_key(oauth2::resolve_config(config, vars), collectionId);
  }
};

molvek::Result<TokenArgs> token_args(const Call& call, bool with_options) {
  TokenArgs out;
  auto auth = commands::decode_arg<Auth>(call, "auth", [](const commands::json& v) { return Auth::from_value(v); });
  if (!auth) return auth.error();
  out.auth = std::move(*auth);
  auto vars = commands::variables_arg(call);
  if (!vars) return vars.error();
  out.vars = std::move(*vars);
  if (with_options) {
    auto options = commands::options_arg(call);
    if (!options) return options.error();
    out.options = std::move(*options);
  }
  auto collection = commands::collection_arg(call);
  if (!collection) return collection.error();
  out.collectionId = std::move(*collection);
  auto state = commands::state_arg<AuthState>(call, "state");
  if (!state) return state.error();
  out.state = *state;
  return out;
}

// The desktop's opener runs on the main thread; the sign-in task waits for its answer.
oauth2::Opener shell_opener(commands::Host& host) {
  return [&host](const std::string& url) -> molvek::Status {
    auto done = std::make_shared<std::promise<molvek::Status>>();
    auto answer = done->get_future();
    host.post_to_main([done, url] { done->set_value(molvek::shell::open_url(url)); });
    return answer.get();
  };
}

}  // namespace

Answer oauth2_token(Call& call) {
  auto args = token_args(call, false);
  if (!args) return args.error();
  const auto* config = std::get_if<OAuth2>(&args->auth);
  if (!config) return nullptr;
  auto token = args->state->tokens->get(args->key(*config));
  if (!token) return nullptr;
  return oauth2::to_json(*token);
}

Answer oauth2_clear(Call& call) {
  auto args = token_args(call, false);
  if (!args) return args.error();
  const auto* config = std::get_if<OAuth2>(&args->auth);
  if (!config) return oauth2::required("OAuth 2.0 auth");
  if (auto st = args->state->tokens->remove(args->key(*config)); !st) return st.error();
  return nullptr;
}

AsyncAnswer oauth2_refresh(Call& call) {
  auto args = token_args(call, true);
  if (!args) co_return args.error();
  const auto* config = std::get_if<OAuth2>(&args->auth);
  if (!config) co_return oauth2::required("OAuth 2.0 auth");
  const OAuth2 resolved = oauth2::resolve_config(*config, args->vars);
  const std::string key = oauth2::token_key(resolved, args->collectionId);
  auto stored = args->state->tokens->get(key);
  if (!stored || !stored->refreshToken) co_return oauth2::required("A refresh token");
  // Only reported on failure: unlike a send, the stored token stays and no other grant follows.
  auto token = co_await oauth2::refresh_grant(resolved, *stored->refreshToken, oauth2::endpoint_for(args->options));
  if (!token) co_return token.error();
  if (auto st = args->state->tokens->insert(key, *token); !st)
    std::fprintf(stderr, "oauth2: the token could not be stored: %s\n", st.error().message.c_str());
  co_return oauth2::to_json(*token);
}

AsyncAnswer oauth2_get_token(Call& call) {
  auto args = token_args(call, true);
  if (!args) co_return args.error();
  AuthState& s = *args->state;
  auto token = co_await oauth2::sign_in(std::move(args->auth), std::move(args->vars), std::move(args->collectionId),
                                        oauth2::endpoint_for(args->options), *s.tokens, s.pending, shell_opener(call.host()));
  if (!token) co_return token.error();
  co_return oauth2::to_json(*token);
}

AsyncAnswer oauth2_submit_callback(Call& call) {
  auto url = commands::text_arg(call, "url");
  if (!url) co_return url.error();
  auto state = commands::state_arg<AuthState>(call, "state");
  if (!state) co_return state.error();
  auto sent = co_await oauth2::submit_callback((*state)->pending, std::move(*url));
  if (!sent) co_return sent.error();
  co_return nullptr;
}

AsyncAnswer oauth2_cancel(Call& call) {
  auto state = commands::state_arg<AuthState>(call, "state");
  if (!state) co_return state.error();
  co_await oauth2::cancel_sign_in((*state)->pending);
  co_return nullptr;
}

}  // namespace molvek_lib::auth
