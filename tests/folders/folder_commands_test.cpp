#include <gtest/gtest.h>


#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "app/folders/folder_watch.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/mcp/mcp.hpp"
#include "app/mcp/tools.hpp"
#include "app/workspace/workspace_state.hpp"
#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib::folders {
namespace {

using molvek::test::TempDir;
using json = commands::json;

class HomeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", home.path.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1); else ::unsetenv("HOME");
  }
  TempDir home;
  std::optional<std::string> saved_;
};

TEST_F(HomeDir, CommandBodiesThroughTheHost) {
  testing::FakeHost host;
  ASSERT_TRUE(host.registry.manage<FolderWatch>() && host.registry.manage<workspace::Workspace>());
  auto call = [&](const std::string& name, const std::string& payload) {
    auto record = std::make_shared<testing::CallRecord>();
    auto c = testing::make_call(host, record, name, payload);
    // Through the dispatcher: the loads and the watch answer from the blocking pool.
    EXPECT_TRUE(commands::invoke_handler(std::move(c)));
    return testing::show(record->wait());
  };
  EXPECT_EQ(call("collection_folder_exists", R"({"path": "~/api"})"), "ok false");
  const std::string save = R"({"collection": {"id": "c1", "name": "API", "requests": []}, "path": "~/api"})";
  EXPECT_EQ(call("collection_folder_save", save), "ok null");
  EXPECT_EQ(call("collection_folder_exists", R"({"path": "~/api"})"), "ok true");
  EXPECT_EQ(call("collection_folder_save", R"({"path": "~/api"})"),
            "error \"invalid args `collection` for command `collection_folder_save`: command collection_folder_save "
            "missing required key collection\"");
  const std::string loaded = call("collection_folder_load", R"({"path": "~/api"})");
  ASSERT_EQ(loaded.rfind("ok ", 0), 0u) << loaded;
  EXPECT_EQ(json::parse(json::parse(loaded.substr(3)).get<std::string>())["name"], "API");
  EXPECT_EQ(call("collection_folder_load", R"({"path": "~/none"})"),
            "error \"" + (home / "none").string() + " is not a Molvek collection folder (no collection.toml)\"");

  EXPECT_EQ(call("collection_folders_watch", R"({"paths": ["~/api"]})"), "ok null");
  home.write("api/by-hand.toml", "method = \"GET\"\nurl = \"u\"\n");
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(host.mutex);
      if (host.events.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard lock(host.mutex);
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0].first, "collection-folder-changed");
  EXPECT_EQ(host.events[0].second, json({{"path", "~/api"}}));
  EXPECT_EQ(host.events[1].first, "collection-folder-touched");
}

// A save the disk refused is kept by the core and offered, before its answer, to the next load:
// a page loaded again after its process ended gets back what it had handed over. A save that
// reaches the disk whole lets it go.
// HOME as HomeDir sets it, without XDG_DATA_HOME: the data folder is HOME/.local/share/....
class DataHome : public HomeDir {
 protected:
  void SetUp() override {
    HomeDir::SetUp();
    if (const char* x = std::getenv("XDG_DATA_HOME")) xdg_ = x;
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    if (xdg_) ::setenv("XDG_DATA_HOME", xdg_->c_str(), 1);
    HomeDir::TearDown();
  }
  std::optional<std::string> xdg_;
};

// The states the workspace's commands use, as the program registers them: the MCP server reads
// and edits the workspace through the Workspace state.
bool manage_states(testing::FakeHost& host) {
  auto ws = host.registry.manage<workspace::Workspace>();
  return ws && host.registry.manage<FolderWatch>() && host.registry.manage<mcp::Mcp>(*ws);
}

