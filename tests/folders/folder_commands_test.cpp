#include <gtest/gtest.h>


#include <thread>

#include "app/folders/folder_watch.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/mcp/mcp.hpp"
#include "app/workspace/workspace_state.hpp"
#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "tests/app/fake_host.hpp"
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
  ASSERT_TRUE(host.registry.manage<FolderWatch>());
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
// the Workspace state's versions.
bool manage_states(testing::FakeHost& host) {
  auto ws = host.registry.manage<workspace::Workspace>();
  return ws && host.registry.manage<FolderWatch>() && host.registry.manage<mcp::Mcp>((*ws)->versions);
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

}  // namespace
}  // namespace molvek_lib::folders
