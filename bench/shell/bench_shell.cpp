// Command channel through the real web view: round trips of 1 KB and 50 MB answers through
// invoke() (script messages; large answers through the web extension, or in parts without it),
// against one scheme request and a bare script message with reply; a 50 MB response record
// from the core's ready JSON text to the parsed value in the page (and with the text built in
// the call); channel throughput, cold start to the first painted frame, and the memory (PSS
// and RSS) of every process of the program at idle and after five 50 MB answers. Run it with
// MOLVEK_BULK_ANSWERS=0 for the figures without the web extension. Runs itself under xvfb-run
// and dbus-run-session when there is no display.
#include <unistd.h>

#include <algorithm>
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

#include "bench/support/pss.hpp"
#include "shell/app.hpp"
#include "shell/detail.hpp"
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

// This process and all its descendants (the web and network processes).
std::set<int> process_tree() {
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
  return tree;
}

// Memory of the process tree in kB: resident (RSS) and proportional (PSS, shared pages split
// between the processes that map them, so the figure adds up across processes), in all and
// for each process by its role: this program, WebKit's web process and its network process.
struct Memory {
  long rssKb = 0;
  long pssKb = 0;
  int processes = 0;
  std::map<std::string, long> pssKbByRole;
  double pss_mb() const { return static_cast<double>(pssKb) / 1024.0; }
  double rss_mb() const { return static_cast<double>(rssKb) / 1024.0; }
  double role_mb(const std::string& role) const {
    auto it = pssKbByRole.find(role);
    return it == pssKbByRole.end() ? 0.0 : static_cast<double>(it->second) / 1024.0;
  }
};

std::string role_of(int pid) {
  if (pid == getpid()) return "program";
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  if (name.starts_with("WebKitWebProces")) return "web";
  if (name.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

Memory tree_memory() {
  Memory m;
  for (int pid : process_tree()) {
    const auto r = molvek::bench::read_rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!r.read) continue;
    m.rssKb += r.rssKib;
    m.pssKb += r.pssKib;
    m.pssKbByRole[role_of(pid)] += r.pssKib;
    ++m.processes;
  }
  return m;
}

// The figures beside the goal: each process's share, and how busy the machine was (other
// builds and tests share its cores and, through shared libraries, its pages).
std::string by_role(const Memory& m) {
  char text[160];
  std::snprintf(text, sizeof text, "program %.1f + web %.1f + network %.1f MB", m.role_mb("program"), m.role_mb("web"),
                m.role_mb("network"));
  return text;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int thread_count() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// A response record as the send commands answer it: compact JSON text around a body of SIZE bytes.
std::string response_text(std::size_t size) {
  std::string out = R"({"status":200,"statusText":"OK","headers":[["content-type","text/plain"]],"body":")";
  out.reserve(out.size() + size + 256);  // one allocation, as the send commands' text writer makes
  out.append(size, 'x');
  out += R"(","bodyIsBase64":false,"sizeBytes":)" + std::to_string(size) +
         R"(,"timeMs":12,"finalUrl":"http://127.0.0.1/","traceId":null,"sentAtMs":0,"network":null})";
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  const auto size = static_cast<std::size_t>(jsc_value_to_int32(value));
  const std::string blob(size, 'x');
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), blob.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Whether large answers can take the web extension in this run.
std::string large_answer_path() {
  const char* off = std::getenv("MOLVEK_BULK_ANSWERS");
  if (off != nullptr && std::string_view(off) == "0") return "in parts (web extension off)";
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return !ec && detail::web_extension_dir(exe) ? "through the web extension" : "in parts (no web extension beside the program)";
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
  Memory idle_start;  // two seconds after the first frame
  Memory idle;        // the reloaded page, before the large answers
  Memory after;       // after five 50 MB response records, once settled (10 s at most)
  double settle_ms = 0;
  int idle_threads = 0;
  std::string idle_load;
  int status = 0;
  std::vector<std::string> ready;  // response texts built before the page starts its clock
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
        Memory* out;
        int* threads;
        std::string* load;
      };
      g_timeout_add_seconds(2, +[](gpointer data) -> gboolean {
        std::unique_ptr<Idle> idle(static_cast<Idle*>(data));
        *idle->out = tree_memory();
        *idle->threads = thread_count();
        *idle->load = load_average();
        idle->reply.ok(nullptr);
        return G_SOURCE_REMOVE;
      }, new Idle{call.reply, &idle_start, &idle_threads, &idle_load});
    } else if (call.command == "idle") {
      idle = tree_memory();
      call.reply.ok(nullptr);
    } else if (call.command == "prepare") {
      // The figure starts at the core's answer: the texts are ready before the page's clock runs.
      for (int i = 0; i < p.value("count", 0); ++i) ready.push_back(response_text(p.value("size", std::size_t{0})));
      call.reply.ok(nullptr);
    } else if (call.command == "response") {
      if (!ready.empty() && !p.value("build", false)) {
        call.reply.ok_raw(std::move(ready.back()));
        ready.pop_back();
      } else {
        call.reply.ok_raw(response_text(p.value("size", std::size_t{0})));
      }
    } else if (call.command == "settle") {
      // Polls until the tree is back within 1.3x of idle, or 10 s have passed.
      struct Settle {
        Reply reply;
        Memory* out;
        const Memory* idle;
        double* ms;
        Clock::time_point start = Clock::now();
      };
      g_timeout_add(250, +[](gpointer data) -> gboolean {
        auto* st = static_cast<Settle*>(data);
        *st->out = tree_memory();
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - st->start).count();
        if (st->out->pssKb > st->idle->pssKb * 13 / 10 && waited < 10000) return G_SOURCE_CONTINUE;
        *st->ms = waited;
        st->reply.ok(nullptr);
        delete st;
        return G_SOURCE_REMOVE;
      }, new Settle{call.reply, &after, &idle, &settle_ms});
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
      std::printf("command round trip through the real web view (machine load %s; answers over 1 MiB %s)\n",
                  load_average().c_str(), large_answer_path().c_str());
      std::printf(" JSON answers, parsed in the page:\n");
      print_row("invoke(), 1 KB", p["invoke_1k"], "   goal < 1 ms");
      print_row("invoke(), 50 MB", p["invoke_50m"], "   goal < 1000 ms");
      print_row("response record 50 MB, ready text", p["response_50m"], "   goal < 300 ms");
      print_row("response record 50 MB, built in call", p["response_built_50m"], "");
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
      std::printf("memory at idle after start: %.1f MB PSS (goal < 180 MB; %s), %.1f MB RSS, %d processes, %d threads in the program\n",
                  idle_start.pss_mb(), by_role(idle_start).c_str(), idle_start.rss_mb(), idle_start.processes, idle_threads);
      std::printf("memory of the reloaded page at idle: %.1f MB PSS (%s), %.1f MB RSS\n", idle.pss_mb(), by_role(idle).c_str(),
                  idle.rss_mb());
      std::printf("memory after five 50 MB response records: %.1f MB PSS (%.2fx idle, goal <= 1.3x within 10 s; settled in %.1f s; %s), %.1f MB RSS\n",
                  after.pss_mb(), after.pss_mb() / std::max(idle.pss_mb(), 1.0), settle_ms / 1000.0, by_role(after).c_str(),
                  after.rss_mb());
      std::printf("load average at idle: %s; at the end: %s\n", idle_load.c_str(), load_average().c_str());
      const Memory end = tree_memory();
      std::printf("memory after all runs: %.1f MB PSS, %.1f MB RSS in %d processes\n", end.pss_mb(), end.rss_mb(), end.processes);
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