TEST_F(DataHome, AWorkspaceTheDiskRefusedIsOfferedToTheNextLoad) {
  testing::FakeHost host;
  ASSERT_TRUE(manage_states(host));
  auto call = [&](const std::string& name, const json& payload) {
    auto record = std::make_shared<testing::CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(testing::make_call(host, record, name, payload.dump())));
    return testing::show(record->wait());
  };
  auto offers = [&] {
    std::lock_guard lock(host.mutex);
    std::vector<json> out;
    for (const auto& [event, payload] : host.events) {
      if (event == "workspace-unsaved") out.push_back(payload);
    }
    return out;
  };
  home.write("blocked", "a file where the collection's folder would be");
  const json refused = {{"version", 1},
                        {"collections", json::array({{{"id", "c1"}, {"name", "API"}, {"path", "~/blocked"},
                                                      {"requests", json::array()}}})},
                        {"history", json::array()}};
  const std::string answer = call("save_workspace", {{"workspace", refused}});
  EXPECT_NE(answer.find("\"failed\""), std::string::npos) << answer;
  EXPECT_EQ(call("load_workspace", json::object()).rfind("ok ", 0), 0u);
  ASSERT_EQ(offers().size(), 1u);
  EXPECT_EQ(offers()[0], refused);

  const json whole = {{"version", 1}, {"collections", json::array()}, {"history", json::array()}};
  EXPECT_EQ(call("save_workspace", {{"workspace", whole}}), "ok null");
  json loaded = whole;
  loaded["agentSeen"] = 0;  // no agent's edit announced yet
  EXPECT_EQ(call("load_workspace", json::object()), "ok " + loaded.dump());
  EXPECT_EQ(offers().size(), 1u);
}

// Saves that hand over only what changed, one after another: each takes the rest from the one
// before, whether the older version was let go (and made into the next base) or an agent's read
// still held it (a copy then, and that version left as it was), and "workspace.json" holds every
// change.
TEST_F(DataHome, SavesOfChangesAloneBuildOnEachOther) {
  testing::FakeHost host;
  ASSERT_TRUE(manage_states(host));
  mcp::Mcp* const managed = host.registry.try_state<mcp::Mcp>();
  auto call = [&](const json& workspace) {
    auto record = std::make_shared<testing::CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(testing::make_call(host, record, "save_workspace", json{{"workspace", workspace}}.dump())));
    return testing::show(record->wait());
  };
  auto request = [](const std::string& id, const std::string& url) { return json{{"id", id}, {"url", url}}; };
  auto same = [](const std::string& id) { return json{{"id", id}, {"unchanged", true}}; };
  auto workspace = [](json c1, json c2) { return json{{"version", 1}, {"collections", json::array({std::move(c1), std::move(c2)})}}; };
  auto c1 = [](json requests) { return json{{"id", "c1"}, {"name", "One"}, {"requests", std::move(requests)}}; };
  const json c2 = {{"id", "c2"}, {"name", "Two"}, {"requests", json::array()}};
  ASSERT_EQ(call(workspace(c1({request("r1", "one"), request("r2", "two")}), c2)), "ok null");
  std::shared_ptr<const mcp::WorkspaceView> reader;
  const struct {
    const char* step;
    bool agentReads;
    json handed;
    json stored;
  } steps[] = {
      {"r2 changed", false, workspace(c1({same("r1"), request("r2", "mine")}), same("c2")),
       workspace(c1({request("r1", "one"), request("r2", "mine")}), c2)},
      {"r1 changed", false, workspace(c1({request("r1", "again"), same("r2")}), same("c2")),
       workspace(c1({request("r1", "again"), request("r2", "mine")}), c2)},
      {"an agent reads meanwhile", true, workspace(c1({same("r1"), request("r2", "third")}), same("c2")),
       workspace(c1({request("r1", "again"), request("r2", "third")}), c2)},
      {"after the read", false, workspace(same("c1"), c2),
       workspace(c1({request("r1", "again"), request("r2", "third")}), c2)},
      {"and again", false, workspace(c1({request("r1", "last"), same("r2")}), same("c2")),
       workspace(c1({request("r1", "last"), request("r2", "third")}), c2)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    reader = s.agentReads ? *mcp::workspace_snapshot(*managed) : nullptr;
    const json seen = reader ? reader->value() : json();
    ASSERT_EQ(call(s.handed), "ok null");
    if (reader) {
      EXPECT_EQ(reader->value(), seen) << "the version an agent holds is left as it was";
    }
    const auto file = molvek::util::data_dir() / "workspace.json";
    EXPECT_EQ(json::parse(*molvek::util::read_file(file)), s.stored);
    EXPECT_EQ((*mcp::workspace_snapshot(*managed))->value(), s.stored);
    EXPECT_EQ(host.registry.try_state<workspace::Workspace>()->current(), *mcp::workspace_snapshot(*managed))
        << "the agents read the version the save published, not a copy";
  }
}

