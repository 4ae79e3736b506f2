// One check run and one suggestion run on a 5 MB JSON body, each against one plain
// nlohmann::json::parse of the same body in this process. Goals: run_checks with 50 body
// assertions and 10 extractions <= 1.3x the parse (the body is parsed once per call), and
// suggest_tests <= 1.3x the parse.

#include <chrono>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "bench/check/body.hpp"
#include "core/check/check.hpp"
#include "core/check/suggest.hpp"

using namespace molvek;

namespace {

volatile std::size_t sink = 0;

}  // namespace

int main() {
  const auto response = bench::large_response();
  const auto request = bench::checked_request();
  const double parse = bench::best_ms([&] { sink = sink + nlohmann::json::parse(response.body).size(); });
  const double checks = bench::best_ms([&] { sink = sink + check::run_checks(request, response, {}).assertions.size(); });
  const double suggest = bench::best_ms([&] { sink = sink + check::suggest_tests(response).tests.size(); });
  const auto outcome = check::run_checks(request, response, {});
  std::size_t passed = 0;
  for (const auto& a : outcome.assertions) passed += a.passed;
  std::printf("body %.1f MB; %zu of %zu assertions pass, %zu values extracted\n", response.body.size() / 1e6, passed,
              outcome.assertions.size(), outcome.extracted.size());
  std::printf("nlohmann::json::parse:          %8.2f ms\n", parse);
  std::printf("run_checks (50 + 10):           %8.2f ms  (%.2fx parse, goal <= 1.3x)\n", checks, checks / parse);
  std::printf("suggest_tests:                  %8.2f ms  (%.2fx parse, goal <= 1.3x)\n", suggest, suggest / parse);
}
