/*
 * Turns a call's arguments into one HTTP send and its outcome into one answer. The arguments are
 * decoded first, then prepare_and_send awaits the prepare step, checks for an abort and hands the
 * pipeline's awaitable to answer_outcome. Failures before the first hop and failures during the
 * transfer both end as error values of the same form, so the page handles one format.
 */
#include "app/send/prepare.hpp"

#include <exception>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "app/commands/record_args.hpp"

namespace molvek_lib::send {

molvek::Result<molvek::prepare::CollectionRef> collection_ref_arg(const commands::Call& call) {
  auto id = commands::collection_arg(call);
  if (!id) return id.error();
  auto folder = commands::optional_text_arg(call, "collectionPath");
  if (!folder) return folder.error();
  return molvek::prepare::CollectionRef{std::move(*id), std::move(*folder).value_or("")};
}

molvek::Result<SendArgs> send_args(const commands::Call& call) {
  auto sent = commands::request_args(call);
  if (!sent) return sent.error();
  auto collection = collection_ref_arg(call);
  if (!collection) return collection.error();
  return SendArgs{std::move(sent->request), std::move(sent->variables), std::move(sent->options),
                  std::move(*collection)};
}

boost::asio::awaitable<molvek::Result<molvek::prepare::Prepared>> prepare(const SendArgs& args, auth::AuthState& auth) {
  co_return co_await molvek::prepare::prepare_request(args.request, args.variables, args.collection, *auth.tokens,
                                                      args.options);
}

commands::json failure_before_send(molvek::Error error) {
  return molvek::http::error_value(molvek::http::SendError{std::move(error), std::nullopt});
}

boost::asio::awaitable<commands::Answer> answer_outcome(
    commands::Call& call, boost::asio::awaitable<molvek::http::Outcome<molvek::http::HttpResponse>> sending,
    molvek::transport::ProxyMode mode) {
  using commands::Answer;
  // Stays empty only when the await threw and the call was cancelled, because any other exception
  // leaves this function. An empty value below therefore means a cancelled send.
  std::optional<molvek::http::Outcome<molvek::http::HttpResponse>> sent;
  try {
    sent.emplace(co_await std::move(sending));
  } catch (const std::exception&) {
    if (!call.cancellation()->cancelled()) throw;
  }
  if (!sent) co_return Answer::error_value(failure_before_send(molvek::http::request_cancelled()));
  // A null pointer here means that the outcome holds the response, which is what the std::get at
  // the end relies on.
  if (auto* failure = std::get_if<molvek::http::SendError>(&*sent)) {
    // The library's own words stay the message; beside them, what they mean and where the way out is.
    commands::json value = molvek::http::error_value(*failure);
    if (auto hint = molvek::http::failure_hint(failure->error, mode)) value["hint"] = std::move(*hint);
    co_return Answer::error_value(std::move(value));
  }
  co_return Answer::json_text(std::get<molvek::http::HttpResponse>(*sent).serialize());
}

boost::asio::awaitable<commands::Answer> prepare_and_send(commands::Call& call, SendArgs args, auth::AuthState& auth) {
  using commands::Answer;
  // prepare takes args by reference across its awaits. That holds because args was passed by value
  // and lives in this coroutine's frame until the answer is made.
  auto prepared = co_await prepare(args, auth);
  if (!prepared) co_return Answer::error_value(failure_before_send(prepared.error()));
  // Aborted while the token was obtained: nothing goes on the wire. Later, the pipeline hears
  // the abort through this coroutine's cancellation slot and ends the transfer.
  if (call.cancellation()->cancelled()) co_return Answer::error_value(failure_before_send(molvek::http::request_cancelled()));
  auto ex = co_await boost::asio::this_coro::executor;
  // Read before the options are moved away below: the arguments of one call have no fixed order of
  // evaluation.
  const auto mode = args.options.proxy.mode;
  co_return co_await answer_outcome(
      call, molvek::http::send_http(ex, std::move(prepared->wire), std::move(args.options), auth.jar), mode);
}

}  // namespace molvek_lib::send
