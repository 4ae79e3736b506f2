// The mock commands through the real dispatcher: start, status with hits, select, restart, stop.

#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "app/mock/mocks.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek_lib::testing {
namespace {

// Drives the mock server commands by name through the dispatcher and checks their answers against
// the HTTP replies of the server they start. Each test keeps its server in a mock::Mocks state
// registered on its own FakeHost, so that state must be managed before the first call. A start has
// to come before any fetch, because the URL and port are read from its answer. call_mock blocks
// until the command answers and returns the JSON value, which on failure is the error text. A call
// without an answer returns "unanswered" and leaves ok unchanged.
json call_mock(FakeHost& host, const std::string& command, const json& payload, bool* ok = nullptr) {
  auto record = std::make_shared<CallRecord>();
  EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(payload))));
  auto answer = record->wait();
  if (!answer) return "unanswered";
  if (ok) *ok = answer->ok();
  return answer->value();
}

// Only r1 becomes a route, since "none" has no examples. Its first example, e1, starts out
// selected. Fetching /users/7 binds id to 7, so the body template of e1 comes back as {"id": "7"}.
const json kRequests = json::parse(R"([
  {"id": "none", "method": "GET", "url": "/nothing"},
  {"id": "r1", "name": "User", "method": "GET", "url": "{{base}}/users/{{id}}",
   "examples": [{"id": "e1", "name": "Found", "status": 200, "body": "{\"id\": \"{{id}}\"}"},
                {"id": "e2", "name": "Missing", "status": 404, "body": "no"}]}
])");

TEST(MockCommands, StartStatusSelectRestartStop) {
  FakeHost host;
  ASSERT_TRUE(host.registry.manage<mock::Mocks>());
  bool ok = false;

  json stopped = call_mock(host, "mock_stop", json::object(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(stopped.dump(), R"({"running":false,"url":null,"routes":[],"hits":[]})");
  // ok is true from the stop just before, so the check after this call shows that the refusal
  // itself set it to false.
  EXPECT_EQ(call_mock(host, "mock_select", {{"key", "r1"}, {"exampleId", "e2"}}, &ok), "the mock server is not running");
  EXPECT_FALSE(ok);

  // Port 0 lets the system choose a free port. The answer must name the port really bound, not the
  // 0 that was asked for.
  json started = call_mock(host, "mock_start", {{"requests", kRequests}, {"port", 0}}, &ok);
  ASSERT_TRUE(ok) << started.dump();
  const std::string url = started["url"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_NE(url, "http://127.0.0.1:0");
  ASSERT_EQ(started["routes"].size(), 1u);
  EXPECT_EQ(started["routes"][0]["selected"], "e1");

  // This fetch makes the single hit that mock_status is expected to list next.
  EXPECT_EQ(molvek::test::plain_get(url + "/users/7"), R"({"id": "7"})");
  json status = call_mock(host, "mock_status", json::object());
  ASSERT_EQ(status["hits"].size(), 1u);
  EXPECT_EQ(status["hits"][0]["path"], "/users/7");
  EXPECT_EQ(status["hits"][0]["matched"], "User");
  EXPECT_EQ(status["hits"][0]["example"], "Found");

  // e1 exists, but under r1, so an example has to belong to the route named by the key.
  EXPECT_EQ(call_mock(host, "mock_select", {{"key", "none"}, {"exampleId", "e1"}}, &ok),
            "that example is not part of the running server; press Reload");
  EXPECT_FALSE(ok);
  EXPECT_EQ(call_mock(host, "mock_select", {{"key", "r1"}, {"exampleId", "e9"}}, &ok),
            "that example is not part of the running server; press Reload");
  json selected = call_mock(host, "mock_select", {{"key", "r1"}, {"exampleId", "e2"}}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(selected["routes"][0]["selected"], "e2");
  EXPECT_EQ(molvek::test::plain_get(url + "/users/7"), "no");

  // The same port again: a new server with an empty log and no selection.
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  // No mock_stop comes first: the start has to replace the server that still holds this port.
  json restarted = call_mock(host, "mock_start", {{"requests", kRequests}, {"port", port}}, &ok);
  ASSERT_TRUE(ok) << restarted.dump();
  EXPECT_EQ(restarted["url"], url);
  EXPECT_EQ(restarted["hits"].size(), 0u);
  EXPECT_EQ(restarted["routes"][0]["selected"], "e1");
  EXPECT_EQ(molvek::test::plain_get(url + "/users/7"), R"({"id": "7"})");

  EXPECT_EQ(call_mock(host, "mock_stop", json::object()).dump(), R"({"running":false,"url":null,"routes":[],"hits":[]})");
  EXPECT_EQ(molvek::test::plain_get(url + "/users/7"), "");
}

TEST(MockCommands, BadArgumentsAndBusyPort) {
  FakeHost host;
  ASSERT_TRUE(host.registry.manage<mock::Mocks>());
  bool ok = true;
  EXPECT_EQ(call_mock(host, "mock_start", {{"port", 0}}, &ok),
            "invalid args `requests` for command `mock_start`: command mock_start missing required key requests");
  EXPECT_FALSE(ok);
  json first = call_mock(host, "mock_start", {{"requests", kRequests}, {"port", 0}}, &ok);
  ASSERT_TRUE(ok);
  const std::string url = first["url"];
  const int port = std::stoi(url.substr(url.rfind(':') + 1));

  // A second state stands for another program holding the port.
  FakeHost other;
  ASSERT_TRUE(other.registry.manage<mock::Mocks>());
  json refused = call_mock(other, "mock_start", {{"requests", kRequests}, {"port", port}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(refused, "could not start the mock server on port " + std::to_string(port) + ": Address already in use");
  // A refused start must leave the state as not running.
  EXPECT_EQ(call_mock(other, "mock_status", json::object())["running"], false);
  call_mock(host, "mock_stop", json::object());
}

}  // namespace
}  // namespace molvek_lib::testing
