#include "app/send/prepare.hpp"

#include "app/commands/record_args.hpp"

#include "core/http/response.hpp"
#include "core/oauth2/grants.hpp"
#include "core/resolve/request.hpp"

namespace molvek_lib::send {

molvek::Result<SendArgs> send_args(const commands::Call& call) {
  auto request = commands::request_arg(call);
  if (!request) return request.error();
  auto variables = commands::variables_arg(call);
  if (!variables) return variables.error();
  auto options = commands::options_arg(call);
  if (!options) return options.error();
  auto collection = commands::collection_arg(call);
  if (!collection) return collection.error();
  return SendArgs{std::move(*request), std::move(*variables), std::move(*options), std::move(*collection)};
}

commands::json failure_before_send(std::string message) {
  return molvek::http::error_value(molvek::http::SendError{std::move(message), std::nullopt});
}

boost::asio::awaitable<molvek::Result<molvek::http::Request>> prepare_send(molvek::model::HttpRequest request,
                                                                         molvek::Variables variables,
                                                                         molvek::transport::SendOptions options,
                                                                         std::string collection_id,
                                                                         auth::AuthState& auth) {
  auto tokened = co_await molvek::oauth2::fetch_token(std::move(request), variables, std::move(collection_id),
                                                      *auth.tokens, options);
  if (!tokened) co_return molvek::make_error(molvek::Errc::network, "OAuth 2.0: " + tokened.error().message);
  co_return molvek::resolve::resolve_request(*tokened, variables);
}

}  // namespace molvek_lib::send
