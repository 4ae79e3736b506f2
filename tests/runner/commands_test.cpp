// run_collection, read_data_file and run_report through the real dispatcher and the fake
// host; runs go to the Node HTTP peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/contract/contracts.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/node_peer.hpp"

using namespace molvek_lib;
using namespace molvek_lib::testing;

namespace {

// Holds the Node child process that answers the HTTP requests of the runs. Tests reach it through
// get(), so the tests that send nothing do not start it themselves.
struct HttpPeer {
  molvek::test::ChildPeer peer{{"node", molvek::test::source_dir() + "/tests/peers/http/server.js"}};
  // The port is asked from the running peer under the name 'plain' rather than fixed here.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(peer.port("plain")) + path; }
  static HttpPeer& get() {
    // Created on the first get() and kept until the program exits, so the tests share one process
    // instead of starting one each.
    static HttpPeer p;
    return p;
  }
};

// Gives each test its own host, state registry and temporary directory, and wraps the dispatcher.
// call() hands back the record of a command so that a test can look at both its answer and its
// streamed messages, while outcome() waits and reduces the answer to one line of text.
struct RunnerCommands : ::testing::Test {
  FakeHost host;
  molvek::test::TempDir dir;
  void SetUp() override {
    // Both states are registered before a command is called; the ASSERTs stop the test here if
    // registration is refused.
    ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
    ASSERT_TRUE(host.registry.manage<contract::Contracts>());
  }
  std::shared_ptr<CallRecord> call(const std::string& command, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    // True means the dispatcher took the command, even when the command then answers with an
    // error. The answer itself is read from the record with wait().
    EXPECT_TRUE(commands::invoke_handler(make_call(host, record, command, payload.dump())));
    return record;
  }
  std::string outcome(const std::string& command, const json& payload) { return show(call(command, payload)->wait()); }
  json run_args(json requests, json extra = json::object()) const {
    json args = {{"requests", std::move(requests)},
                 {"variables", json::object()},
                 {"options", {{"send", {{"timeoutMs", 5000}, {"proxy", {{"mode", "none"}}}}}}},
                 {"onResult", "__CHANNEL__:3"}};
    // Extra keys replace whole top-level entries: passing 'options' would also discard the timeout
    // and proxy settings above, so a test that changes one option edits the returned object
    // instead.
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  }
  static json request(const std::string& id, const std::string& url) {
    return {{"id", id}, {"name", id}, {"method", "GET"}, {"url", url}};
  }
};

}  // namespace

TEST_F(RunnerCommands, ReadDataFileAnswersColumnsThenRows) {
  const std::string path = dir.path + "/people.csv";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(path) << "name,age\nAnn,31\n";
  // The columns keep the file's order, while the keys inside a row come out sorted, age before
  // name. CSV values stay text, so the age is "31" and not a number.
  EXPECT_EQ(outcome("read_data_file", {{"path", path}}), R"(ok {"columns":["name","age"],"rows":[{"age":"31","name":"Ann"}]})");
  std::ofstream(dir.path + "/bad.json") << "{\"a\":1}x";
  // Cuts the parser's own wording off the message: 7 characters for 'error "', then the directory,
  // then 25 for '/bad.json: invalid JSON: '.
  EXPECT_EQ(outcome("read_data_file", {{"path", dir.path + "/bad.json"}}).substr(0, 7 + dir.path.size() + 25),
            "error \"" + dir.path + "/bad.json: invalid JSON: ");
  EXPECT_EQ(outcome("read_data_file", json::object()),
            R"(error "invalid args `path` for command `read_data_file`: command read_data_file missing required key path")");
}

TEST_F(RunnerCommands, RunReportRendersOrRefuses) {
  // A small report with one passing result. It has no failed count and no timing, and both formats
  // must still accept it.
  const json report = {{"results", json::array({{{"requestId", "r"}, {"name", "N"}, {"method", "GET"}, {"url", "u"},
                                                  {"assertions", json::array()}, {"extracted", json::object()}, {"passed", true}}})},
                       {"iterations", 1},
                       {"passed", 1}};
  auto junit = call("run_report", {{"name", "Shop"}, {"report", report}, {"format", "junit"}})->wait();
  ASSERT_TRUE(junit && junit->ok());
  // A result without a time is written as 0.000, and a passing one is an element with no children.
  // The report name becomes the classname.
  EXPECT_NE(junit->value().get<std::string>().find(R"(<testcase name="N" classname="Shop" time="0.000"/>)"), std::string::npos);
  auto html = call("run_report", {{"name", "Shop"}, {"report", report}, {"format", "html"}})->wait();
  ASSERT_TRUE(html && html->ok());
  EXPECT_TRUE(html->value().get<std::string>().starts_with("<!doctype html>\n"));
  // Format names are case-sensitive, so upper-case HTML is refused.
  EXPECT_EQ(outcome("run_report", {{"name", "Shop"}, {"report", report}, {"format", "HTML"}}), R"(error "unknown report format HTML")");
  json broken = report;
  // The error names the argument 'report' together with the missing inner field, unlike the check
  // below, where a top-level key is absent.
  broken["results"][0].erase("requestId");
  EXPECT_EQ(outcome("run_report", {{"name", "Shop"}, {"report", broken}, {"format", "html"}}),
            R"(error "invalid args `report` for command `run_report`: missing field `requestId`")");
  EXPECT_EQ(outcome("run_report", {{"report", report}, {"format", "html"}}),
            R"(error "invalid args `name` for command `run_report`: command run_report missing required key name")");
}

