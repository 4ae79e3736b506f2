#include <gtest/gtest.h>

#include <thread>

#include "app/folders/folder_watch.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/dispatcher.hpp"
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
            "error \"" + (home / "none").string() + " is not an Molvek collection folder (no collection.toml)\"");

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

}  // namespace
}  // namespace molvek_lib::folders
