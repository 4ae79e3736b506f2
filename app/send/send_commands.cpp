// Sending one request: token, resolution, the send pipeline, and the answer or error value.

#include <exception>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/send/prepare.hpp"
#include "core/http/send.hpp"

namespace molvek_lib::send {

AsyncAnswer send_request(Call& call) {
  auto args = send_args(call);
  if (!args) co_return args.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();

  auto wire = co_await prepare_send(*args, **auth);
  if (!wire) co_return Answer::error_value(failure_before_send(wire.error().message));
  // Aborted while the token was obtained: nothing goes on the wire. Later, the pipeline hears
  // the abort through this coroutine's cancellation slot and ends the transfer.
  if (call.cancellation()->cancelled()) co_return Answer::error_value(failure_before_send("Request cancelled."));
  auto ex = co_await boost::asio::this_coro::executor;
  std::optional<molvek::http::Outcome<molvek::http::HttpResponse>> sent;
  try {
    sent.emplace(co_await molvek::http::send_http(ex, std::move(*wire), std::move(args->options), (*auth)->jar));
  } catch (const std::exception&) {
    // An operation the pipeline awaited ends with "operation aborted" when the page aborts.
    if (!call.cancellation()->cancelled()) throw;
  }
  if (!sent) co_return Answer::error_value(failure_before_send("Request cancelled."));
  auto& out = *sent;
  if (auto* failure = std::get_if<molvek::http::SendError>(&out)) {
    co_return Answer::error_value(molvek::http::error_value(*failure));
  }
  co_return Answer::json_text(std::get<molvek::http::HttpResponse>(out).serialize());
}

}  // namespace molvek_lib::send