// A load that comes while a save is under way reads the file once that save has written it.
TEST_F(DataHome, ALoadWaitsForTheSaveUnderWay) {
  testing::FakeHost host;
  ASSERT_TRUE(manage_states(host));
  home.write(".local/share/com.tarnwell.molvek/workspace.json", R"({"version":1,"collections":[],"history":["older"]})");
  auto record = std::make_shared<testing::CallRecord>();
  {
    // The save under way, as save_workspace holds it from its call to its answer.
    SavesInFlight::Ticket saving(host.registry.try_state<FolderWatch>()->saves);
    EXPECT_TRUE(commands::invoke_handler(testing::make_call(host, record, "load_workspace", "{}")));
    // Time for a load that does not wait to read the older file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    home.write(".local/share/com.tarnwell.molvek/workspace.json", R"({"version":1,"collections":[],"history":["newer"]})");
  }
  EXPECT_EQ(testing::show(record->wait()), R"(ok {"version":1,"collections":[],"history":["newer"],"agentSeen":0})");
}

// --- An agent's edit beside the page's saves ---

/// The program's states on a stored workspace of one collection "Shop" (r1, r2) kept in
/// "workspace.json" or in a collection folder, loaded as the page loads it; an agent's tools
/// called directly at access "write", the page's saves through the command table.
struct Kind {
  const char* name;
  bool inFolder;
};

