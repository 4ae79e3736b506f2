// Start-up: the states, the context built on its own thread, and the mode the first argument
// picks, checked on the real executable.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/auth/auth_state.hpp"
#include "app/contract/contracts.hpp"
#include "app/crash/crash_dir.hpp"
#include "app/mock/mocks.hpp"
#include "app/folders/folder_watch.hpp"
#include "app/startup/context.hpp"
#include "app/startup/startup.hpp"
#include "core/util/version.hpp"
#include "app/load/load_tests.hpp"
#include "app/mcp/mcp.hpp"
#include "app/protocols/protocols.hpp"
#include "app/realtime/realtime.hpp"
#include "app/tray/tray.hpp"
#include "app/update/updates.hpp"
#include "app/startup/ui_assets.hpp"
#include "tests/app/temp_dirs.hpp"
#include "tests/support/process.hpp"

namespace molvek_lib::testing {
namespace {

namespace shell = molvek::shell;
using namespace molvek_lib::startup;

TEST(Startup, RegistersEveryStateOnceEmpty) {
  auto context = obtain_context(startup::ui_assets());
  shell::Application app(startup::shell_settings(context));
  ASSERT_TRUE(register_states(app));
  EXPECT_NE(app.states().try_state<update::Updates>(), nullptr);
  EXPECT_NE(app.states().try_state<mock::Mocks>(), nullptr);
  EXPECT_NE(app.states().try_state<protocols::Protocols>(), nullptr);
  EXPECT_NE(app.states().try_state<realtime::Realtime>(), nullptr);
  EXPECT_NE(app.states().try_state<load::LoadTests>(), nullptr);
  EXPECT_NE(app.states().try_state<contract::Contracts>(), nullptr);
  EXPECT_NE(app.states().try_state<folders::FolderWatch>(), nullptr);
  EXPECT_FALSE(app.state<update::Updates>().found.has_value());
  EXPECT_EQ(app.state<mcp::Mcp>().settings.port, 7791);
  EXPECT_FALSE(app.state<mcp::Mcp>().loaded);
  EXPECT_TRUE(app.state<tray::Tray>().closeToTray.load());
  EXPECT_FALSE(app.state<tray::Tray>().available.load());
  // A second registration of the same types is a start-up failure.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(register_states(app));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("is already managed"), std::string::npos);
}

// A quit signal ends at once while nothing waits; while the page holds work it is asked to write
// it without a question (the shell then bounds the wait).
TEST(Startup, AQuitSignalAsksThePageOnlyWhileWorkWaits) {
  auto context = obtain_context(startup::ui_assets());
  shell::Application app(startup::shell_settings(context));
  ASSERT_TRUE(register_states(app));
  EXPECT_FALSE(tray::on_quit_signal(app));
  app.state<tray::Tray>().unsaved = true;
  EXPECT_TRUE(tray::on_quit_signal(app));
}

TEST(Startup, SetupStepSetsTheCrashDirectoryAndAddsAuthState) {
  if (tray::appindicator_present()) GTEST_SKIP() << "a tray would need a display";
  TempDirs dirs;
  auto context = obtain_context(startup::ui_assets());
  shell::Application app(startup::shell_settings(context));
  ASSERT_TRUE(register_states(app));
  ::testing::internal::CaptureStderr();
  app_setup(app, context);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no appindicator library: the close button quits Molvek\n");
  EXPECT_FALSE(app.state<tray::Tray>().available.load());
  auto crashes = crash::crash_dir();
  ASSERT_TRUE(crashes);
  EXPECT_EQ(*crashes, dirs.root() / "config" / "com.tarnwell.molvek" / "crashes");
  // Made at start, so a first run's native crash has a folder to leave its dump in.
  EXPECT_TRUE(std::filesystem::is_directory(*crashes));
  auto* auth = app.states().try_state<auth::AuthState>();
  ASSERT_NE(auth, nullptr);
  // A second setup keeps the first state and the first crash directory.
  ::testing::internal::CaptureStderr();
  app_setup(app, context);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(app.states().try_state<auth::AuthState>(), auth);
}

TEST(Startup, ContextDescribesTheOneWindow) {
  auto context = obtain_context(startup::ui_assets());
  auto settings = startup::shell_settings(context);
  EXPECT_EQ(settings.id, "com.tarnwell.molvek");
  ASSERT_EQ(settings.windows.size(), 1u);
  const auto& w = settings.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Molvek");
  EXPECT_EQ(w.page, "/index.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 820));
  EXPECT_EQ(std::make_pair(w.minWidth, w.minHeight), std::make_pair(900, 560));
  EXPECT_EQ(context.version, molvek::util::kVersion);
  // The tests are a build without a service: no feed to name.
  EXPECT_EQ(context.updater["endpoints"], nlohmann::ordered_json::array());
  EXPECT_EQ(context.updater["windows"], (nlohmann::ordered_json{{"installMode", "passive"}}));
  EXPECT_NE(settings.assets->find("/index.html"), nullptr);
  EXPECT_EQ(settings.openUrlSchemes, (std::vector<std::string>{"brindlow://"}));
}

TEST(Startup, DefaultIconIsTheMarkOnARoundedOrangeSquare) {
  auto icon = startup::default_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0) << "rounded corner is transparent";
  EXPECT_EQ(std::vector<int>(px(3, 16), px(3, 16) + 4), (std::vector<int>{0xE2, 0x57, 0x0B, 255}));
  EXPECT_EQ(std::vector<int>(px(9, 16), px(9, 16) + 4), (std::vector<int>{255, 255, 255, 255})) << "on the mark";
}

// Runs the real executable with `args`; stops it after `wait` if it is still running.
struct Outcome {
  bool exited = false;
  int status = -1;
  std::string err;
};

Outcome run_binary(std::vector<std::string> args, std::chrono::seconds wait) {
  TempDirs dirs;
  const std::string err_path = (dirs.root() / "stderr").string();
  Outcome run;
  try {
    // Its own group, so stopping it stops its helpers.
    molvek::test::Child child(args, {.in = molvek::test::SpawnOptions::In::null,
                                     .pipe_stdout = false,
                                     .err = molvek::test::SpawnOptions::Err::file,
                                     .err_file = err_path,
                                     .own_group = true});
    if (auto status = child.wait_for(wait)) {
      run.exited = true;
      run.status = *status;
    }
  } catch (const std::runtime_error&) {
    return run;
  }
  std::ifstream in(err_path);
  std::ostringstream s;
  s << in.rdbuf();
  run.err = s.str();
  return run;
}

TEST(Startup, TheDescriptorLimitIsRaisedToTheHardLimitWithinABound) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const rlim_t most = 65536;
  const rlim_t expected = before.rlim_max == RLIM_INFINITY ? most : std::min(before.rlim_max, most);
  if (expected <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  // A desktop session's usual soft limit is low; start from one below what the servers need.
  rlimit low{256, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(raise_descriptor_limit(), expected);
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, expected);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // A soft limit already at the bound is left as it is.
  EXPECT_EQ(raise_descriptor_limit(), expected);
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST(Entry, FirstArgumentMcpRunsTheBridge) {
  // The bridge, not the window: with no input it ends at once, quietly, without a window or
  // a running program to reach.
  for (std::vector<std::string> args : {std::vector<std::string>{MOLVEK_BINARY, "mcp"},
                                        std::vector<std::string>{MOLVEK_BINARY, "mcp", "--port", "1"}}) {
    SCOPED_TRACE(args.size());
    Outcome run = run_binary(args, std::chrono::seconds(20));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Entry, AnyOtherFirstArgumentOpensTheWindowApplication) {
  if (::access("/usr/bin/xvfb-run", X_OK) != 0 || ::access("/usr/bin/dbus-run-session", X_OK) != 0) {
    GTEST_SKIP() << "needs xvfb-run and dbus-run-session";
  }
  for (const char* first : {"MCP", "mcp ", "open"}) {
    SCOPED_TRACE(first);
    // Still running after a few seconds: the window application, not the bridge, which ends at once.
    Outcome run = run_binary({"xvfb-run", "-a", "dbus-run-session", "--", MOLVEK_BINARY, first, "mcp"},
                         std::chrono::seconds(4));
    EXPECT_FALSE(run.exited) << run.err;
    EXPECT_EQ(run.err.find("mcp:"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace molvek_lib::testing
