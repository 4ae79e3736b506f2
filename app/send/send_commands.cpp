// Sending one request: the prepare step, the send pipeline, and the answer or error value.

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

  co_return co_await prepare_and_send(call, std::move(*args), **auth);
}

}  // namespace molvek_lib::send
