// Collection runs, their data files and their reports. A run is one task from the call to
// its answer: no state holds it and no command stops it; its results go to the page one by one.

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/commands/runtime.hpp"
#include "app/contract/contracts.hpp"
#include "app/send/prepare.hpp"
#include "core/runner/data_file.hpp"
#include "core/runner/report.hpp"
#include "core/runner/runner.hpp"
#include "core/util/text.hpp"

namespace molvek_lib {

namespace core = molvek::runner;

namespace runner {

AsyncAnswer run_collection(Call& call) {
  auto requests = commands::requests_arg(call);
  if (!requests) co_return requests.error();
  auto variables = commands::variables_arg(call);
  if (!variables) co_return variables.error();
  auto options = commands::arg<core::RunOptions>(call, "options");
  if (!options) co_return options.error();
  auto data = commands::data_arg(call);
  if (!data) co_return data.error();
  auto iterations = commands::iterations_arg(call);
  if (!iterations) co_return iterations.error();
  auto channel = commands::result_channel_arg(call);
  if (!channel) co_return channel.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();
  auto contracts = commands::state_arg<contract::Contracts>(call, "contracts");
  if (!contracts) co_return contracts.error();
  auto source = commands::optional_text_arg(call, "contract");
  if (!source) co_return source.error();
  auto collection = send::collection_ref_arg(call);
  if (!collection) co_return collection.error();
  // A run the page let go of before it began sends nothing; later, the loop hears the abort.
  if (call.cancellation()->cancelled()) co_return Answer::error_text("The run was cancelled.");

  // Cookies and tokens gained during the run persist like those of any other send; the
  // collection's own tokens and folder serve its requests.
  options->context.jar = (*auth)->jar;
  options->context.tokens = (*auth)->tokens;
  options->context.contract = nullptr;
  options->collection = std::move(*collection);
  auto ex = co_await boost::asio::this_coro::executor;
  // Loaded once, before anything is sent: a contract that does not load fails the command.
  if (*source && !molvek::util::trim_unicode(**source).empty()) {
    auto loaded = co_await molvek::contract::load_spec(ex, (*contracts)->cache, **source, options->collection.folder,
                                                       options->send);
    if (!loaded) co_return loaded.error();
    options->context.contract = loaded->spec;
  }
  Channel results = *channel;
  // A page that no longer listens stops nothing: the results still reach the report.
  core::ResultSink on_result = [results](const core::RequestResult& r) { results.send(molvek::json::to_value(r)); };
  // Named, not made inside the awaited call: the compiler destroyed such temporaries of a
  // co_await expression twice (a use after free that valgrind showed in every run).
  std::vector<commands::DataRow> rows = std::move(*data).value_or(std::vector<commands::DataRow>{});
  core::RunReport report = co_await core::run_collection(ex, std::move(*requests), std::move(*variables), std::move(rows),
                                                         iterations->value_or(0), std::move(*options), std::move(on_result));
  co_return Answer::json_text(molvek::json::to_text(report));
}

AsyncAnswer read_data_file(Call& call) {
  auto path = commands::text_arg(call, "path");
  if (!path) co_return path.error();
  // A file of up to 64 MiB: read and parsed on the blocking pool, answered as JSON text.
  co_return co_await commands::run_blocking([&]() -> Answer {
    // A read the page let go of is not started, and its rows are not sent.
    constexpr const char* kCancelled = "Reading the data file was cancelled.";
    if (call.cancellation()->cancelled()) return Answer::error_text(kCancelled);
    auto file = core::read_data_file(*path, [&call] { return !call.cancellation()->cancelled(); });
    if (call.cancellation()->cancelled()) return Answer::error_text(kCancelled);
    if (!file) return file.error();
    return Answer::json_text(molvek::json::to_text(*file));
  });
}

}  // namespace runner

namespace commands {

AsyncAnswer run_report(Call& call) {
  auto name = text_arg(call, "name");
  if (!name) co_return name.error();
  auto report = arg<core::RunReport>(call, "report");
  if (!report) co_return report.error();
  auto format = text_arg(call, "format");
  if (!format) co_return format.error();
  auto text = core::render_report(*name, *report, *format);
  if (!text) co_return text.error();
  co_return json(std::move(*text));
}

}  // namespace commands

}  // namespace molvek_lib
