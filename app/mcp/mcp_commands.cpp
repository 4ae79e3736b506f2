// The six MCP commands of the page: subscribe, configure, new token, answer, untrust, clear.
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/runtime.hpp"
#include "app/mcp/server.hpp"
#include "app/mcp/tools.hpp"
#include "core/util/random.hpp"

namespace molvek_lib::mcp {

// Runs the page's commands against the shared Mcp state, with nullptr as the answer for success.
// Arguments are read first, so a bad one ends a command before it changes anything. Work on the
// state happens under mcp.mutex, and commands that change what the page shows finish with
// notify_subscribers, which reaches the channels mcp_subscribe registered. No co_await may sit
// inside a locked scope, since the coroutine could resume on another thread.
AsyncAnswer mcp_subscribe(Call& call) {
  auto state = commands::state_arg<Mcp>(call, "mcp");
  if (!state) co_return state.error();
  auto channel = commands::event_channel_arg(call);
  if (!channel) co_return channel.error();
  Mcp& mcp = **state;
  std::lock_guard lock(mcp.mutex);
  if (auto st = ensure_settings_loaded(mcp); !st) co_return st.error();
  // Snapshot and registration share one lock, so no change made under it can slip between them. A
  // channel that fails here is never registered.
  if (!channel->send(status_snapshot(mcp))) {
    co_return Answer::error_text("The page could not be reached on its status channel");
  }
  mcp.subscribers.push_back(*channel);
  co_return nullptr;
}

AsyncAnswer mcp_configure(Call& call) {
  auto state = commands::state_arg<Mcp>(call, "mcp");
  if (!state) co_return state.error();
  auto settings = commands::arg<Settings>(call, "settings");
  if (!settings) co_return settings.error();
  if (settings->port < 1024) co_return Answer::error_text("Pick a port from 1024 to 65535");
  Mcp& mcp = **state;
  bool restart = false;
  {
    // This scope ends before the restart below, so the lock is not held while the coroutine waits.
    std::lock_guard lock(mcp.mutex);
    if (auto st = ensure_settings_loaded(mcp); !st) co_return st.error();
    auto dir = settings_dir(mcp);
    if (!dir) co_return dir.error();
    if (auto st = save_settings(*dir, *settings); !st) co_return st.error();
    // Compared before mcp.settings is overwritten below. The last condition lets saving unchanged
    // settings start a server that is enabled but not there.
    restart = settings->enabled != mcp.settings.enabled || settings->port != mcp.settings.port ||
              (settings->enabled && !mcp.server);
    if (settings->access == Access::read) withdraw_pending(mcp);
    // Trust is kept only while access is ask; returning to ask later starts with an empty list.
    if (settings->access != Access::ask) mcp.trusted.clear();
    mcp.settings = *settings;
    notify_subscribers(mcp);
  }
  if (restart) {
    // The bind blocks briefly: run it off the command's strand.
    co_await commands::run_blocking([&] { server::run_mcp_server(call.host()); });
  }
  co_return nullptr;
}

AsyncAnswer mcp_new_token(Call& call) {
  auto state = commands::state_arg<Mcp>(call, "mcp");
  if (!state) co_return state.error();
  Mcp& mcp = **state;
  std::lock_guard lock(mcp.mutex);
  if (auto st = ensure_settings_loaded(mcp); !st) co_return st.error();
  mcp.settings.token = molvek::util::random_hex(kTokenBytes);
  mcp.sessions.clear();
  mcp.trusted.clear();  // trust was bound to the forgotten sessions
  auto dir = settings_dir(mcp);
  if (!dir) co_return dir.error();
  if (auto st = save_settings(*dir, mcp.settings); !st) co_return st.error();
  notify_subscribers(mcp);
  co_return nullptr;
}

// Passes the decision on without taking the lock here. A missing `trust` counts as false.
Answer mcp_answer(Call& call) {
  auto state = commands::state_arg<Mcp>(call, "mcp");
  if (!state) return state.error();
  auto id = commands::u64_arg(call, "id");
  if (!id) return id.error();
  auto allow = commands::bool_arg(call, "allow");
  if (!allow) return allow.error();
  auto trust = commands::optional_bool_arg(call, "trust");
  if (!trust) return trust.error();
  answer_approval(**state, *id, *allow, trust->value_or(false));
  return nullptr;
}

Answer mcp_untrust(Call& call) {
  auto state = commands::state_arg<Mcp>(call, "mcp");
  if (!state) return state.error();
  auto client = commands::text_arg(call, "client");
  if (!client) return client.error();
  Mcp& mcp = **state;
  std::lock_guard lock(mcp.mutex);
  // Matches the stored client, not the key, so several entries can go at once. No match is still a
  // success.
  std::erase_if(mcp.trusted, [&](const auto& entry) { return entry.second == *client; });
  notify_subscribers(mcp);
  return nullptr;
}

Answer mcp_clear_activity(Call& call) {
  auto state = commands::state_arg<Mcp>(call, "mcp");
  if (!state) return state.error();
  Mcp& mcp = **state;
  std::lock_guard lock(mcp.mutex);
  mcp.activity.clear();
  notify_subscribers(mcp);
  return nullptr;
}

}  // namespace molvek_lib::mcp
