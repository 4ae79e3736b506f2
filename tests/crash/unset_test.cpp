// Before the setup step sets the crash directory: every command fails with one text, and a
// panic writes nothing. Linked first, so it runs before any test sets the directory; skipped
// when the order was changed (a shuffled run) and the directory is already set.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "app/commands/dispatcher.hpp"
#include "app/crash/crash_dir.hpp"
#include "app/crash/report.hpp"
#include "tests/app/fake_host.hpp"

namespace molvek_lib::testing {
namespace {

// Named as a death test because those run first; linked first, it is the first of them.
TEST(CrashUnsetDeathTest, EveryCommandSaysSo) {
  if (crash::crash_dir()) GTEST_SKIP() << "the crash directory is already set";
  FakeHost host;
  const std::pair<const char*, json> calls[] = {
      {"crash_record", {{"kind", "error"}, {"fatal", false}, {"message", "m"}, {"stack", "s"}}},
      {"crash_list", json::object()},
      {"crash_discard", {{"ids", {"abc"}}}},
      {"crash_send", {{"ids", {"abc"}}}},
  };
  for (const auto& [command, payload] : calls) {
    SCOPED_TRACE(command);
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(payload))));
    EXPECT_EQ(show(record->wait()), "error \"Crash reports are not set up\"");
  }
  // The ids are decoded first: a bad argument is the argument's error.
  auto record = std::make_shared<CallRecord>();
  EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, "crash_send", commands::Payload(json::object()))));
  EXPECT_TRUE(show(record->wait()).starts_with("error \"invalid args `ids` for command `crash_send`"));
  EXPECT_EQ(crash::build_report(std::nullopt, {"1.0.9", "error", false, "m", "s", std::nullopt}).installId, "");
}

}  // namespace
}  // namespace molvek_lib::testing
