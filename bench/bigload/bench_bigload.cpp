// Large answers in the real web view: the page imports a Postman collection of a million
// requests (about 176 MB of JSON), saves the workspace that holds it and reads a data file of
// 99,000 rows, each once the way every call goes (one JSON.parse or JSON.stringify on the page's
// thread) and once as the front end calls these commands (in slices, a large save in uploads of
// 4 MB). It prints the longest wait between two frames of each beside the goal of 100 ms. The
// page is built from bench/bigload/page with the front end's command channel. Runs itself under
// xvfb-run and dbus-run-session when there is no display.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include <glib.h>

#include "bench/support/display.hpp"
#include "bench/support/quick.hpp"
#include "shell/allocator.hpp"
#include "shell/app.hpp"

namespace molvek::shell {
const AssetTable& bench_bigload_assets();
}

using namespace molvek::shell;
using nlohmann::ordered_json;

namespace {

constexpr unsigned kPageTimeoutSeconds = 280;
constexpr double kGoalMs = 100;
constexpr int kPerFolder = 1000;

/** The import's answer: `requests` requests in folders of kPerFolder, as the core shapes them. */
std::string import_answer(int requests) {
  std::string out = R"({"collection":{"id":"c1","name":"A million requests","auth":{"type":"none"},"variables":[],"items":[)";
  out.reserve(static_cast<std::size_t>(requests) * 190 + 200);
  for (int f = 0; f * kPerFolder < requests; ++f) {
    if (f > 0) out += ',';
    out += R"({"type":"folder","id":"f)" + std::to_string(f) + R"(","name":"Folder )" + std::to_string(f) + R"(","children":[)";
    for (int i = f * kPerFolder; i < std::min(requests, (f + 1) * kPerFolder); ++i) {
      if (i > f * kPerFolder) out += ',';
      const std::string n = std::to_string(i);
      out += R"({"type":"request","id":"r)" + n + R"(","name":"Request )" + n +
             R"(","method":"GET","url":"http://127.0.0.1:8080/items/)" + n +
             R"(?page=1","headers":[{"key":"Accept","value":"application/json","enabled":true}],"params":[],"body":{"mode":"none"}})";
    }
    out += "]}";
  }
  out += R"(]},"environments":[],"warnings":[],"notes":[]})";
  return out;
}

/** The data file's answer: `rows` rows of eight columns. */
std::string data_answer(int rows) {
  std::string out = R"({"columns":["id","name","email","city","score","active","created","note"],"rows":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) out += ',';
    const std::string n = std::to_string(i);
    out += R"({"id":")" + n + R"(","name":"User )" + n + R"(","email":"user)" + n + R"(@example.org","city":"City )" +
           std::to_string(i % 300) + R"(","score":")" + std::to_string(i * 7 % 1000) + R"(","active":")" +
           (i % 2 ? "true" : "false") + R"(","created":"2026-01-01T00:00:00Z","note":"a note about row )" + n + "\"}";
  }
  return out + "]}";
}

/** The requests of the saved workspace: it reached the host whole. */
std::size_t requests_saved(const ordered_json& payload) {
  std::size_t n = 0;
  for (const auto& c : payload["workspace"]["collections"])
    for (const auto& f : c["items"]) n += f["children"].size();
  return n;
}

/** The gaps over 50 ms of a measured phase, as " length@start" each, or " none". */
std::string gaps_text(const ordered_json& phase) {
  std::string gaps;
  for (const auto& g : phase["gaps"]) gaps += " " + std::to_string(g[1].get<int>()) + "@" + std::to_string(g[0].get<int>());
  return gaps.empty() ? " none" : gaps;
}

bool print_pair(const char* what, const ordered_json& p, double expected) {
  const auto& whole = p["whole"];
  const auto& sliced = p["sliced"];
  std::printf("%s\n", what);
  std::printf("  in one piece   %8.0f ms, longest frame gap %7.1f ms\n", whole.value("ms", 0.0), whole.value("longestGap", 0.0));
  std::printf("  in slices      %8.0f ms, longest frame gap %7.1f ms   goal <= %.0f ms  %s\n", sliced.value("ms", 0.0),
              sliced.value("longestGap", 0.0), kGoalMs, sliced.value("longestGap", 0.0) <= kGoalMs ? "met" : "MISSED");
  std::printf("    its gaps over 50 ms (length@start):%s\n", gaps_text(sliced).c_str());
  std::printf("  the window's main loop waited at most %7.1f ms in one piece, %7.1f ms in slices   goal <= %.0f ms  %s\n",
              whole.value("loopGap", 0.0), sliced.value("loopGap", 0.0), kGoalMs,
              sliced.value("loopGap", 0.0) <= kGoalMs ? "met" : "MISSED");
  const bool whole_ok = whole.value("answer", 0.0) == expected, sliced_ok = sliced.value("answer", 0.0) == expected;
  if (!whole_ok || !sliced_ok) std::printf("  WRONG: expected %.0f, got %.0f and %.0f\n", expected, whole.value("answer", 0.0), sliced.value("answer", 0.0));
  return whole_ok && sliced_ok;
}

