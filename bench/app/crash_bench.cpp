// A page error as large as a page can throw: a 10 MB message and stack made into one scrubbed
// report, as crash_record does it on the synchronous commands' thread (goal: under 100 ms, so
// the window keeps answering), beside a 1 KB error.

#include <benchmark/benchmark.h>

#include <string>

#include "app/crash/report.hpp"

namespace {

using namespace molvek_lib;

std::string error_text(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "at render token=abc123 https://api.example.com/x ann@example.com /home/ann/x\n";
  return text;
}

void Report(benchmark::State& state) {
  crash::ReportInput input;
  input.app = "1.0.9";
  input.kind = "error";
  input.message = error_text(static_cast<std::size_t>(state.range(0)));
  input.stack = input.message;
  for (auto _ : state) benchmark::DoNotOptimize(crash::build_report(std::nullopt, input));
}
BENCHMARK(Report)->Arg(1 << 10)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
