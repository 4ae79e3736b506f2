// The checks of one response after a send, and the rule-based test suggestions. Both read a whole
// response body, so both run as tasks off the window's thread; they hold no state.

#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "core/check/check.hpp"
#include "core/check/suggest.hpp"

namespace molvek_lib::check {

namespace core = molvek::check;

AsyncAnswer check_response(Call& call) {
  auto request = commands::request_arg(call);
  if (!request) co_return request.error();
  auto response = commands::response_arg(call);
  if (!response) co_return response.error();
  auto variables = commands::variables_arg(call);
  if (!variables) co_return variables.error();

  core::CheckOutcome outcome = core::run_checks(*request, *response, *variables);
  commands::json answer = commands::json::object();
  answer["variables"] = molvek::json::to_value(outcome.extracted);
  answer["assertions"] = molvek::json::to_value(outcome.assertions);
  co_return answer;
}

AsyncAnswer suggest_tests(Call& call) {
  auto response = commands::response_arg(call);
  if (!response) co_return response.error();
  // Reading a large answer's arguments takes a while: a page that let go meanwhile gets no ideas made.
  if (call.cancellation()->cancelled()) co_return Answer::error_text("Suggesting tests was cancelled.");
  co_return molvek::json::to_value(core::suggest_tests(*response));
}

}  // namespace molvek_lib::check