/** The moments each step ended and the gaps over 50 ms: which step the long frames belong to. */
void print_trace(const char* what, const ordered_json& trace, const ordered_json& marks) {
  std::printf("%s (%.0f ms, longest gap %.0f ms)\n", what, trace.value("ms", 0.0), trace.value("longestGap", 0.0));
  for (const auto& [name, at] : marks.items()) std::printf("  %6.0f ms  %s\n", at.get<double>(), name.c_str());
  std::printf("  gaps over 50 ms (length@start):%s\n", gaps_text(trace).c_str());
}

constexpr guint kLoopTickMs = 5;

struct LoopWatch {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  double longest = 0;

  void tick() {
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }

  /** The longest wait since the last take, counting the one going on now. */
  double take() {
    tick();
    return std::exchange(longest, 0.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  molvek::shell::fix_allocator_settings();  // as the program does, before any thread starts
  if (!molvek::bench::run_with_display(argv, "bench_bigload")) return 1;
  const int requests = molvek::bench::sized(1000000, 20000);
  const int rows = molvek::bench::sized(99000, 5000);
  const std::string imported = import_answer(requests);
  const std::string table = data_answer(rows);
  const std::string id = "dev.molvek.BigloadBench.p" + std::to_string(getpid());
  Application app({.id = id, .scheme = "molvek", .assets = &bench_bigload_assets(),
                   .windows = {{.label = "main", .title = "Large answer bench", .width = 1280, .height = 820}}});
  int status = 0;
  g_timeout_add_seconds(kPageTimeoutSeconds, +[](gpointer data) -> gboolean {
    std::cout << "bench_bigload: the page did not report within " << kPageTimeoutSeconds << " s\n";
    static_cast<Application*>(data)->exit(1);
    return G_SOURCE_REMOVE;
  }, &app);
  // The window's main loop: the longest wait between two ticks since the page last asked. While
  // it waits the window neither repaints nor passes input to the page.
  LoopWatch loop;
  g_timeout_add(kLoopTickMs, +[](gpointer data) -> gboolean { return static_cast<LoopWatch*>(data)->tick(), G_SOURCE_CONTINUE; },
                &loop);
  app.on_command([&](Invocation& call) {
    if (call.command == "loop_gap") return call.reply.ok(loop.take()), true;
    // Answered from a thread of their own, as the real commands answer from the core's pool:
    // the copy of a 228 MB text is no wait of the window's.
    if (call.command == "import_file" || call.command == "read_data_file") {
      const std::string& answer = call.command == "import_file" ? imported : table;
      std::thread([reply = call.reply, &answer] { reply.ok_raw(answer); }).detach();
      return true;
    }
    if (call.command == "save_workspace") return call.reply.ok(ordered_json{{"requests", requests_saved(call.payload)}}), true;
    if (call.command != "report") return false;
    const ordered_json& p = call.payload;
    call.reply.ok(nullptr);
    if (p.contains("error")) {
      std::cout << "bench_bigload: the page failed: " << p["error"].get<std::string>() << "\n";
      status = 1;
      app.exit(1);
      return true;
    }
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
      std::printf("machine load average %.1f on %ld cores (the figures scale with it)\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
    bool right = print_pair(("import_file: " + std::to_string(requests) + " requests, " +
                             std::to_string(imported.size() / 1000000) + " MB answer").c_str(), p["imports"], requests);
    right = print_pair("save_workspace of that workspace", p["saves"], requests) && right;
    right = print_pair(("read_data_file: " + std::to_string(rows) + " rows, " + std::to_string(table.size() / 1000000) +
                        " MB answer").c_str(), p["data"], rows) && right;
    const ordered_json& f = p["profile"];
    std::printf("where the one-piece way waits (each a single task on the page's thread)\n");
    std::printf("  the answer's %d parts arrive           %8.0f ms (many short tasks)\n", f.value("parts", 0), f.value("fetched", 0.0));
    std::printf("  JSON.parse of them joined             %8.0f ms\n", f.value("parse", 0.0));
    std::printf("  JSON.stringify of the workspace       %8.0f ms\n", f.value("stringify", 0.0));
    std::printf("  its UTF-8 encoding (%4.0f MB)          %8.0f ms\n", f.value("bytes", 0.0) / 1e6, f.value("encode", 0.0));
    print_trace("the sliced import, step by step", f["importTrace"], f["importMarks"]);
    print_trace("the sliced save, step by step", f["saveTrace"], f["saveMarks"]);
    std::fflush(stdout);
    if (!right) status = 1;
    app.exit(status);
    return true;
  });
  const int rc = app.run(argc, argv);
  return status != 0 ? status : rc;
}
