// The load-test commands through the real dispatcher: argument and engine errors, ticks on the
// channel, stop, a second run under a running id, and the HTML page of a hostile report.

#include <gtest/gtest.h>

#include <thread>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/load/load_tests.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek_lib::testing {
namespace {

// Drives the load-test commands against a host that holds the two states they work with, the auth
// state and the table of running tests. A run can be started without waiting, which lets a test
// watch its ticks, send other commands to the same host and collect the answer later from the
// shared record. Commands that answer quickly go through the waiting form and are compared as
// text. The constructor must register the table first, because the accessor dereferences the
// registry's pointer unchecked.
struct LoadHost {
  LoadHost() {
    EXPECT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
    EXPECT_TRUE(host.registry.manage<load::LoadTests>());
  }
  std::shared_ptr<CallRecord> start(const std::string& command, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(payload))));
    return record;
  }
  std::string call(const std::string& command, const json& payload) { return show(start(command, payload)->wait()); }
  load::LoadTests& tests() { return *host.registry.try_state<load::LoadTests>(); }
  FakeHost host;
};

// Builds a complete argument set in which only id, URL and config vary, so a refusal in a test
// comes from one of these. The 7 in onTick is the channel id under which the ticks arrive in the
// record.
json run_args(const std::string& id, const std::string& url, const json& config) {
  return {{"id", id},
          {"requests", json::array({{{"id", "r1"}, {"name", "slow"}, {"method", "GET"}, {"url", url}}})},
          {"variables", json::object()},
          {"data", nullptr},
          {"config", config},
          {"options", json::object()},
          {"onTick", "__CHANNEL__:7"}};
}

TEST(LoadCommands, RefusalsLeaveNoEntry) {
  LoadHost h;
  struct Case {
    json config;
    const char* answer;
  } cases[] = {
      {{{"virtualUsers", -5}},
       R"(error "invalid args `config` for command `load_test_run`: invalid value: integer `-5`, expected u64")"},
      {{{"thresholds", nullptr}},
       R"(error "invalid args `config` for command `load_test_run`: invalid type: null, expected struct Thresholds")"},
      {{{"virtualUsers", 0}}, R"(error "Virtual users must be between 1 and 1000.")"},
      {{{"durationSecs", 3601}}, R"(error "Duration can be at most 3600 seconds.")"},
  };
  // The first two configs fail while the arguments are read, the last two at the limits of the
  // engine: 0 users is one below the minimum and 3601 seconds one above the maximum. In each case
  // the id must stay free, or a corrected run under it would be refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    EXPECT_EQ(h.call("load_test_run", run_args("x", "http://127.0.0.1:1/", c.config)), c.answer);
    EXPECT_FALSE(h.tests().running("x"));
  }
  // Stopping an id that was not started answers null like a real stop; only a missing id is an
  // error.
  EXPECT_EQ(h.call("load_test_stop", {{"id", "never"}}), "ok null");
  EXPECT_EQ(h.call("load_test_stop", json::object()),
            R"(error "invalid args `id` for command `load_test_stop`: command load_test_stop missing required key id")");
}

TEST(LoadCommands, SecondRunUnderARunningIdIsRefusedAndStopEndsTheFirst) {
  molvek::test::ChildPeer peer({"node", molvek::test::source_dir() + "/tests/peers/load/server.js"});
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port("http")) + "/slow?ms=100";
  LoadHost h;
  // Sixty seconds is far longer than the steps below normally take, so the run is still going when
  // the second one asks for its id.
  auto first = h.start("load_test_run", run_args("run-1", url, {{"virtualUsers", 2}, {"durationSecs", 60}}));
  // The start returns before the run has to be registered, so poll for its entry, 500 times 10 ms
  // or about 5 s at most.
  for (int i = 0; i < 500 && !h.tests().running("run-1"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(h.tests().running("run-1"));
  EXPECT_EQ(h.call("load_test_run", run_args("run-1", url, {{"virtualUsers", 1}, {"durationSecs", 1}})),
            R"(error "A load test with the id run-1 is still running; stop it first.")");
  // The first run keeps its entry and still stops by command, once a tick has counted a request
  // (on a busy machine the first ticks may come before any answer).
  const auto counted = [&] {
    for (const auto& m : first->messages())
      if (m.second.value("totalRequests", 0) > 0) return true;
    return false;
  };
  // Up to 3000 times 10 ms, about 30 s, which is within the 60 s of the run.
  for (int i = 0; i < 3000 && !counted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(counted());
  EXPECT_EQ(h.call("load_test_stop", {{"id", "run-1"}}), "ok null");
  // A repeated stop is harmless, whether the run is still winding down or already gone.
  EXPECT_EQ(h.call("load_test_stop", {{"id", "run-1"}}), "ok null");
  auto answer = first->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  const json report = answer->value();
  EXPECT_EQ(report["stopped"], true);
  EXPECT_GT(report["requests"].get<int>(), 0);
  auto messages = first->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].first, 7u);
  // The first tick sent on the channel is also the first entry of the report's timeline, so the
  // page and the report show the same figures.
  EXPECT_EQ(messages[0].second, report["timeline"][0]);
  EXPECT_FALSE(h.tests().running("run-1"));
  EXPECT_EQ(h.call("load_test_stop", {{"id", "run-1"}}), "ok null");
}

TEST(LoadCommands, HtmlOfAHostileReport) {
  LoadHost h;
  // A report with nothing but errors is accepted, so its other fields are optional. A timeline
  // entry is stricter: the last check leaves out elapsedSecs and is refused.
  const json report = {{"errors", json::array({{{"key", "<script>x</script>"}, {"count", 3}}})}};
  const std::string page = h.call("load_test_html", {{"name", "A&B"}, {"report", report}});
  EXPECT_TRUE(page.starts_with("ok \"<!doctype html>")) << page.substr(0, 80);
  // The raw tag must not occur anywhere in the page; the next line makes sure the key was escaped
  // and not just dropped.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("A&amp;B"), std::string::npos);
  EXPECT_EQ(h.call("load_test_html", {{"name", "x"}, {"report", {{"timeline", json::array({json::object()})}}}}),
            R"(error "invalid args `report` for command `load_test_html`: missing field `elapsedSecs`")");
}

}  // namespace
}  // namespace molvek_lib::testing
