// The MCP server without a window, for the tests with real MCP clients: the program's own
// state, tools and endpoint, with a host that prints events and reads the user's answers.
//
// stdin, one JSON object a line: {"cmd":"answer","id":N,"allow":B,"trust":B} | {"cmd":"restart"}
//   | {"cmd":"newToken"} | {"cmd":"access","access":"read|ask|write"} | {"cmd":"workspace"}
//   | {"cmd":"edit","list":L,"item":{...}}  (a user edit, as the page's save hands it over)
//   | {"cmd":"wait","ms":N} (the approval wait) | {"cmd":"quit"} (the program ends)
//   | {"cmd":"probe","n":N} (a trivial command of the window: the state's lock, then an answer)
// stdout, one JSON object a line: {"event":"ready"} | {"event":"status","status":...}
//   | {"event":"emit","name":N,"payload":P} | {"event":"workspace","workspace":W} | {"event":"probe","n":N}
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "app/auth/auth_state.hpp"
#include "app/mcp/server.hpp"
#include "app/mcp/tools.hpp"
#include "core/util/random.hpp"
#include "shell/allocator.hpp"
#include "shell/state.hpp"

namespace mcp = molvek_lib::mcp;
using mcp::json;

namespace {

std::mutex out_mutex;
void print(const json& v) {
  // Put together before the lock, as a channel to the window is on the thread that sends: the
  // window's own answers never wait behind a large status being put together.
  std::string line = v.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

class Host final : public molvek_lib::commands::Host {
 public:
  molvek::shell::StateRegistry& states() override { return registry; }
  void emit(const std::string& event, const json& payload) override {
    print(json{{"event", "emit"}, {"name", event}, {"payload", payload}});
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void request_attention(const std::string& label) override { print(json{{"event", "attention"}, {"label", label}}); }
  molvek::shell::StateRegistry registry;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mcp_harness WORKSPACE.json\n");
    return 2;
  }
  molvek::shell::fix_allocator_settings();  // as the program does, before any thread starts
  auto* host = new Host;
  auto* state = *host->registry.manage<mcp::Mcp>();
  (void)host->registry.manage<molvek_lib::auth::AuthState>(molvek_lib::auth::load_stores_from(std::nullopt));
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  mcp::set_workspace_snapshot(*state, json::parse(text.str()));
  {
    std::lock_guard lock(state->mutex);
    if (auto st = mcp::ensure_settings_loaded(*state); !st) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return 1;
    }
    state->subscribers.emplace_back(1, [](const json& status) {
      print(json{{"event", "status"}, {"status", status}});
      return true;
    });
  }
  mcp::server::run_mcp_server(*host);
  print(json{{"event", "ready"}});
  std::string line;
  while (std::getline(std::cin, line)) {
    json cmd = json::parse(line, nullptr, false);
    if (!cmd.is_object()) continue;
    std::string what = cmd.value("cmd", "");
    if (what == "answer") {
      mcp::answer_approval(*state, cmd["id"].get<std::uint64_t>(), cmd["allow"].get<bool>(), cmd.value("trust", false));
    } else if (what == "restart") {
      mcp::server::run_mcp_server(*host);
      print(json{{"event", "restarted"}});
    } else if (what == "newToken") {
      std::lock_guard lock(state->mutex);
      state->settings.token = molvek::util::random_hex(mcp::kTokenBytes);
      state->sessions.clear();
      state->trusted.clear();
      (void)mcp::save_settings(*mcp::settings_dir(*state), state->settings);
      mcp::notify_subscribers(*state);
    } else if (what == "access") {
      std::lock_guard lock(state->mutex);
      auto access = molvek::json::read_value<mcp::Access>(cmd["access"]);
      if (access) state->settings.access = *access;
      if (state->settings.access == mcp::Access::read) mcp::withdraw_pending(*state);
      mcp::notify_subscribers(*state);
    } else if (what == "wait") {
      // A short approval wait, so a test sees the answer of an approval nobody gives.
      std::lock_guard lock(state->mutex);
      state->approval_wait = std::chrono::milliseconds(cmd["ms"].get<std::int64_t>());
    } else if (what == "quit") {
      // What the program does when its window application ends.
      mcp::server::shutdown_mcp_server(*state);
      print(json{{"event", "quit"}});
      std::fflush(stdout);
      std::_Exit(0);
    } else if (what == "probe") {
      { std::lock_guard lock(state->mutex); }
      print(json{{"event", "probe"}, {"n", cmd["n"]}});
    } else if (what == "workspace") {
      print(json{{"event", "workspace"}, {"workspace", (*mcp::workspace_snapshot(*state))->value()}});
    } else if (what == "edit") {
      json ws = (*mcp::workspace_snapshot(*state))->value();
      for (auto& e : ws[cmd["list"].get<std::string>()]) {
        if (e["id"] == cmd["item"]["id"]) e = cmd["item"];
      }
      mcp::set_workspace_snapshot(*state, ws);
      print(json{{"event", "edited"}});
    }
    if (what != "answer") continue;
  }
  std::fflush(stdout);
  std::_Exit(0);
}