TEST_F(RunnerCommands, RunStreamsEachResultAndAnswersTheReport) {
  auto& peer = HttpPeer::get();
  // Two data rows and two requests make four results. The data sets the iteration count, as no
  // 'iterations' is passed, and /status/500 fails once per row, which gives 2 passed and 2 failed.
  auto record = call("run_collection", run_args(json::array({request("a", peer.url("/echo?u={{user}}")), request("b", peer.url("/status/500"))}),
                                                {{"data", json::array({{{"user", "ann"}}, {{"user", "bob"}}})}, {"contract", "   "}}));
  auto answer = record->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  const json report = answer->value();
  EXPECT_EQ(report["iterations"], 2);
  EXPECT_EQ(report["passed"], 2);
  EXPECT_EQ(report["failed"], 2);
  EXPECT_EQ(report["data"], json::parse(R"([{"user":"ann"},{"user":"bob"}])"));
  auto messages = record->messages();
  // Stops before the indexing below if a message is missing.
  ASSERT_EQ(messages.size(), 4u);
  // The channel number comes from '__CHANNEL__:3' in run_args.
  EXPECT_EQ(messages[0].first, 3u);
  // Message 2 is the first request of the second row, so its URL shows that the row's user was
  // substituted anew.
  EXPECT_EQ(messages[2].second["url"], peer.url("/echo?u=bob"));
  // What is streamed for a result must equal the entry in the final report.
  EXPECT_EQ(messages[3].second, report["results"][3]);
  EXPECT_FALSE(messages[0].second.contains("contract")) << "blank contract: nothing checked";
}

TEST_F(RunnerCommands, AContractThatDoesNotLoadFailsBeforeAnythingRuns) {
  auto& peer = HttpPeer::get();
  // The directory was just created and has no missing.yaml in it. The request itself would
  // succeed, so an empty message list shows that the contract is loaded before sending starts.
  auto record = call("run_collection", run_args(json::array({request("a", peer.url("/echo"))}),
                                                {{"contract", "missing.yaml"}, {"collectionPath", dir.path}}));
  auto answer = record->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());
  EXPECT_NE(answer->value().get<std::string>().find("missing.yaml"), std::string::npos) << show(answer);
  EXPECT_TRUE(record->messages().empty());
}

TEST_F(RunnerCommands, ArgumentErrorsBeforeAnythingRuns) {
  json args = run_args(json::array());
  // Options may be given as an array read by position. Five entries are refused, while the three
  // entries further down are accepted.
  args["options"] = json::array({json::object(), false, 0, false, true});
  EXPECT_EQ(outcome("run_collection", args), R"(error "invalid args `options` for command `run_collection`: invalid length 5, expected fewer elements in array")");
  args["options"] = json::array({json::object(), true, 5});
  // The request list is empty, so this run succeeds without the HTTP peer.
  auto ok = call("run_collection", args)->wait();
  ASSERT_TRUE(ok && ok->ok()) << "an array of up to four values";
  args.erase("onResult");
  EXPECT_EQ(outcome("run_collection", args),
            R"(error "invalid args `onResult` for command `run_collection`: command run_collection missing required key onResult")");
}

// The page closed the runner: the run stops before its next request, whether the abort comes
// before it starts, while a request waits for its answer or while the run pauses between two.
// It answers with what it ran (six requests were planned) rather than failing.
TEST_F(RunnerCommands, AnAbortedRunSendsNoFurtherRequest) {
  auto& peer = HttpPeer::get();
  struct Case {
    const char* name;
    bool before;                // aborted before the command starts
    std::uint64_t delayMs;      // the pause between requests
    std::size_t most;           // results at most
  } cases[] = {
      {"aborted before it starts", true, 0, 0},
      {"aborted while the second request waits", false, 0, 2},
      {"aborted in the pause after the first request", false, 5000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The slow request waits 3000 ms, which is below the 5000 ms timeout, so a timeout does not
    // end it before the abort does.
    json args = run_args(json::array({request("fast", peer.url("/echo")), request("slow", peer.url("/slow-head?ms=3000"))}),
                         {{"iterations", 3}});
    args["options"]["delayMs"] = c.delayMs;
    auto record = std::make_shared<CallRecord>();
    auto call = make_call(host, record, "run_collection", args.dump());
    // Taken before the call is moved into the dispatcher, since the test needs the handle to
    // cancel afterwards.
    auto cancellation = call.cancellation();
    if (c.before) cancellation->cancel();
    ASSERT_TRUE(commands::invoke_handler(std::move(call)));
    if (!c.before) {
      // The first streamed result shows that the run is under way. In the second case the slow
      // request is then next or already waiting; in the third the 5000 ms pause follows.
      ASSERT_TRUE(record->wait_messages(1));
      cancellation->cancel();
    }
    auto answer = record->wait();
    ASSERT_TRUE(answer) << "no answer";
    if (c.before) {
      // Cancelled before the start, the run has nothing to report and answers with an error, so
      // the checks on results below do not apply.
      EXPECT_EQ(show(answer), R"(error "The run was cancelled.")");
      continue;
    }
    ASSERT_TRUE(answer->ok()) << show(answer);
    // An upper bound and not an exact count, because the abort may arrive before or after the
    // second request is sent.
    EXPECT_LE(answer->value()["results"].size(), c.most) << answer->value().dump();
    EXPECT_LE(record->messages().size(), c.most);
  }
}