class AgentBesidePage : public DataHome, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    DataHome::SetUp();
    start(GetParam().inFolder);
  }
  void start(bool in_folder) {
    ASSERT_TRUE(manage_states(host));
    mcp = host.registry.try_state<mcp::Mcp>();
    mcp->dir_override = molvek::util::data_dir();
    mcp->loaded = true;
    mcp->settings.token = "t";
    mcp->settings.access = mcp::Access::write;
    json shop = {{"id", "c1"}, {"name", "Shop"}, {"folders", json::array()}, {"requests", json::array({request("r1", "http://shop/one"), request("r2", "http://shop/two")})}};
    if (in_folder) {
      ASSERT_EQ(call("collection_folder_save", {{"collection", shop}, {"path", "~/shop"}}), "ok null");
      shop = {{"id", "c1"}, {"name", "Shop"}, {"path", "~/shop"}};
    }
    const json stored = {{"version", 1}, {"collections", json::array({shop, {{"id", "c2"}, {"name", "Other"}, {"requests", json::array()}}})},
                         {"history", json::array()},
                         {"environments", json::array({{{"id", "e1"}, {"name", "Dev"}, {"variables", json::array({row("a", "1"), row("b", "2")})}}})}};
    home.write(".local/share/com.tarnwell.molvek/workspace.json", stored.dump());
    page = loaded();
  }
  static json row(const std::string& key, const std::string& value, bool enabled = true) {
    return {{"key", key}, {"value", value}, {"enabled", enabled}};
  }
  static json request(const std::string& id, const std::string& url) {
    return {{"id", id}, {"name", ""}, {"method", "GET"}, {"url", url}, {"params", json::array()}, {"headers", json::array()},
            {"body", {{"type", "none"}}}, {"auth", {{"type", "inherit"}}}};
  }
  std::string call(const std::string& name, const json& payload) {
    auto record = std::make_shared<testing::CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(testing::make_call(host, record, name, payload.dump())));
    return testing::show(record->wait());
  }
  /// What load_workspace answers: the workspace as a restart (or a page loaded again) shows it.
  json loaded() {
    const std::string answer = call("load_workspace", json::object());
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return answer.rfind("ok ", 0) == 0 ? json::parse(answer.substr(3)) : json();
  }
  /// The page's whole workspace handed to save_workspace, as a save in flight or a first save sends it.
  std::string save(const json& workspace) { return call("save_workspace", {{"workspace", workspace}}); }
  mcp::ToolOutcome agent_saves(json args, const std::string& tool = "save_request") {
    auto c = std::make_shared<mcp::ToolCall>(mcp::ToolCall{host, *mcp, "Client", std::nullopt, tool, std::move(args), {}, {}});
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(
        boost::asio::make_strand(io),
        [c] {
          if (c->tool == "save_request") return mcp::tools::save_request(*c);
          if (c->tool == "set_variable") return mcp::tools::set_variable(*c);
          if (c->tool == "send_request") return mcp::tools::send_request(*c);
          if (c->tool == "get_request") return mcp::tools::get_request(*c);
          return mcp::tools::create_collection(*c);
        },
        boost::asio::use_future);
    io.run();
    return f.get();
  }
  /// The URLs of the collection's requests by id, in order, in WORKSPACE.
  static std::vector<std::string> urls(const json& workspace, const std::string& collection = "c1") {
    std::vector<std::string> out;
    for (const auto& c : workspace["collections"]) {
      if (c["id"] != collection) continue;
      for (const auto& r : c["requests"]) out.push_back(r["id"].get<std::string>() + " " + r["url"].get<std::string>());
    }
    return out;
  }
  static json& requests_of(json& workspace, const std::string& collection = "c1") {
    for (auto& c : workspace["collections"]) {
      if (c["id"] == collection) return c["requests"];
    }
    throw std::runtime_error("no collection " + collection);
  }
  std::vector<json> changes() {
    std::lock_guard lock(host.mutex);
    std::vector<json> out;
    for (const auto& [event, payload] : host.events) {
      if (event == "mcp-change") out.push_back(payload);
    }
    return out;
  }
  testing::FakeHost host;
  mcp::Mcp* mcp = nullptr;
  json page;  // the page's workspace as it loaded it
};

constexpr Kind kKinds[] = {{"InWorkspaceFile", false}, {"InCollectionFolder", true}};
INSTANTIATE_TEST_SUITE_P(Kinds, AgentBesidePage, ::testing::ValuesIn(kKinds), [](const auto& info) { return std::string(info.param.name); });

// The agent saves r2; the page, which has not seen that yet, saves the user's r1 (Ctrl+S) with
// the whole collection as it held it: both reach the disk, and a restart shows both.
TEST_P(AgentBesidePage, AnAgentsSaveThenTheUsersSaveOfAnotherRequestBothStay) {
  {
    ASSERT_NE(mcp, nullptr);
    auto r = agent_saves({{"collection", "Shop"}, {"id", "r2"}, {"url", "http://agent/two"}});
    ASSERT_FALSE(r.isError()) << r.text;
    json mine = page;
    requests_of(mine)[0]["url"] = "http://shop/one-mine";
    EXPECT_EQ(save(mine), "ok null");
    EXPECT_EQ(urls(loaded()), (std::vector<std::string>{"r1 http://shop/one-mine", "r2 http://agent/two"}));
  }
}

// The user saves r1 first; the agent's save of r2 comes before the page saves again: the agent's
// edit is on disk when the agent hears "saved", with the user's beside it.
TEST_P(AgentBesidePage, TheUsersSaveThenAnAgentsSaveReachTheDiskWithoutThePage) {
  {
    ASSERT_NE(mcp, nullptr);
    json mine = page;
    requests_of(mine)[0]["url"] = "http://shop/one-mine";
    EXPECT_EQ(save(mine), "ok null");
    auto r = agent_saves({{"collection", "Shop"}, {"id", "r2"}, {"url", "http://agent/two"}});
    ASSERT_FALSE(r.isError()) << r.text;
    EXPECT_EQ(urls(loaded()), (std::vector<std::string>{"r1 http://shop/one-mine", "r2 http://agent/two"}))
        << "a page loaded again (its process killed) before its next save";
  }
}

