// Sending one request: token, resolution, the send pipeline, and the answer or error value.

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/send/prepare.hpp"

namespace molvek_lib::send {

AsyncAnswer send_request(Call& call) {
  auto args = send_args(call);
  if (!args) co_return args.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();

  auto wire = co_await prepare_send(*args, **auth);
  if (!wire) co_return Answer::error_value(failure_before_send(wire.error()));
  co_return co_await answer_send(call, std::move(*wire), std::move(args->options), **auth);
}

}  // namespace molvek_lib::send
