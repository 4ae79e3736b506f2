#include "app/startup/startup.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/contract/contracts.hpp"
#include "app/crash/crash_dir.hpp"
#include "app/crash/panic.hpp"
#include "app/mock/mocks.hpp"
#include "app/commands/shell_host.hpp"
#include "app/load/load_tests.hpp"
#include "app/mcp/mcp.hpp"
#include "app/mcp/server.hpp"
#include "app/mcp/stdio.hpp"
#include "app/commands/runtime.hpp"
#include <boost/asio/post.hpp>
#include "app/protocols/protocols.hpp"
#include "app/realtime/realtime.hpp"
#include "app/tray/tray.hpp"
#include "app/update/updates.hpp"
#include "core/util/paths.hpp"
#include "app/startup/ui_assets.hpp"
#include "shell/allocator.hpp"
#include "shell/start_trace.hpp"

// The two states owned by their features are registered once their headers exist.
#include "app/auth/auth_state.hpp"
#include "app/folders/folder_watch.hpp"
#include "app/workspace/workspace_state.hpp"

namespace molvek_lib::startup {

namespace shell = molvek::shell;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const shell::AssetTable* assets;
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context.emplace(generate_context(*job->assets));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

template <class T>
bool register_state(shell::Application& app) {
  auto made = app.manage<T>();
  if (!made) std::fprintf(stderr, "%s\n", made.error().message.c_str());
  return made.ok();
}

// The MCP server reads and edits the workspace through the Workspace state, its one writer, not
// a copy of its own.
bool register_mcp(shell::Application& app) {
  auto made = app.manage<mcp::Mcp>(&app.state<workspace::Workspace>());
  if (!made) std::fprintf(stderr, "%s\n", made.error().message.c_str());
  return made.ok();
}

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks of the thread pool may still run: leave without unwinding what they use.
  std::_Exit(status);
}

}  // namespace

AppContext obtain_context(const shell::AssetTable& assets) {
  ContextJob job{&assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
    end_process(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "%s\n", job.failure.c_str());
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    end_process(101);
  }
  return std::move(*job.context);
}

bool register_states(shell::Application& app) {
  return register_state<update::Updates>(app) && register_state<mock::Mocks>(app) &&
         register_state<folders::FolderWatch>(app) && register_state<tray::Tray>(app) && register_state<protocols::Protocols>(app) &&
         register_state<realtime::Realtime>(app) && register_state<load::LoadTests>(app) &&
         register_state<workspace::Workspace>(app) && register_mcp(app) && register_state<contract::Contracts>(app);
}

void app_setup(shell::Application& app, const AppContext& context) {
  // 1. Crash directory, skipped when the configuration directory cannot be determined.
  if (auto config = molvek::util::config_dir(); config.is_absolute()) {
    crash::set_crash_dir(config / "crashes");
    // A fatal signal of the last run left a raw dump: make it a scrubbed report before anything else.
    if (auto dir = crash::crash_dir()) crash::adopt_signal_dumps(*dir, context.version);
    crash::install_panic_hook(context.version);
  }
  shell::trace_start("setup: crash folder");
  // 2. Tray. The page's answer to a quit question ends the program with or without one.
  tray::bind_exit(app);
  if (tray::appindicator_present()) {
    tray::create_tray(app, context.icon);
  } else {
    std::fprintf(stderr, "no appindicator library: the close button quits Molvek\n");
  }
  shell::trace_start("setup: tray");
  // 3. The eleventh state, from the stored cookie jar and token store; never fails.
  (void)app.manage<auth::AuthState>(auth::load_persisted_stores());
  shell::trace_start("setup: auth stores");
  // 4. The MCP settings, and the server when they say it is on; the server runs on its own.
  auto& mcp_state = app.state<mcp::Mcp>();
  bool enabled = false;
  {
    std::lock_guard lock(mcp_state.mutex);
    if (auto st = mcp::ensure_settings_loaded(mcp_state); !st) {
      std::fprintf(stderr, "mcp: %s\n", st.error().message.c_str());
      return;
    }
    enabled = mcp_state.settings.enabled;
  }
  shell::trace_start("setup: mcp settings");
  if (enabled) {
    // Lives as long as the application: the server's tasks emit through it.
    static auto* host = new commands::ShellHost(app);
    boost::asio::post(commands::blocking_pool(), [] { mcp::server::run_mcp_server(*host); });
  }
}

[[noreturn]] void run(int argc, char** argv) {
  static const AppContext app_context = obtain_context(ui_assets());
  shell::trace_start("context built");
  // Lives until the process ends: asynchronous tasks may hold the host and the states.
  auto* app = new shell::Application(shell_settings(app_context));
  if (!register_states(*app)) end_process(101);
  shell::trace_start("states registered");
  auto* host = new commands::ShellHost(*app);
  app->on_command([host](shell::Invocation& invocation) { return commands::handle_invocation(*host, invocation); });
  app->on_setup([](shell::Application& a) { app_setup(a, app_context); });
  app->on_window_event([app](shell::Window& window, shell::WindowEvent& event) {
    tray::on_window_event(*app, window, event);
  });
  app->on_quit_signal([](shell::Application& a) { return tray::on_quit_signal(a); });
  app->on_second_instance([app](std::vector<std::string>, std::string) { tray::on_second_instance(*app); });
  const int code = app->run(argc, argv);
  // A save under way when the window went finishes first, so the newest change reaches the disk
  // and no half-written folder or stray sibling is left.
  if (!app->state<folders::FolderWatch>().saves.wait_idle(folders::kQuitWaitsForSaves))
    std::fprintf(stderr, "quit: a save was still under way after %lld s\n",
                 static_cast<long long>(folders::kQuitWaitsForSaves.count()));
  // Agents waiting for an approval get their answer before the process ends.
  mcp::server::shutdown_mcp_server(app->state<mcp::Mcp>());
  end_process(code);
}

unsigned long raise_descriptor_limit() {
  constexpr rlim_t kMost = 65536;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kMost : std::min(limit.rlim_max, kMost);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return static_cast<unsigned long>(limit.rlim_cur);
  rlimit raised{wanted, limit.rlim_max};
  if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return static_cast<unsigned long>(wanted);
  return static_cast<unsigned long>(limit.rlim_cur);
}

[[noreturn]] void main_entry(int argc, char** argv) {
  shell::trace_start("main");
  shell::fix_allocator_settings();
  // Before any pool or loop starts, so each of their threads gets the crash handler's stack.
  crash::install_task_hooks();
  raise_descriptor_limit();
  if (argc > 1 && std::strcmp(argv[1], "mcp") == 0) {
    // The MCP bridge relays standard input to the running application's MCP server.
    end_process(mcp::stdio::run_stdio());
  }
  run(argc, argv);
}

}  // namespace molvek_lib::startup
