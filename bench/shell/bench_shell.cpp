// Command channel through the real web view: round trips of 1 KB and 50 MB answers over the
// app's scheme (the transport in use) against script messages with reply (the alternative),
// channel throughput, cold start to the first painted frame, and resident memory of every
// process of the program at idle. Runs itself under xvfb-run and dbus-run-session when there
// is no display.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/origin.hpp"

namespace molvek::shell {
const AssetTable& bench_assets();
}

using namespace molvek::shell;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

const Clock::time_point kStart = Clock::now();

double ms_since_start() { return std::chrono::duration<double, std::milli>(Clock::now() - kStart).count(); }

// Resident memory of this process and all its descendants (the web and network processes).
std::pair<long, int> tree_rss_kb() {
  std::map<int, int> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::set<int> tree = {getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.count(ppid) && !tree.count(pid)) grew = tree.insert(pid).second;
    }
  }
  long total = 0;
  for (int pid : tree) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);) {
      if (l.rfind("VmRSS:", 0) == 0) total += std::stol(l.substr(6));
    }
  }
  return {total, static_cast<int>(tree.size())};
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  const auto size = static_cast<std::size_t>(jsc_value_to_int32(value));
  const std::string blob(size, 'x');
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), blob.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void print_row(const char* name, const ordered_json& r, const char* goal) {
  std::printf("  %-34s median %9.3f ms   p95 %9.3f ms   (n=%d)%s\n", name, r.value("median", 0.0), r.value("p95", 0.0),
              r.value("n", 0), goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("MOLVEK_BENCH_CHILD") == nullptr) {
    setenv("MOLVEK_BENCH_CHILD", "1", 1);
    execlp("xvfb-run", "xvfb-run", "-a", "-n", std::to_string(100 + getpid() % 800).c_str(), "dbus-run-session", "--", argv[0], static_cast<char*>(nullptr));
    std::perror("bench_shell: xvfb-run");
    return 1;
  }
  const std::string id = "dev.molvek.ShellBench.p" + std::to_string(getpid());
  Application app({.id = id, .scheme = "molvek", .assets = &bench_assets(),
                   .windows = {{.label = "main", .title = "Shell bench", .width = 1280, .height = 820}}});
  double painted_ms = 0;
  std::pair<long, int> idle_rss{0, 0};
  int status = 0;
  app.on_command([&](Invocation& call) {
    const ordered_json& p = call.payload;
    if (call.command == "blob") {
      const std::size_t size = call.bytes ? std::stoul(std::string(call.bytes->begin(), call.bytes->end()))
                                          : p.value("size", std::size_t{0});
      call.reply.ok(std::string(size, 'x'));
    } else if (call.command == "burst") {
      auto ref = parse_channel_ref(p.value("onEvent", std::string()));
      std::thread([reply = call.reply, ch = Channel(call.webview, ref.value_or(0)), n = p.value("count", 0)] {
        for (int i = 0; i < n; ++i) ch.send(i);
        reply.ok(n);
      }).detach();
    } else if (call.command == "painted") {
      painted_ms = ms_since_start();
      // The page waits for this answer: two seconds later it is idle, fresh from start-up.
      struct Idle {
        Reply reply;
        std::pair<long, int>* out;
      };
      g_timeout_add_seconds(2, +[](gpointer data) -> gboolean {
        std::unique_ptr<Idle> idle(static_cast<Idle*>(data));
        *idle->out = tree_rss_kb();
        idle->reply.ok(nullptr);
        return G_SOURCE_REMOVE;
      }, new Idle{call.reply, &idle_rss});
    } else if (call.command == "register") {
      WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(call.webview.native());
      g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_script_message), nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
      call.reply.ok(nullptr);
    } else if (call.command == "report") {
      call.reply.ok(nullptr);
      if (p.contains("error")) {
        std::cout << "bench_shell: the page failed: " << p["error"] << "\n";
        status = 1;
        app.exit(1);
        return true;
      }
      std::printf("command round trip through the real web view\n");
      std::printf(" JSON answers, parsed in the page:\n");
      print_row("invoke(), 1 KB", p["invoke_1k"], "   goal < 1 ms");
      print_row("invoke(), 50 MB (16 parts)", p["invoke_50m"], "   goal < 1000 ms");
      print_row("one scheme request, 1 KB", p["scheme_1k"], "");
      print_row("one scheme request, 50 MB", p["scheme_50m"], "");
      std::printf(" bare script message with reply, string answer, not parsed:\n");
      print_row("script message, 1 KB", p["message_1k"], "");
      print_row("script message, 50 MB", p["message_50m"], "");
      std::printf("  ratio one scheme request / invoke(): 1 KB %.2fx, 50 MB %.2fx\n",
                  p["scheme_1k"].value("median", 0.0) / p["invoke_1k"].value("median", 1.0),
                  p["scheme_50m"].value("median", 0.0) / p["invoke_50m"].value("median", 1.0));
      std::printf("  channel: 20000 messages in %.1f ms (%s)\n", p.value("channel_20k_ms", 0.0),
                  p.value("channel_ok", false) ? "all in order" : "LOST OR REORDERED");
      std::printf("cold start to first painted frame: %.0f ms\n", painted_ms);
      std::printf("resident memory at idle after start: %.1f MB in %d processes\n",
                  static_cast<double>(idle_rss.first) / 1024.0, idle_rss.second);
      auto [kb, n] = tree_rss_kb();
      std::printf("resident memory after the runs: %.1f MB in %d processes\n", static_cast<double>(kb) / 1024.0, n);
      std::fflush(stdout);
      app.exit(0);
    } else {
      return false;
    }
    return true;
  });
  const int rc = app.run(argc, argv);
  return status != 0 ? status : rc;
}
