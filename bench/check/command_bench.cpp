// The whole check_response and suggest_tests calls as the page makes them, from the call to its
// answer: arguments decoded (the 5 MB response copied out of the call's JSON), the task on the
// command pool run, the answer built. Against one plain nlohmann::json::parse of the body, for scale.

#include <cstdio>
#include <memory>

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
  // The command pool lives until the process ends; a call's task may still hold the host for a
  // moment after it answered, so the host does too.
  auto& host = *new molvek_lib::testing::FakeHost();
  int failures = 0;
  auto call = [&](const char* name) {
    auto record = std::make_shared<molvek_lib::testing::CallRecord>();
    molvek_lib::commands::invoke_handler(molvek_lib::testing::make_payload_call(host, record, name, payload));
    auto answer = record->wait();
    if (!answer || !answer->ok()) {
      std::fprintf(stderr, "%s: %s\n", name, molvek_lib::testing::show(answer).c_str());
      ++failures;
      return;
    }
    sink = sink + answer->value().size();
  };
  const double parse = bench::best_ms([&] { sink = sink + nlohmann::json::parse(response.body).size(); });
  const double checks = bench::best_ms([&] { call("check_response"); });
  const double suggest = bench::best_ms([&] { call("suggest_tests"); });
  if (failures) return 1;
  std::printf("nlohmann::json::parse:          %8.2f ms\n", parse);
  std::printf("check_response command:         %8.2f ms  (%.2fx parse; call to answer)\n", checks, checks / parse);
  std::printf("suggest_tests command:          %8.2f ms  (%.2fx parse; call to answer)\n", suggest, suggest / parse);
}
