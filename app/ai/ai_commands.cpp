// The three AI actions: test ideas, an explanation of a response, a request from a description.
// Each reads the settings afresh, makes one Messages API call and answers; nothing is kept.

#include <boost/asio/this_coro.hpp>

#include "app/ai/ai_settings.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "core/ai/prompts.hpp"
#include "core/util/paths.hpp"

namespace molvek_lib::ai {

namespace core = molvek::ai;

namespace {

// The decoded arguments that ai_generate_tests and ai_explain_response share. language is none
// when the page sends no "language" member or a null.
struct ExchangeArgs {
  molvek::model::HttpRequest request;
  molvek::Variables variables;
  molvek::http::HttpResponse response;
  std::optional<std::string> language;
};

// Decodes in the order request, variables, response, language and returns the first failure, so a
// call with two bad arguments reports only the earlier one.
molvek::Result<ExchangeArgs> exchange_args(const Call& call) {
  auto request = commands::request_arg(call);
  if (!request) return request.error();
  auto variables = commands::variables_arg(call);
  if (!variables) return variables.error();
  auto response = commands::response_arg(call);
  if (!response) return response.error();
  auto language = commands::optional_text_arg(call, "language");
  if (!language) return language.error();
  return ExchangeArgs{std::move(*request), std::move(*variables), std::move(*response), std::move(*language)};
}

// Runs the call on the executor of the awaiting command. user is held by value in the coroutine
// frame, while system is only a view: its text must still exist when the coroutine starts, which
// holds for the prompt constants passed here. A key saved while a call is under way counts from
// the next call on.
boost::asio::awaitable<core::AiResult<std::string>> ask(std::string_view system, std::string user, std::uint32_t tokens) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await core::complete(ex, load_ai_settings(molvek::util::data_dir()), std::string(system), std::move(user),
                                    tokens, core::CompleteLimits{});
}

}  // namespace

// The response serves twice: it goes into the prompt, and the reply is read against it afterwards.
// args therefore stays in the coroutine frame across the wait and is not moved into the prompt.
AsyncAnswer ai_generate_tests(Call& call) {
  auto args = exchange_args(call);
  if (!args) co_return args.error();
  auto reply = co_await ask(core::kTestsPrompt,
                            core::tests_user_text(args->request, args->variables, args->response, args->language),
                            core::kTestsTokens);
  // Argument errors are returned as they are; a failure of the AI call is turned into its plain
  // text first.
  if (!reply) co_return Answer::error_text(reply.error().text());
  auto suggestions = core::read_tests_answer(*reply, args->response);
  if (!suggestions) co_return Answer::error_text(suggestions.error().text());
  co_return molvek::json::to_value(*suggestions);
}

AsyncAnswer ai_explain_response(Call& call) {
  auto args = exchange_args(call);
  if (!args) co_return args.error();
  auto reply = co_await ask(core::kExplainPrompt,
                            core::explain_user_text(args->request, args->variables, args->response, args->language),
                            core::kExplainTokens);
  if (!reply) co_return Answer::error_text(reply.error().text());
  // The reply is free text, so it goes out as one JSON string with no parsing step that could
  // fail.
  co_return json(std::move(*reply));
}

// "description" and "variableNames" must be present, while "current" may be absent or null. The
// page passes the names of the variables here, not a map with their values.
AsyncAnswer ai_generate_request(Call& call) {
  auto description = commands::text_arg(call, "description");
  if (!description) co_return description.error();
  auto current = commands::optional_request_arg(call, "current");
  if (!current) co_return current.error();
  auto names = commands::text_list_arg(call, "variableNames");
  if (!names) co_return names.error();
  auto reply = co_await ask(core::kRequestPrompt, core::request_user_text(*description, *current, *names),
                            core::kRequestTokens);
  if (!reply) co_return Answer::error_text(reply.error().text());
  // A reply that cannot be read as a request ends in an error text, so the page gets either a
  // whole request or a message.
  auto request = core::read_request_answer(*reply);
  if (!request) co_return Answer::error_text(request.error().text());
  co_return commands::request_result(*request);
}

}  // namespace molvek_lib::ai
