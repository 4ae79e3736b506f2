// The checks of one response after a send, and the rule-based test suggestions; both run on the
// interface thread and hold no state.

#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "core/check/check.hpp"
#include "core/check/suggest.hpp"

namespace molvek_lib::check {

namespace core = molvek::check;

Answer check_response(Call& call) {
  auto request = commands::request_arg(call);
  if (!request) return request.error();
  auto response = commands::response_arg(call);
  if (!response) return response.error();
  auto variables = commands::variables_arg(call);
  if (!variables) return variables.error();

  core::CheckOutcome outcome = core::run_checks(*request, *response, *variables);
  commands::json answer = commands::json::object();
  answer["variables"] = molvek::json::to_value(outcome.extracted);
  answer["assertions"] = molvek::json::to_value(outcome.assertions);
  return answer;
}

Answer suggest_tests(Call& call) {
  auto response = commands::response_arg(call);
  if (!response) return response.error();
  return molvek::json::to_value(core::suggest_tests(*response));
}

}  // namespace molvek_lib::check
