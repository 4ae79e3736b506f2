#include "app/send/prepare.hpp"

#include <exception>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "app/commands/record_args.hpp"
#include "core/http/send.hpp"

#include "core/http/response.hpp"
#include "core/oauth2/grants.hpp"
#include "core/resolve/request.hpp"
#include "core/store/layout.hpp"

namespace molvek_lib::send {

molvek::Result<SendArgs> send_args(const commands::Call& call) {
  auto sent = commands::request_args(call);
  if (!sent) return sent.error();
  auto collection = commands::collection_arg(call);
  if (!collection) return collection.error();
  auto folder = commands::optional_text_arg(call, "collectionPath");
  if (!folder) return folder.error();
  return SendArgs{std::move(sent->request), std::move(sent->variables), std::move(sent->options),
                  std::move(*collection), std::move(*folder).value_or("")};
}

boost::asio::awaitable<molvek::Result<molvek::model::HttpRequest>> token_step(molvek::model::HttpRequest request,
                                                                             const molvek::Variables& variables,
                                                                             std::string collection,
                                                                             auth::AuthState& auth,
                                                                             const molvek::transport::SendOptions& options) {
  auto tokened =
      co_await molvek::oauth2::fetch_token(std::move(request), variables, std::move(collection), *auth.tokens, options);
  if (!tokened) {
    // The token step's code and kind stay; the person reads where it failed.
    molvek::Error error = std::move(tokened).error();
    error.message = "OAuth 2.0: " + error.message;
    co_return error;
  }
  co_return std::move(*tokened);
}

commands::json failure_before_send(molvek::Error error) {
  return molvek::http::error_value(molvek::http::SendError{std::move(error), std::nullopt});
}

boost::asio::awaitable<molvek::Result<molvek::http::Request>> prepare_send(SendArgs& args, auth::AuthState& auth) {
  auto tokened = co_await token_step(std::move(args.request), args.variables, args.collection, auth, args.options);
  if (!tokened) co_return std::move(tokened).error();
  auto wire = molvek::resolve::resolve_request(*tokened, args.variables);
  if (auto* multipart = std::get_if<molvek::resolve::BodyMultipart>(&wire.body)) {
    multipart->collectionFolder = molvek::store::expand_home(args.collectionPath).string();
  }
  co_return wire;
}

boost::asio::awaitable<commands::Answer> answer_send(commands::Call& call, molvek::http::Request wire,
                                                     molvek::transport::SendOptions options, auth::AuthState& auth) {
  using commands::Answer;
  // Aborted while the token was obtained: nothing goes on the wire. Later, the pipeline hears
  // the abort through this coroutine's cancellation slot and ends the transfer.
  if (call.cancellation()->cancelled()) co_return Answer::error_value(failure_before_send(molvek::http::request_cancelled()));
  auto ex = co_await boost::asio::this_coro::executor;
  std::optional<molvek::http::Outcome<molvek::http::HttpResponse>> sent;
  try {
    sent.emplace(co_await molvek::http::send_http(ex, std::move(wire), std::move(options), auth.jar));
  } catch (const std::exception&) {
    // An operation the pipeline awaited ends with "operation aborted" when the page aborts.
    if (!call.cancellation()->cancelled()) throw;
  }
  if (!sent) co_return Answer::error_value(failure_before_send(molvek::http::request_cancelled()));
  auto& out = *sent;
  if (auto* failure = std::get_if<molvek::http::SendError>(&out)) {
    co_return Answer::error_value(molvek::http::error_value(*failure));
  }
  co_return Answer::json_text(std::get<molvek::http::HttpResponse>(out).serialize());
}

}  // namespace molvek_lib::send
