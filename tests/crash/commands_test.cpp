// The four crash commands through the real dispatcher, and sending to a local stand-in of the
// product's service that records every post it receives.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "app/commands/dispatcher.hpp"
#include "app/crash/crash_commands.hpp"
#include "app/service/service.hpp"
#include "app/workspace/workspace_state.hpp"
#include "core/util/paths.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/crash/crash_env.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek_lib::testing {
namespace {

namespace fs = std::filesystem;
using molvek::test::ChildPeer;
using molvek::test::plain_get;

// Runs commands against one host, so state registered in it is shared by the calls of a test. The
// reports themselves live in the crash folder, which all tests share.
struct Commands {
  // Gives the answer as text, for errors as well as successes, so a test can compare exact
  // wording.
  std::string call(const std::string& command, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(payload))));
    return show(record->wait());
  }
  // For calls that must succeed. The checks do not stop the test, so a missing answer becomes a
  // null json and the caller goes on.
  json ok(const std::string& command, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(payload))));
    auto answer = record->wait();
    EXPECT_TRUE(answer && answer->ok()) << show(answer);
    return answer ? answer->value() : json();
  }
  // Stores a non-fatal report and hands back its id for a later send or discard. Without an id in
  // the answer the conversion to a string throws.
  std::string record(const std::string& message, const std::string& stack = "s") {
    return ok("crash_record", {{"kind", "error"}, {"fatal", false}, {"message", message}, {"stack", stack}})["id"];
  }
  FakeHost host;
};

// Each instance starts its own peer process, so the posts in its log belong to the test or table
// row that created it.
struct Service {
  Service() : peer({"node", molvek::test::source_dir() + "/tests/peers/crash/server.js"}) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(peer.port("http")); }
  // Takes a comma-separated list with one answer per post, such as "500,201" for two reports. It
  // has to be called before the send it is meant for.
  void script(const std::string& answers) { plain_get(base() + "/__script?answers=" + answers); }
  json log() const { return json::parse(plain_get(base() + "/__log")); }
  ChildPeer peer;
};

// The answer of sending `ids` to `url`, as show() writes it.
std::string send(const std::vector<std::string>& ids, const std::string& url, std::uint64_t timeout_ms = 5000) {
  boost::asio::thread_pool pool(1);
  auto shown = [&]() -> boost::asio::awaitable<std::string> {
    auto answer = co_await crash::send_reports(test_crash_dir(), ids, url, timeout_ms);
    co_return show(answer);
  };
  // The coroutine uses the arguments and the lambda by reference. Blocking here until it has
  // finished keeps them alive for as long as it runs.
  return boost::asio::co_spawn(pool, shown(), boost::asio::use_future).get();
}

TEST(CrashRecord, KindsAndTheStoredFile) {
  const auto& dir = fresh_crash_dir();
  Commands c;
  // Pairs of the kind given and the kind stored. Only error, rejection and render are kept as
  // given; "panic" from a page becomes "error", which leaves that kind to the panic hook's own
  // reports.
  const std::pair<const char*, const char*> kinds[] = {
      {"error", "error"}, {"rejection", "rejection"}, {"render", "render"}, {"panic", "error"}, {"warning", "error"}, {"", "error"}};
  for (auto [given, stored] : kinds) {
    SCOPED_TRACE(given);
    json r = c.ok("crash_record", {{"kind", given}, {"fatal", true}, {"message", "m"}, {"stack", "s"}, {"view", "loadtest"}});
    EXPECT_EQ(r["kind"], stored);
    EXPECT_EQ(r["view"], "loadtest");
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    // Comparing lists checks the order of the keys as well as their names, so moving a field in
    // the report breaks this test.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "installId", "time", "app", "os", "arch", "bundle", "kind", "fatal",
                                              "message", "stack", "view"}));
    auto file = crash::read_report_file(dir, r["id"].get<std::string>());
    ASSERT_TRUE(file);
    // The answer must equal what is on disk, so the page is shown the stored report and not the
    // text it passed in.
    EXPECT_EQ(json::parse(*file), r);
  }
  // An explicit null view is accepted and stays null, unlike the number in the argument errors
  // below.
  EXPECT_EQ(c.ok("crash_record", {{"kind", "error"}, {"fatal", false}, {"message", "m"}, {"stack", "s"}, {"view", nullptr}})["view"],
            nullptr);
}

