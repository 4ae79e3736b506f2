// Cost of the command layer itself, without the shell: one synchronous call decoded, run and
// answered on the calling thread, and one asynchronous call through the thread pool and back.

#include <benchmark/benchmark.h>

#include "app/commands/dispatcher.hpp"
#include "app/tray/tray.hpp"
#include "tests/app/fake_host.hpp"

namespace {

using namespace molvek_lib;
using molvek_lib::testing::CallRecord;
using molvek_lib::testing::FakeHost;

void SyncCall(benchmark::State& state) {
  FakeHost host;
  (void)host.registry.manage<tray::Tray>();
  const auto payload = commands::json::parse(R"({"enabled":true})");
  for (auto _ : state) {
    auto record = std::make_shared<CallRecord>();
    commands::invoke_handler(molvek_lib::testing::make_payload_call(host, record, "tray_set_close_to_tray", payload));
    benchmark::DoNotOptimize(record->now());
  }
}
BENCHMARK(SyncCall);

void AsyncCallRoundTrip(benchmark::State& state) {
  FakeHost host;
  const auto payload = commands::json::parse(R"({})");
  for (auto _ : state) {
    auto record = std::make_shared<CallRecord>();
    // Its required argument is missing: the task decodes, fails and answers from a pool thread.
    commands::invoke_handler(molvek_lib::testing::make_payload_call(host, record, "collection_git_status", payload));
    benchmark::DoNotOptimize(record->wait());
  }
}
BENCHMARK(AsyncCallRoundTrip)->UseRealTime();

void UnknownName(benchmark::State& state) {
  FakeHost host;
  const auto payload = commands::json::object();
  for (auto _ : state) {
    auto record = std::make_shared<CallRecord>();
    benchmark::DoNotOptimize(commands::invoke_handler(molvek_lib::testing::make_payload_call(host, record, "no_such_command", payload)));
  }
}
BENCHMARK(UnknownName);

}  // namespace

BENCHMARK_MAIN();
