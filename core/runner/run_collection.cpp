// The run loop: iterations over the requests in order, each row's values for its iteration,
// extracted values carried forward, the pause between requests, bail.

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/resolve/auth_secrets.hpp"
#include "core/runner/runner.hpp"

namespace molvek::runner {

namespace asio = boost::asio;

namespace {

// Each hook is filled in on its own, so a test can replace the clock and keep the real request
// step. The default lambdas are coroutines that read the executor from their closure, so the hooks
// must outlive each awaited call; run_collection keeps them in its frame.
RunHooks with_defaults(asio::any_io_executor ex, RunHooks hooks) {
  if (!hooks.runOne) {
    hooks.runOne = [ex](const model::HttpRequest& request, const Variables& variables,
                         const RunOptions& options) -> asio::awaitable<RequestResult> {
      co_return co_await run_request(ex, request, variables, options.collection, options.send, options.context,
                                     options.keepResponses);
    };
  }
  if (!hooks.pause) {
    hooks.pause = [ex](std::uint64_t ms) -> asio::awaitable<void> {
      asio::steady_timer timer(ex, std::chrono::milliseconds(ms));
      // A cancelled pause ends early, without an exception: the loop then sees the cancellation.
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
  }
  if (!hooks.now) hooks.now = &std::chrono::steady_clock::now;
  return hooks;
}

}  // namespace

std::uint64_t planned_iterations(std::size_t rows, std::uint64_t iterations) {
  if (rows == 0) return std::max<std::uint64_t>(iterations, 1);
  // With 3 rows, 0 iterations gives 3, 2 gives 2 and 5 gives 5.
  return iterations > 0 ? iterations : rows;
}

asio::awaitable<RunReport> run_collection(asio::any_io_executor ex, std::vector<model::HttpRequest> requests,
                                          Variables variables, std::vector<DataRow> rows, std::uint64_t iterations,
                                          RunOptions options, ResultSink on_result, RunHooks hooks) {
  hooks = with_defaults(ex, std::move(hooks));
  // Made once before the loop: every request's context copy points to the same set, so a secret
  // read by one request is known to the next.
  if (!options.context.read) options.context.read = std::make_shared<secrets::WireSecrets>();
  const auto start = hooks.now();
  RunReport report;
  Variables& run_vars = variables;
  bool first = true;
  bool bailed = false;
  const std::uint64_t planned = planned_iterations(rows.size(), iterations);
  for (std::uint64_t i = 0; i < planned && !bailed; ++i) {
    // A fresh copy per iteration keeps row values out of run_vars, and so out of later iterations
    // and the final report.
    Variables iteration_vars = run_vars;
    if (!rows.empty()) {
      // When the rows run out the last one repeats: 3 rows over 5 iterations use rows 0, 1, 2, 2,
      // 2.
      const DataRow& row = i < rows.size() ? rows[i] : rows.back();
      // A row value replaces a run variable of the same name, even one extracted in an earlier
      // iteration.
      for (const auto& [k, v] : row) iteration_vars[k] = v;
      report.data.push_back(row);
    }
    ++report.iterations;
    for (const model::HttpRequest& request : requests) {
      if (!first && options.delayMs > 0) co_await hooks.pause(options.delayMs);
      // The caller let go (the page closed the runner): no further request goes out.
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
        // The break leaves only the request loop; this flag ends the iterations too.
        bailed = true;
        break;
      }
      first = false;
      // Collected before the request runs, with the variables it will be sent with, so a request
      // that fails still has its secrets hidden. Each value is kept once.
      for (auto& v : resolve::auth_secret_values(request.auth, iteration_vars))
        if (std::find(report.authSecrets.begin(), report.authSecrets.end(), v) == report.authSecrets.end())
          report.authSecrets.push_back(std::move(v));
      RequestResult result = co_await hooks.runOne(request, iteration_vars, options);
      result.iteration = i;
      // Extracted values are carried on even from a failed result: iteration_vars serves the
      // remaining requests here, run_vars the following iterations.
      for (const auto& [k, v] : result.extracted) {
        iteration_vars[k] = v;
        run_vars[k] = v;
      }
      ++(result.passed ? report.passed : report.failed);
      for (const AssertionResult& a : result.assertions) ++(a.passed ? report.assertionsPassed : report.assertionsFailed);
      if (on_result) {
        try {
          on_result(result);
        } catch (...) {
          // A sink that cannot deliver stops nothing: the result still reaches the report.
        }
      }
      // Decided before the result is moved away; the failing result is still stored before the
      // loop stops.
      const bool stop = options.bail && !result.passed;
      report.results.push_back(std::move(result));
      if (stop) {
        bailed = true;
        break;
      }
    }
  }
  const auto end = hooks.now();
  // A replaced clock may stand still or run backwards; without this test a negative difference
  // would become a huge unsigned number.
  report.totalMs = end > start ? static_cast<std::uint64_t>(
                                     std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count())
                               : 0;
  report.variables = std::move(run_vars);
  co_return report;
}

}  // namespace molvek::runner
