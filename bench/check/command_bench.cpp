// The whole check_response call as the interface thread runs it: arguments decoded (the 5 MB
// response copied out of the call's JSON), checks run, answer built. Against one plain
// nlohmann::json::parse of the body, for scale.

#include <chrono>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.hpp"
#include "bench/check/body.hpp"
#include "tests/app/fake_host.hpp"

using namespace molvek;

namespace {

volatile std::size_t sink = 0;

}  // namespace

int main() {
  const auto response = bench::large_response();
  molvek_lib::commands::json payload = molvek_lib::commands::json::object();
  payload["request"] = bench::checked_request().to_value();
  payload["response"] = http::to_json(response);
  payload["variables"] = molvek_lib::commands::json::object();
  molvek_lib::testing::FakeHost host;
  auto call = [&](const char* name) {
    auto record = std::make_shared<molvek_lib::testing::CallRecord>();
    molvek_lib::commands::invoke_handler(molvek_lib::testing::make_payload_call(host, record, name, payload));
    auto answer = record->now();
    sink = sink + (answer && answer->ok() ? answer->value().size() : 0);
  };
  const double parse = bench::best_ms([&] { sink = sink + nlohmann::json::parse(response.body).size(); });
  const double checks = bench::best_ms([&] { call("check_response"); });
  const double suggest = bench::best_ms([&] { call("suggest_tests"); });
  std::printf("nlohmann::json::parse:          %8.2f ms\n", parse);
  std::printf("check_response command:         %8.2f ms  (%.2fx parse; on the interface thread)\n", checks, checks / parse);
  std::printf("suggest_tests command:          %8.2f ms  (%.2fx parse; on the interface thread)\n", suggest, suggest / parse);
}