// A page error that quotes a request: the saved secrets of the workspace the page handed over
// (a collection's and an environment's, under a plain name too) are taken out in any form,
// where the scrubber's own steps see no credential ("X-Note" names none).
TEST(CrashRecord, SavedValuesAreScrubbedWhereverTheyStand) {
  fresh_crash_dir();
  Commands c;
  // The workspace as the page's load hands it over, from a data folder of this test's own.
  const molvek::test::TempDir data;
  std::optional<std::string> xdg;
  // The value is copied because the pointer from getenv may no longer be valid after setenv.
  if (const char* x = std::getenv("XDG_DATA_HOME")) xdg = x;
  ::setenv("XDG_DATA_HOME", data.path.c_str(), 1);
  const json stored = {
      {"collections", json::array({{{"id", "c"}, {"name", "Shop"}, {"requests", json::array()},
                                    {"variables", json::array({{{"key", "secret:pw"}, {"value", "Zq8Kp2Vw9Lr4"}, {"enabled", true}},
                                                               {{"key", "off"}, {"value", "plain-Value-1"}, {"enabled", false}}})}}})},
      {"environments", json::array({{{"id", "e"}, {"name", "Dev"},
                                     {"variables", json::array({{{"key", "apiToken"}, {"value", "Tk7Hq2Lm9Xw4"}, {"enabled", true}}})}}})}};
  // The file has to be in place before load_workspace runs, since that load is what makes the
  // saved values known to the scrubber.
  data.write(std::string(molvek::util::kAppIdentifier) + "/workspace.json", stored.dump());
  ASSERT_TRUE(c.host.registry.manage<workspace::Workspace>() && c.host.registry.manage<folders::FolderWatch>());
  (void)c.ok("load_workspace", json::object());
  // The environment belongs to the whole process, so the variable is put back, or removed if it
  // was not set, before other tests run.
  if (xdg) ::setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  // Each message holds a saved value in some form, and `gone` is the part that must disappear. The
  // second case has one character percent-encoded, %4B for K, so a plain text search for the value
  // would miss it.
  const struct {
    const char* message;
    const char* gone;
  } cases[] = {
      {"TypeError at send: header X-Note: Zq8Kp2Vw9Lr4", "Zq8Kp2Vw9Lr4"},
      {"header X-Note: Zq8%4Bp2Vw9Lr4 rejected", "Zq8%4Bp2"},
      {"echo WnE4S3AyVnc5THI0 came back", "WnE4S3AyVnc5THI0"},
      {"note Tk7Hq2Lm9Xw4 in the env", "Tk7Hq2Lm9Xw4"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    json r = c.ok("crash_record", {{"kind", "error"}, {"fatal", false}, {"message", k.message}, {"stack", std::string("at ") + k.message}});
    for (const char* field : {"message", "stack"}) {
      EXPECT_EQ(r[field].get<std::string>().find(k.gone), std::string::npos) << r[field];
      // Looking for the marker too means that a field which was merely emptied or dropped does not
      // pass.
      EXPECT_NE(r[field].get<std::string>().find("<redacted>"), std::string::npos) << r[field];
    }
  }
}

TEST(CrashRecord, ArgumentErrorsStoreNothing) {
  const auto& dir = fresh_crash_dir();
  Commands c;
  // Each payload has one argument missing or of the wrong type. The expected text stops after the
  // argument's name, so the wording of the detail is left open.
  const std::pair<json, std::string> cases[] = {
      {{{"kind", "error"}, {"message", "m"}, {"stack", "s"}}, "error \"invalid args `fatal` for command `crash_record`: "},
      {{{"kind", "error"}, {"fatal", "yes"}, {"message", "m"}, {"stack", "s"}}, "error \"invalid args `fatal` for command `crash_record`: "},
      {{{"kind", 1}, {"fatal", true}, {"message", "m"}, {"stack", "s"}}, "error \"invalid args `kind` for command `crash_record`: "},
      {{{"kind", "error"}, {"fatal", true}, {"message", "m"}, {"stack", "s"}, {"view", 3}}, "error \"invalid args `view` for command `crash_record`: "},
  };
  for (const auto& [payload, prefix] : cases) {
    SCOPED_TRACE(payload.dump());
    // The second call runs only when the check fails, to print the answer.
    EXPECT_TRUE(c.call("crash_record", payload).starts_with(prefix)) << c.call("crash_record", payload);
  }
  // A leftover file would be tolerated; what counts is that no readable report was stored.
  EXPECT_TRUE(file_names(dir).empty() || crash::read_reports(dir).empty());
}

TEST(CrashList, NewestFirstAndEmptyWithoutAFolder) {
  fresh_crash_dir();
  Commands c;
  // The folder was removed just before, so this shows that a missing folder lists as empty and is
  // no error.
  EXPECT_EQ(c.call("crash_list", json::object()), "ok []");
  std::string first = c.record("first");
  std::string second = c.record("second");
  json list = c.ok("crash_list", json::object());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_GE(list[0]["time"].get<std::uint64_t>(), list[1]["time"].get<std::uint64_t>());
  // Both records can get the same time, and then either order is accepted.
  EXPECT_TRUE((list[0]["id"] == second) || (list[0]["time"] == list[1]["time"]));
}

TEST(CrashDiscard, OnlyHexIdsNameFiles) {
  const auto& dir = fresh_crash_dir();
  Commands c;
  std::string id = c.record("m");
  // The file sits beside the crash folder, exactly where "../victim" with ".json" added would
  // lead.
  std::ofstream(dir.parent_path() / "victim.json") << "{}";
  // The ids fail for a dot, a slash, a length of 33, being empty or a letter outside hex. They are
  // passed over and the command still answers ok.
  EXPECT_EQ(c.call("crash_discard", {{"ids", {"../victim", "ab.cd", "a/b", std::string(33, 'a'), "", "zz"}}}), "ok null");
  EXPECT_TRUE(fs::exists(dir.parent_path() / "victim.json"));
  EXPECT_EQ(crash::read_reports(dir).size(), 1u);
  // "abcdef" is a well-formed id without a file, which does not count as a failure either.
  EXPECT_EQ(c.call("crash_discard", {{"ids", {id, "abcdef"}}}), "ok null");
  EXPECT_EQ(crash::read_reports(dir).size(), 0u);
  EXPECT_TRUE(c.call("crash_discard", json::object()).starts_with("error \"invalid args `ids` for command `crash_discard`"));
}

// Recording, listing and discarding never reach the network: only crash_send does.
TEST(CrashSend, NothingLeavesWithoutASend) {
  fresh_crash_dir();
  Service service;
  Commands c;
  // Holds one example each of a credential, an address, an email, a home path and an app address,
  // so every replacement can be checked in the body that is posted.
  std::string id = c.record("token=s3cret at https://internal.example.com/x by ann@example.com",
                            "at /home/ann/work/private.txt\n    at molvek://localhost/assets/main.js:3:4");
  c.record("second");
  c.ok("crash_list", json::object());
  c.ok("crash_discard", {{"ids", {"abc"}}});
  EXPECT_EQ(service.log().size(), 0u);

  EXPECT_EQ(send({id}, service.base() + "/api/crash"), "ok 1");
  json log = service.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/api/crash");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  std::string body = log[0]["body"];
  // The raw body is searched, so a leak into a field other than message or stack is noticed as
  // well.
  for (const char* secret : {"s3cret", "internal", "ann@", "/home", "molvek://"}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
  }
  json report = json::parse(body);
  EXPECT_EQ(report["message"], "token=<redacted> at <url> by <email>");
  EXPECT_EQ(report["stack"], "at ~/work/private.txt\n    at app:/assets/main.js:3:4");
}

TEST(CrashSend, ServiceAnswers) {
  struct Case {
    const char* name;
    std::string answers;
    int reports;
    std::string want;
    int left;  // reports still on disk afterwards
  };
  // A report leaves the disk after a 2xx answer or a 409, and stays after 500, 429 or a redirect.
  // When at least one report got through, the answer is the number sent: "500,201" gives "ok 1"
  // with one report left.
  const Case cases[] = {
      {"created", "201", 1, "ok 1", 0},
      {"conflict counts as sent", "409", 1, "ok 1", 0},
      {"server error keeps it", "500", 1, "error \"Could not send the crash report: the server answered 500\"", 1},
      {"too many keeps it", "429", 1, "error \"Could not send the crash report: the server answered 429\"", 1},
      {"redirect is not followed", "redirect", 1, "error \"Could not send the crash report: the server answered 302\"", 1},
      {"one of two sent", "500,201", 2, "ok 1", 1},
      {"both sent", "204,200", 2, "ok 2", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_crash_dir();
    Service service;
    Commands cmd;
    std::vector<std::string> ids;
    for (int i = 0; i < c.reports; ++i) ids.push_back(cmd.record("m" + std::to_string(i)));
    service.script(c.answers);
    EXPECT_EQ(send(ids, service.base() + "/api/crash"), c.want);
    EXPECT_EQ(crash::read_reports(test_crash_dir()).size(), static_cast<std::size_t>(c.left));
    // One post per report: a failed one is not tried again, a redirect causes no second request,
    // and a failure does not keep the next report from being sent.
    EXPECT_EQ(service.log().size(), static_cast<std::size_t>(c.reports));
  }
}

TEST(CrashSend, NoAnswerAndNoServiceKeepTheReport) {
  fresh_crash_dir();
  Service service;
  Commands c;
  std::string id = c.record("m");
  service.script("hang");
  // The peer does not answer, so the short limit of 300 ms ends the wait instead of the default
  // 5000.
  std::string hung = send({id}, service.base() + "/api/crash", 300);
  // The client's own words for its time limit (whichever of its two clocks ran out first).
  EXPECT_TRUE(hung.starts_with("error \"Could not send the crash report: ")) << hung;
  // The first letter is left out so that "Timed out" and "timed out" both match.
  EXPECT_NE(hung.find("imed out after "), std::string::npos) << hung;
  // Nothing is expected to listen on port 1, so this is the case of a connection that cannot be
  // made.
  std::string refused = send({id}, "http://127.0.0.1:1/api/crash");
  EXPECT_TRUE(refused.starts_with("error \"Could not send the crash report: ")) << refused;
  EXPECT_EQ(crash::read_reports(test_crash_dir()).size(), 1u);
  // Ids without a stored report are passed over: nothing sent, nothing failed.
  EXPECT_EQ(send({"abcdef", "../x"}, service.base() + "/api/crash"), "ok 0");
}

// The command itself, pointed at the local service the way the end-to-end tests do it.
TEST(CrashSend, CommandUsesTheTestServiceOnlyUnderAutomation) {
  fresh_crash_dir();
  Service service;
  Commands c;
  std::string id = c.record("m");
  ::setenv("MOLVEK_SERVICE_BASE", service.base().c_str(), 1);
  ::unsetenv("MOLVEK_AUTOMATION");
  // The address alone is not enough: without the automation variable it is ignored.
  EXPECT_EQ(service::service_base(), std::nullopt);
  // Without a service nothing is sent and the report stays.
  EXPECT_EQ(c.call("crash_send", {{"ids", {id}}}), R"(error "Could not send the crash report: this copy of Molvek has no web service")");
  EXPECT_EQ(service.log().size(), 0u);
  ::setenv("MOLVEK_AUTOMATION", "1", 1);
  // The same process now gets the address, so the variables are read at each call and not
  // remembered from the first.
  EXPECT_EQ(service::service_base(), service.base());
  EXPECT_EQ(c.call("crash_send", {{"ids", {id}}}), "ok 1");
  EXPECT_EQ(service.log().size(), 1u);
  ::unsetenv("MOLVEK_SERVICE_BASE");
  ::unsetenv("MOLVEK_AUTOMATION");
}

}  // namespace
}  // namespace molvek_lib::testing
