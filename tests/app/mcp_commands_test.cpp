// The MCP commands of the page through the real dispatcher: the status channel, the settings
// commands with their file and server restarts, and the answers to pending approvals.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/commands/dispatcher.hpp"
#include "app/mcp/tools.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/app/temp_dirs.hpp"
#include "tests/support/loopback.hpp"

namespace molvek_lib::testing {
namespace {

namespace mcp = molvek_lib::mcp;

// Runs the MCP commands against one state whose files lie in a private directory, and checks the
// three places where a change shows: the statuses sent on the channel, the settings file and the
// state in memory. A test normally subscribes first, which creates the token and the file and
// sends the first status; commands that change something then add one more. Tests that need
// sessions, trust or waiting approvals write them into the state under its mutex, in place of a
// connected agent, and then send the command.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// One Mcp state in a private data directory, its commands called as the page calls them.
struct McpFixture {
  TempDirs dirs;
  // Built from dirs, so it must be declared after it; the commands find or create the mcp
  // directory below the root.
  struct { std::filesystem::path path; } dir{dirs.root() / "mcp"};
  FakeHost host;
  // Refers to the object held in the host's registry, so host must be declared before it and live
  // longer.
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  std::shared_ptr<CallRecord> subscription = std::make_shared<CallRecord>();

  // Both paths must be set before the first command, so that settings and socket land in the
  // private directory.
  McpFixture() {
    state.dir_override = dir.path;
    state.socket_override = dir.path / "run" / "mcp.sock";
  }
  ~McpFixture() {
    // The server's connections refer to the host: stop it before the host goes.
    std::lock_guard lock(state.mutex);
    // There is a server only after a configure with enabled set, so the pointer may be null here.
    if (state.server) state.server->stop();
    state.server.reset();
  }

  // Gives back the answer itself, empty when none came in time; callers assert on it before they
  // look inside.
  std::optional<Answer> call(const std::string& command, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(payload))));
    return record->wait();
  }
  std::string run(const std::string& command, const json& payload) { return show(call(command, payload)); }
  // ASSERT leaves only this function, not the calling test, so a failed subscription shows up
  // again in the checks that follow.
  void subscribe() { ASSERT_EQ(show(subscribe_into(subscription)), "ok null"); }
  std::optional<Answer> subscribe_into(const std::shared_ptr<CallRecord>& record) {
    EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, "mcp_subscribe",
                                                           commands::Payload(json{{"onEvent", "__CHANNEL__:7"}}))));
    return record->wait();
  }
  /// Statuses the page received, oldest first.
  std::vector<json> statuses() {
    // Checks on the way that each message came on channel 7, the id passed in onEvent.
    std::vector<json> out;
    for (const auto& [id, message] : subscription->messages()) {
      EXPECT_EQ(id, 7u);
      out.push_back(message);
    }
    return out;
  }
  json last_status() {
    auto all = statuses();
    // JSON null when no status has come, so indexing by a key gives null and the comparison fails
    // instead of reading past the end.
    return all.empty() ? json() : all.back();
  }
  std::string file() { return read_text(dir.path / "mcp.json"); }

  /// A call waiting for the user, as the gate queues it; the returned cell shows its fate.
  std::shared_ptr<mcp::AnswerCell> queue(const std::string& session, const std::string& client, bool watched) {
    std::lock_guard lock(state.mutex);
    mcp::PendingApproval approval;
    // Approvals and activity entries draw their ids from one counter, so an id names one or the
    // other but not both.
    approval.id = ++state.last_activity_id;
    approval.client = client;
    approval.tool = "save_request";
    approval.title = "Save a request";
    // Trust is given to a session, so a call without one can't offer it.
    approval.canTrust = !session.empty();
    auto cell = std::make_shared<mcp::AnswerCell>();
    // A watcher stands for a call still blocked on the cell. Without one, an approval has nobody
    // to hand the answer to and is kept as a grant.
    if (watched) cell->watchers = 1;
    // The entry shares the cell with the caller, who can still read its fate after the entry has
    // left the list.
    state.pending.push_back(mcp::PendingEntry{approval, "key-" + std::to_string(approval.id), session, state.now(), cell});
    return cell;
  }
  std::uint64_t pending_id(std::size_t at) {
    // Locks the mutex itself, so it must not be called while the test holds it; at() throws when
    // no entry has that position.
    std::lock_guard lock(state.mutex);
    return state.pending.at(at).approval.id;
  }
};