// The agent saves r2 and the page, which has not seen that, saves the user's r2 at once: the disk
// keeps the agent's, and the page is told what the agent's edit was made on, so its tab, whose r2
// differs from that, keeps the user's with the choice (ui: takeAgentEdit).
TEST_P(AgentBesidePage, BothSaveTheSameRequestTheDiskKeepsTheAgentsAndThePageKnowsItsBase) {
  ASSERT_NE(mcp, nullptr);
  auto r = agent_saves({{"collection", "Shop"}, {"id", "r2"}, {"url", "http://agent/two"}});
  ASSERT_FALSE(r.isError()) << r.text;
  json mine = page;
  requests_of(mine)[1]["url"] = "http://shop/two-mine";
  EXPECT_EQ(save(mine), "ok null");
  EXPECT_EQ(urls(loaded()), (std::vector<std::string>{"r1 http://shop/one", "r2 http://agent/two"}));
  const auto told = changes();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["base"]["url"], "http://shop/two");
}

// A collection an agent creates is on disk before the page saves it.
TEST_P(AgentBesidePage, ACollectionAnAgentCreatedIsOnDiskWithoutThePage) {
  ASSERT_NE(mcp, nullptr);
  auto r = agent_saves({{"name", "Agent's"}}, "create_collection");
  ASSERT_FALSE(r.isError()) << r.text;
  std::vector<std::string> names;
  const json now = loaded();
  for (const auto& c : now["collections"]) names.push_back(c["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"Shop", "Other", "Agent's"})) << now.dump();
}

// The user deletes Shop while an agent's save of r2 is on its way: the page's save, which has not
// seen the edit, leaves Shop out, and it does not come back.
TEST_P(AgentBesidePage, ACollectionTheUserDeletedMeanwhileDoesNotComeBack) {
  ASSERT_NE(mcp, nullptr);
  auto r = agent_saves({{"collection", "Shop"}, {"url", "http://agent/new"}, {"name", "New"}});
  ASSERT_FALSE(r.isError()) << r.text;
  json mine = page;
  mine["collections"].erase(0);
  EXPECT_EQ(save(mine), "ok null");
  const json now = loaded();
  ASSERT_EQ(now["collections"].size(), 1u) << now.dump();
  EXPECT_EQ(now["collections"][0]["id"], "c2");
}

// What the page is told of an agent's save is that one request and what it was made against, so
// a tab holding a draft of it can offer the choice; never the collection, which would undo what
// the page changed meanwhile in the others.
TEST_P(AgentBesidePage, ThePageIsToldOfTheRequestAndItsBase) {
  ASSERT_NE(mcp, nullptr);
  auto r = agent_saves({{"collection", "Shop"}, {"id", "r1"}, {"url", "http://agent/one"}, {"folder", "Agent"}});
  ASSERT_FALSE(r.isError()) << r.text;
  const auto told = changes();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["list"], "requests");
  EXPECT_EQ(told[0]["collection"], "c1");
  EXPECT_EQ(told[0]["item"]["url"], "http://agent/one");
  EXPECT_EQ(told[0]["base"], requests_of(page)[0]) << "the base is the request as the page holds it";
  ASSERT_EQ(told[0]["folders"].size(), 1u);
  EXPECT_EQ(told[0]["folders"][0]["name"], "Agent");
  EXPECT_EQ(told[0]["item"]["folderId"], told[0]["folders"][0]["id"]);
  auto now = urls(loaded());
  std::sort(now.begin(), now.end());  // a folder lists the requests of its subfolders first
  EXPECT_EQ(now, (std::vector<std::string>{"r1 http://agent/one", "r2 http://shop/two"}));
}

// An agent sets one variable of an environment while the page, which has not seen that, saves
// the user's edit of another one, or of the same one: the user's edit of another row stays; of
// the same row, both values stay, the agent's in effect and the user's after it, switched off.
TEST_P(AgentBesidePage, AVariablesEditBesideTheUsersEditOfTheEnvironmentKeepsBoth) {
  ASSERT_NE(mcp, nullptr);
  const struct {
    const char* name;
    const char* mine;  // the row the user changed
    json stored;
  } cases[] = {
      {"another variable", "a", json::array({row("a", "mine"), row("b", "agent")})},
      {"the same variable", "b", json::array({row("a", "1"), row("b", "agent"), row("b", "mine", false)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json before = loaded();
    auto r = agent_saves({{"environment", "Dev"}, {"key", "b"}, {"value", "agent"}}, "set_variable");
    ASSERT_FALSE(r.isError()) << r.text;
    json mine = before;
    for (auto& v : mine["environments"][0]["variables"]) {
      if (v["key"] == c.mine) v["value"] = "mine";
    }
    EXPECT_EQ(save(mine), "ok null");
    EXPECT_EQ(loaded()["environments"][0]["variables"], c.stored);
    // Back to the start for the next case, as a page that took the edit saves it.
    json reset = loaded();
    reset["environments"][0]["variables"] = json::array({row("a", "1"), row("b", "2")});
    EXPECT_EQ(save(reset), "ok null");
  }
}

// The user deletes the folder "Drafts" (with its request r3) while an agent's new request into it
// is on its way: the page's save, which has not seen the edit, leaves the folder out, and the
// agent's request stays, at the collection's root.
TEST_P(AgentBesidePage, ANewRequestIntoAFolderTheUserDeletedMeanwhileIsKeptAtTheRoot) {
  ASSERT_NE(mcp, nullptr);
  json with_folder = page;
  for (auto& c : with_folder["collections"]) {
    if (c["id"] != "c1") continue;
    c["folders"] = json::array({{{"id", "f1"}, {"name", "Drafts"}}});
    json r3 = request("r3", "http://shop/draft");
    r3["folderId"] = "f1";
    c["requests"] = json::array({request("r1", "http://shop/one"), request("r2", "http://shop/two"), r3});
  }
  ASSERT_EQ(save(with_folder), "ok null");
  const json before = loaded();
  auto r = agent_saves({{"collection", "Shop"}, {"name", "New"}, {"url", "http://agent/new"}, {"folder", "Drafts"}});
  ASSERT_FALSE(r.isError()) << r.text;
  json mine = before;
  for (auto& c : mine["collections"]) {
    if (c["id"] != "c1") continue;
    c["folders"] = json::array();
    c["requests"].erase(2);
  }
  EXPECT_EQ(save(mine), "ok null");
  json now = loaded();
  json kept;
  for (const auto& x : requests_of(now)) {
    if (x["url"] == "http://agent/new") kept = x;
  }
  ASSERT_FALSE(kept.is_null()) << "the agent's request is gone: " << now.dump();
  EXPECT_TRUE(!kept.contains("folderId") || kept["folderId"].is_null()) << kept.dump();
  EXPECT_EQ(urls(now).size(), 3u) << now.dump();
}

// What send_request says it did, adding the request to the history, is on disk before it answers:
// a kill right after the answer keeps it. The peer refuses the connection.
TEST_P(AgentBesidePage, AnAgentsSendIsInTheHistoryOnDiskBeforeItsAnswer) {
  ASSERT_NE(mcp, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(molvek::test::reserved_port()) + "/refused";
  const auto sent = agent_saves({{"url", url}, {"method", "GET"}}, "send_request");
  SCOPED_TRACE(sent.text);
  const auto file = molvek::util::data_dir() / "workspace.json";
  const json stored = json::parse(*molvek::util::read_file(file));
  ASSERT_EQ(stored["history"].size(), 1u) << stored.dump();
  EXPECT_EQ(stored["history"][0]["request"]["url"], url);
}

}  // namespace
}  // namespace molvek_lib::folders
