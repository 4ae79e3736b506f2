// Sending one request: token, resolution, the send pipeline, and the answer or error value.

#include <boost/asio/this_coro.hpp>

#include "app/auth/auth_state.hpp"
#include "app/lib/args.hpp"
#include "app/lib/bodies.hpp"
#include "app/lib/record_args.hpp"
#include "core/http/send.hpp"
#include "core/oauth2/grants.hpp"
#include "core/resolve/request.hpp"
#include "core/resolve/substitute.hpp"

namespace molvek_lib::send {

AsyncAnswer send_request(Call& call) {
  auto request = commands::request_arg(call);
  if (!request) co_return request.error();
  auto variables = commands::variables_arg(call);
  if (!variables) co_return variables.error();
  auto options = commands::options_arg(call);
  if (!options) co_return options.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();

  auto with_token = co_await molvek::oauth2::fetch_token(std::move(*request), *variables, *(*auth)->tokens, *options);
  if (!with_token) {
    co_return Answer::error_value(
        molvek::http::error_value(molvek::http::SendError{"OAuth 2.0: " + with_token.error().message, std::nullopt}));
  }
  auto key_header = molvek::resolve::api_key_header(*with_token, *variables);
  auto resolved = molvek::resolve::resolve_request(*with_token, *variables);
  auto ex = co_await boost::asio::this_coro::executor;
  auto out = co_await molvek::http::send_http(ex, molvek::http::from_resolved(std::move(resolved), std::move(key_header)),
                                              std::move(*options), (*auth)->jar);
  if (auto* failure = std::get_if<molvek::http::SendError>(&out)) {
    co_return Answer::error_value(molvek::http::error_value(*failure));
  }
  co_return molvek::http::to_json(std::get<molvek::http::HttpResponse>(out));
}

}  // namespace molvek_lib::send