TEST(McpCommands, SubscribeMakesTokenAndSendsTheStatusAtOnce) {
  McpFixture f;
  f.subscribe();
  auto statuses = f.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  const json& s = statuses[0];
  const std::string token = s["settings"]["token"];
  // The token is new for each state, so only its form is checked: 64 characters, all lower-case
  // hex digits.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["url"], "http://127.0.0.1:7791/mcp");
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["activity"], json::array());
  EXPECT_EQ(s["pending"], json::array());
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  // items() walks the keys in stored order, so this fixes the order in which the page gets them as
  // well as the set.
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "running", "url", "error", "stdioCommand", "trusted",
                                            "activity", "pending"}));
  // The exact text of the file: two-space indent, fixed order of members, no line break at the
  // end.
  EXPECT_EQ(f.file(), "{\n  \"enabled\": false,\n  \"port\": 7791,\n  \"token\": \"" + token +
                          "\",\n  \"access\": \"read\",\n  \"revealSecrets\": false\n}");

  // A reload of the page subscribes again: both channels get every later status.
  auto second = std::make_shared<CallRecord>();
  EXPECT_EQ(show(f.subscribe_into(second)), "ok null");
  EXPECT_EQ(f.run("mcp_clear_activity", json::object()), "ok null");
  EXPECT_EQ(f.statuses().size(), 2u);        // its first status, then the clear
  EXPECT_EQ(second->messages().size(), 2u);  // the same on the new channel
}

TEST(McpCommands, SubscribeWithoutAChannelIsRefusedAndAddsNothing) {
  McpFixture f;
  auto answer = f.call("mcp_subscribe", json::object());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());
  // Declared after the fixture and so released before it; the fixture's destructor takes the same
  // mutex and would block otherwise.
  std::lock_guard lock(f.state.mutex);
  EXPECT_TRUE(f.state.subscribers.empty());
}

TEST(McpCommands, ConfigureChecksThePortAndTheSettingsShape) {
  struct Case {
    const char* name;
    json settings;
    bool ok;
    // Left empty where only the refusal matters. 70000 is refused as well, but without a fixed
    // text, unlike 1023, which fits 16 bits and fails the command's own range check.
    std::string error;  // exact text when it is the command's own
  } cases[] = {
      {"port 1023", {{"port", 1023}}, false, "Pick a port from 1024 to 65535"},
      {"port 0", {{"port", 0}}, false, "Pick a port from 1024 to 65535"},
      {"port 1024", {{"port", 1024}}, true, ""},
      {"port 65535", {{"port", 65535}}, true, ""},
      {"every member missing", json::object(), true, ""},
      {"port beyond 16 bits", {{"port", 70000}}, false, ""},
      {"access with a capital", {{"access", "Read"}}, false, ""},
      {"token null", {{"token", nullptr}}, false, ""},
      {"enabled as text", {{"enabled", "yes"}}, false, ""},
  };
  // Each case gets its own fixture, so a saved port or an extra status can't leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpFixture f;
    f.subscribe();
    // The subscription has already written the file, so there is real text to compare after a
    // refusal.
    const std::string before = f.file();
    auto answer = f.call("mcp_configure", {{"settings", c.settings}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok(), c.ok) << answer->value().dump();
    if (!c.error.empty()) {
      EXPECT_EQ(answer->value(), c.error);
    }
    if (!c.ok) {
      EXPECT_EQ(f.file(), before);  // nothing changed, nothing published
      EXPECT_EQ(f.statuses().size(), 1u);
      continue;
    }
    auto saved = mcp::load_settings(f.dir.path);
    // A missing port ends up as 7791, the same number the first status shows.
    EXPECT_EQ(saved.port, c.settings.value("port", 7791));
    EXPECT_EQ(f.last_status()["settings"]["port"], saved.port);
  }
}

// Three levels with three outcomes: read withdraws waiting calls and forgets trust, write keeps
// the calls but forgets trust, ask keeps both.
TEST(McpCommands, ConfigureAccessWithdrawsAndForgetsByLevel) {
  struct Case {
    const char* access;
    bool pendingKept;
    bool trustKept;
  } cases[] = {
      {"read", false, false},
      {"write", true, false},
      {"ask", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    McpFixture f;
    f.subscribe();
    // Start from ask, the level at which approvals and trust both have a meaning; the ask case
    // below then changes nothing.
    ASSERT_EQ(f.run("mcp_configure", {{"settings", {{"access", "ask"}}}}), "ok null");
    {
      std::lock_guard lock(f.state.mutex);
      f.state.sessions.add("s1", "Claude");
      f.state.trusted["s1"] = "Claude";
    }
    auto cell = f.queue("s1", "Claude", true);
    ASSERT_EQ(f.run("mcp_configure", {{"settings", {{"access", c.access}}}}), "ok null");
    auto s = f.last_status();
    EXPECT_EQ(s["settings"]["access"], c.access);
    EXPECT_EQ(s["pending"].size(), c.pendingKept ? 1u : 0u);
    EXPECT_EQ(s["trusted"], c.trustKept ? json::array({"Claude"}) : json::array());
    EXPECT_EQ(cell->closed, !c.pendingKept);  // a waiting call gets the withdrawn text
    EXPECT_EQ(s["running"], false);           // none of these needs a server
  }
}

TEST(McpCommands, ConfigureStartsRestartsAndStopsTheServer) {
  McpFixture f;
  f.subscribe();
  const auto port = static_cast<std::uint16_t>(molvek::test::reserved_port());
  ASSERT_GE(port, 1024);
  // A token chosen here shows that the command takes over the one it is given, in the status and
  // in the file.
  const std::string token(64, 'b');
  ASSERT_EQ(f.run("mcp_configure", {{"settings", {{"enabled", true}, {"port", port}, {"token", token}}}}), "ok null");
  auto s = f.last_status();
  EXPECT_EQ(s["running"], true) << s.dump();
  EXPECT_EQ(s["url"], "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  EXPECT_EQ(s["settings"]["token"], token);
  EXPECT_EQ(mcp::load_settings(f.dir.path).token, token);

  // The port taken by the running server: a second state's server reports it, and the command
  // still answers null.
  McpFixture other;
  other.subscribe();
  // A port that can't be bound is not a failure of the command: the settings are taken, and the
  // reason appears in the status.
  ASSERT_EQ(other.run("mcp_configure", {{"settings", {{"enabled", true}, {"port", port}}}}), "ok null");
  EXPECT_EQ(other.last_status()["running"], false);
  EXPECT_EQ(other.last_status()["error"], "Port " + std::to_string(port) + " is already in use. Pick another port.");

  // Turning the first server off frees the port for the second state.
  ASSERT_EQ(f.run("mcp_configure", {{"settings", {{"enabled", false}, {"port", port}, {"token", token}}}}), "ok null");
  EXPECT_EQ(f.last_status()["running"], false);
  // Enabled again with nothing else changed while the port was busy: restarted, now it binds.
  ASSERT_EQ(other.run("mcp_configure", {{"settings", {{"enabled", true}, {"port", port}}}}), "ok null");
  // The settings equal those of the failed attempt, so the command must also retry when a wanted
  // server isn't running, not only when a value changed.
  EXPECT_EQ(other.last_status()["running"], true) << other.last_status().dump();
  EXPECT_EQ(other.last_status()["error"], nullptr);
}

TEST(McpCommands, NewTokenForgetsSessionsSavesAndPublishes) {
  McpFixture f;
  f.subscribe();
  const std::string old = f.last_status()["settings"]["token"];
  {
    std::lock_guard lock(f.state.mutex);
    f.state.sessions.add("s1", "Claude");
  }
  ASSERT_EQ(f.run("mcp_new_token", json::object()), "ok null");
  const std::string fresh = f.last_status()["settings"]["token"];
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_EQ(mcp::load_settings(f.dir.path).token, fresh);
  // With the session gone, its client name is unknown and the lookup falls back to Agent. The old
  // token's sessions must not outlive it.
  EXPECT_EQ(mcp::session_client(f.state, std::string("s1")), "Agent");
  // One status from the subscription and one from the new token.
  EXPECT_EQ(f.statuses().size(), 2u);
}

TEST(McpCommands, NewTokenThatCannotBeSavedKeepsItInMemoryAndPublishesNothing) {
  McpFixture f;
  f.subscribe();
  const std::string old = f.last_status()["settings"]["token"];
  // A directory where the file's temporary sibling must go makes the save fail.
  std::filesystem::create_directory(f.dir.path / "mcp.json.tmp");
  // The inner directory keeps mcp.json.tmp from being empty, so a plain remove of it fails as well
  // as opening it for writing.
  std::filesystem::create_directory(f.dir.path / "mcp.json.tmp" / "x");
  auto answer = f.call("mcp_new_token", json::object());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());
  EXPECT_TRUE(answer->value().get<std::string>().starts_with("Saving MCP settings: ")) << answer->value();
  // After the failed save, file and memory differ: the file still has the old token, the state
  // already has the new one.
  EXPECT_EQ(mcp::load_settings(f.dir.path).token, old);
  EXPECT_NE(mcp::settings_snapshot(f.state).token, old);
  EXPECT_EQ(f.statuses().size(), 1u);
}

TEST(McpCommands, AnswerAllowDenyTrustAndUnknownIds) {
  struct Case {
    const char* name;
    bool allow;
    bool trust;
    bool watched;
    const char* session;
    // How many grants must be left afterwards: one only when the call is allowed and nobody is
    // waiting for it.
    std::size_t grants;
    // Client names expected in the status. Trust needs all three: an allowed call, the trust flag
    // and a session; the deny case and the case with an empty session each lack one.
    json trusted;
  } cases[] = {
      {"allow, nobody waiting: a grant", true, false, false, "s1", 1, json::array()},
      {"allow while the call waits: no grant", true, false, true, "s1", 0, json::array()},
      {"allow with trust: the session is trusted", true, true, true, "s1", 0, json::array({"Claude"})},
      {"deny with trust: nobody trusted, no grant", false, true, false, "s1", 0, json::array()},
      {"trust without a server session", true, true, true, "", 0, json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpFixture f;
    f.subscribe();
    {
      std::lock_guard lock(f.state.mutex);
      f.state.sessions.add("s1", "Claude");
    }
    auto cell = f.queue(c.session, "Claude", c.watched);
    const auto id = f.pending_id(0);
    ASSERT_EQ(f.run("mcp_answer", {{"id", id}, {"allow", c.allow}, {"trust", c.trust}}), "ok null");
    // The cell gets the user's decision in each case, with or without a watcher.
    EXPECT_EQ(cell->answer, std::optional<bool>(c.allow));
    auto s = f.last_status();
    EXPECT_EQ(s["pending"], json::array());
    EXPECT_EQ(s["trusted"], c.trusted);
    // Taken after the last command of the pass and released before the fixture is destroyed, since
    // its destructor locks the same mutex.
    std::lock_guard lock(f.state.mutex);
    EXPECT_EQ(f.state.grants.size(), c.grants);
  }

  McpFixture f;
  f.subscribe();
  auto cell = f.queue("s1", "Claude", true);
  const auto id = f.pending_id(0);
  EXPECT_EQ(f.run("mcp_answer", {{"id", id + 100}, {"allow", true}}), "ok null");  // unknown: nothing
  EXPECT_EQ(f.statuses().size(), 1u);
  EXPECT_FALSE(cell->answer);
  // Missing members and wrong types, a negative id among them. A refused payload must leave the
  // approval waiting, so the same id can still be answered below.
  for (const json& bad : {json{{"allow", true}}, json{{"id", id}}, json{{"id", "1"}, {"allow", true}},
                          json{{"id", id}, {"allow", "yes"}}, json{{"id", -1}, {"allow", true}},
                          json{{"id", id}, {"allow", true}, {"trust", 1}}}) {
    SCOPED_TRACE(bad.dump());
    auto answer = f.call("mcp_answer", bad);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok());
  }
  EXPECT_EQ(f.statuses().size(), 1u);
  EXPECT_FALSE(cell->answer);
  // A null trust is accepted, while the 1 above was refused; the approval is now settled and gone.
  EXPECT_EQ(f.run("mcp_answer", {{"id", id}, {"allow", true}, {"trust", nullptr}}), "ok null");
  EXPECT_EQ(cell->answer, std::optional<bool>(true));
  EXPECT_EQ(f.run("mcp_answer", {{"id", id}, {"allow", false}}), "ok null");  // already answered
  // Still the subscription's status and that of the one real answer: neither the refused payloads
  // nor the second answer published anything.
  EXPECT_EQ(f.statuses().size(), 2u);
}

TEST(McpCommands, UntrustAndClearActivity) {
  McpFixture f;
  f.subscribe();
  {
    std::lock_guard lock(f.state.mutex);
    f.state.trusted["s1"] = "Claude";
    // The same name in another case is another client; untrusting Claude must leave this one.
    f.state.trusted["s2"] = "claude";
    // The 0 given as id does not stay the entry's number: appending moves the shared counter on,
    // here to 1 and then 2.
    mcp::append_activity(f.state, mcp::ActivityEntry{0, 1, "Claude", "list_requests", "", "ok", std::nullopt, false});
    mcp::append_activity(f.state, mcp::ActivityEntry{0, 2, "Claude", "get_history", "", "ok", std::nullopt, false});
  }
  // An unknown client is not an error and leaves both trusted names in place.
  EXPECT_EQ(f.run("mcp_untrust", {{"client", "Nobody"}}), "ok null");
  EXPECT_EQ(f.last_status()["trusted"], json::array({"Claude", "claude"}));  // byte order
  EXPECT_EQ(f.run("mcp_untrust", {{"client", "Claude"}}), "ok null");
  EXPECT_EQ(f.last_status()["trusted"], json::array({"claude"}));
  auto missing = f.call("mcp_untrust", json::object());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok());

  EXPECT_EQ(f.last_status()["activity"].size(), 2u);
  EXPECT_EQ(f.last_status()["activity"][0]["tool"], "get_history");  // newest first
  EXPECT_EQ(f.run("mcp_clear_activity", json::object()), "ok null");
  EXPECT_EQ(f.last_status()["activity"], json::array());
  // The id counter goes on after a clear, so ids never repeat.
  (void)f.queue("s1", "Claude", false);
  // Two activity entries used ids 1 and 2, so the approval queued after the clear gets 3.
  EXPECT_EQ(f.pending_id(0), 3u);
}

}  // namespace
}  // namespace molvek_lib::testing
