// Command channel through the real web view: round trips of 1 KB and 50 MB answers through
// invoke() (script messages; large answers through the web extension, or in parts without it),
// against one scheme request and a bare script message with reply; a 50 MB response record
// from the core's ready JSON text to the parsed value in the page (and with the text built in
// the call); channel throughput, cold start to the first painted frame, and the memory (PSS
// and RSS) of every process of the program at idle and after five 50 MB answers. Run it with
// MOLVEK_BULK_ANSWERS=0 for the figures without the web extension. Beside these, the real
// program with its whole front end, each start on a fresh profile: its cold start to the first
// frame on the screen (five starts) and the memory of all its processes 15 s after start; each
// of its starts is followed by one of this bench's one-file page, started and timed the same way
// (its own process on a fresh profile, to its first frame on the screen), the reference of the
// cold-start ratio. With MOLVEK_TRACE_START=1 each start's steps are printed against the moment
// it was started. Runs itself under xvfb-run and dbus-run-session when there is no display.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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
#include <vector>

#include <webkit2/webkit2.h>

#include "bench/support/pss.hpp"
#include "bench/support/display.hpp"
#include "bench/support/quick.hpp"
#include "shell/app.hpp"
#include "shell/detail.hpp"
#include "shell/origin.hpp"
#include "shell/start_trace.hpp"

// Last: Xlib's macros (Status, Bool, None) would otherwise rewrite the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace molvek::shell {
const AssetTable& bench_assets();
}

using namespace molvek::shell;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// When this bench's own window starts: the process's start, or the end of the real program's
// runs, which come first.
Clock::time_point page_start = Clock::now();

double ms_since_start() { return std::chrono::duration<double, std::milli>(Clock::now() - page_start).count(); }

// A process and all its descendants (the web and network processes); this one by default.
std::set<int> process_tree(int root = getpid()) {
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
  std::set<int> tree = {root};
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

std::string role_of(int pid, int root) {
  if (pid == root) return "program";
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  if (name.starts_with("WebKitWebProces")) return "web";
  if (name.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

Memory tree_memory(int root = getpid()) {
  Memory m;
  for (int pid : process_tree(root)) {
    const auto r = molvek::bench::read_rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!r.read) continue;
    m.rssKb += r.rssKib;
    m.pssKb += r.pssKib;
    m.pssKbByRole[role_of(pid, root)] += r.pssKib;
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

// One step of a traced start, in ms after the moment it was started.
struct Step {
  double ms = 0;
  std::string name;
};

// The real program, started as a person starts it: its own process on this display, a fresh
// profile (data, configuration, cache and home in a new temporary folder) on every start.
struct RealProgram {
  std::vector<double> coldStartMs;  // to the first frame the page drew on the screen, each start
  // This bench's one-file page started the same way, each start right after one of the
  // program's: its own process on a fresh profile, timed to its first frame on the screen.
  std::vector<double> pageColdStartMs;
  std::vector<std::vector<Step>> traces;      // each start's steps, when traced
  std::vector<std::vector<Step>> pageTraces;
  Memory idle;                      // all its processes, 15 s after the first start
  std::string idleLoad;
  std::string failure;  // why a figure is missing; empty when all were taken
};

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Whether the screen shows a drawn page: before the page's first frame the window is one plain
// colour over the server's two-colour background, while any drawn page (text, borders,
// controls) brings many more colours.
bool page_drawn(Display* display, ::Window root, int width, int height) {
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < height && colours.size() < 8; y += 4) {
    for (int x = 0; x < width && colours.size() < 8; x += 4) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return colours.size() >= 8;
}

// Waits until the server reports a change on the screen (50 ms at most) and takes the report;
// returns when it came.
Clock::time_point await_damage(Display* display, Damage damage) {
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  poll(&fd, 1, 50);
  const auto seen = Clock::now();
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
  XDamageSubtract(display, damage, None, None);
  return seen;
}

// Where a traced start (MOLVEK_TRACE_START=1) writes its messages, in the profile's folder.
std::filesystem::path trace_file(const std::filesystem::path& home) { return home / "stderr.txt"; }

constexpr std::string_view kFrameSeen = "frame seen on the screen";

// The start's own timestamps against the moment it was started, with the frame seen on the
// screen in its place among them.
std::vector<Step> read_trace(const std::filesystem::path& file, Clock::time_point start, double painted) {
  const double origin = std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
  std::vector<Step> steps;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("molvek-start ")) continue;
    std::istringstream fields(line.substr(13));
    Step step;
    fields >> step.ms;
    std::getline(fields >> std::ws, step.name);
    step.ms -= origin;
    steps.push_back(std::move(step));
  }
  const auto at = std::find_if(steps.begin(), steps.end(), [&](const Step& st) { return st.ms > painted; });
  steps.insert(at, Step{painted, std::string(kFrameSeen)});
  return steps;
}

// Each step's share of the start: "+ 412.3 ms  web view created".
void print_trace(const std::vector<Step>& steps) {
  for (const auto& st : steps) std::printf("    + %7.1f ms  %s\n", st.ms, st.name.c_str());
}

// Starts the program on the fresh profile in HOME, its messages silenced (kept in the trace
// file when traced); returns its pid, or -1.
int start_program(const std::string& binary, const std::filesystem::path& home, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("HOME=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("XDG_CONFIG_HOME=") &&
        !v.starts_with("XDG_CACHE_HOME=") && !v.starts_with("MOLVEK_BENCH_CHILD="))
      env.emplace_back(v);
  }
  for (const char* dir : {"data", "config", "cache"}) std::filesystem::create_directories(home / dir);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int sink = start_traced() ? open(trace_file(home).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                    : open("/dev/null", O_WRONLY);
    if (sink >= 0) dup2(sink, STDERR_FILENO);
    execle(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  return pid;
}

// Ends the program and every process it started, and waits for the program.
void stop_program(int pid) {
  const std::set<int> tree = process_tree(pid);
  for (int p : tree) kill(p, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // WebKit's processes leave once their program has gone; whatever is still there is told again.
  for (int p : tree) {
    if (p != pid) kill(p, SIGKILL);
  }
}

// One start: the time to the first drawn frame, waiting on the server's damage reports (and at
// most 50 ms between looks); then, when asked, the memory of all its processes at 15 s.
std::string one_start(Display* display, const std::string& binary, const std::vector<std::string>& extra_env, double* painted,
                      Memory* idle, std::string* load, std::vector<std::vector<Step>>* traces) {
  const ::Window root = DefaultRootWindow(display);
  const int width = std::min(DisplayWidth(display, DefaultScreen(display)), 1280);
  const int height = std::min(DisplayHeight(display, DefaultScreen(display)), 820);
  const Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  XSync(display, False);
  char pattern[] = "/tmp/molvek-bench-shell-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return "no temporary folder for the profile";
  const std::filesystem::path home(made);
  // The last start's window may still be on the screen while the server takes it down.
  for (const auto until = Clock::now() + std::chrono::seconds(5); page_drawn(display, root, width, height) && Clock::now() < until;) {
    await_damage(display, damage);
  }
  const auto start = Clock::now();
  const int pid = start_program(binary, home, extra_env);
  std::string failure;
  bool reaped = false;  // its pid may be another process's by now
  if (pid < 0) failure = "could not start " + binary;
  while (failure.empty()) {
    const auto seen = await_damage(display, damage);
    if (page_drawn(display, root, width, height)) {
      *painted = ms_between(start, seen);
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      reaped = true;
      failure = "the program ended before it drew a frame";
    } else if (ms_between(start, Clock::now()) > 30000) {
      failure = "no frame drawn within 30 s";
    }
  }
  XDamageDestroy(display, damage);
  XSync(display, False);
  if (failure.empty() && idle != nullptr) {
    std::this_thread::sleep_until(start + std::chrono::seconds(15));  // the figure is taken at 15 s
    *idle = tree_memory(pid);
    *load = load_average();
  }
  if (pid > 0 && !reaped) stop_program(pid);
  if (failure.empty() && start_traced()) {
    std::printf("  traced start of %s%s:\n", binary.c_str(), extra_env.empty() ? "" : (" " + extra_env.front()).c_str());
    traces->push_back(read_trace(trace_file(home), start, *painted));
    print_trace(traces->back());
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return failure;
}

RealProgram measure_real_program(const std::string& binary) {
  RealProgram r;
  Display* display = XOpenDisplay(nullptr);
  int event_base = 0;
  int error_base = 0;
  if (display == nullptr) {
    r.failure = "no display";
    return r;
  }
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    r.failure = "the X server has no damage extension";
  }
  // The quick mode starts it once and skips the memory figure, which waits 15 s.
  const bool quick = molvek::bench::quick();
  // Each start of the program is followed by one of the one-file page, so both see the same
  // load on a shared machine.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (int i = 0; i < (quick ? 1 : 5) && r.failure.empty(); ++i) {
    double painted = 0;
    r.failure = one_start(display, binary, {}, &painted, i == 0 && !quick ? &r.idle : nullptr, &r.idleLoad, &r.traces);
    if (!r.failure.empty()) break;
    r.coldStartMs.push_back(painted);
    r.failure = one_start(display, self, {"MOLVEK_BENCH_PAGE_ONLY=1"}, &painted, nullptr, nullptr, &r.pageTraces);
    if (r.failure.empty()) r.pageColdStartMs.push_back(painted);
    else r.failure = "the one-file page: " + r.failure;
  }
  XCloseDisplay(display);
  return r;
}

double median_of(std::vector<double> xs) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// The median time of the first step whose name starts with `prefix`, over the starts that have it.
std::string step_median(const std::vector<std::vector<Step>>& traces, std::string_view prefix) {
  std::vector<double> at;
  for (const auto& steps : traces) {
    const auto it = std::find_if(steps.begin(), steps.end(), [&](const Step& st) { return st.name.starts_with(prefix); });
    if (it != steps.end()) at.push_back(it->ms);
  }
  if (at.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", median_of(at));
  return text;
}

// The milestones of the traced starts side by side: where the program's start spends the time
// that the one-file page's does not.
void print_step_medians(const RealProgram& r) {
  static constexpr std::pair<const char*, std::string_view> kMilestones[] = {
      {"main (after process start and linking)", "main"},
      {"shell run", "shell run"},
      {"toolkit started", "toolkit started"},
      {"page load asked", "page load asked"},
      {"window shown", "window shown"},
      {"web process launching", "web process launching"},
      {"web process up: page load started", "page load event 0"},
      {"the page's first command", "page command "},
      {"frame seen on the screen", kFrameSeen},
  };
  std::printf("  traced steps, median ms after start:   program   one-file page\n");
  for (const auto& [label, prefix] : kMilestones) {
    std::printf("    %-38s %7s %15s\n", label, step_median(r.traces, prefix).c_str(), step_median(r.pageTraces, prefix).c_str());
  }
}

std::string runs_text(const std::vector<double>& xs) {
  std::string runs;
  for (double ms : xs) runs += (runs.empty() ? "" : ", ") + std::to_string(static_cast<int>(ms + 0.5));
  return runs;
}

// The one-file page alone, as the reference start of the cold-start row: it draws its first
// frame and waits there until it is ended.
int page_only(int argc, char** argv) {
  const std::string id = "dev.molvek.ShellBench.start" + std::to_string(getpid());
  Application app({.id = id, .scheme = "molvek", .assets = &bench_assets(),
                   .windows = {{.label = "main", .title = "Shell bench", .width = 1280, .height = 820}}});
  std::vector<Reply> held;  // the page's "painted" stays unanswered: it goes no further
  app.on_command([&](Invocation& call) {
    if (call.command != "painted") return false;
    held.push_back(call.reply);
    return true;
  });
  return app.run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* only = std::getenv("MOLVEK_BENCH_PAGE_ONLY"); only != nullptr && std::string_view(only) == "1") {
    return page_only(argc, argv);
  }
  if (!molvek::bench::run_with_display(argv, "bench_shell", "")) return 1;
  // The real program first, while no window of this bench is on the screen.
  const std::string binary = MOLVEK_BENCH_PROGRAM;
  RealProgram real;
  if (binary.empty() || access(binary.c_str(), X_OK) != 0) real.failure = "the program is not built";
  else real = measure_real_program(binary);
  page_start = Clock::now();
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
    if (call.command == "sizes") {
      // The page asks for its sizes first: small ones in the quick mode.
      call.reply.ok(ordered_json{{"quick", molvek::bench::quick()}});
    } else if (call.command == "blob") {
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
      std::printf("the real program with its whole front end (%s):\n", binary.c_str());
      if (!real.coldStartMs.empty()) {
        std::printf("  cold start to first painted frame: median %.0f ms of %zu starts (%s ms; goal < 500 ms; this bench's page: %.0f ms)\n",
                    median_of(real.coldStartMs), real.coldStartMs.size(), runs_text(real.coldStartMs).c_str(), painted_ms);
      }
      if (!real.pageColdStartMs.empty()) {
        const double page = median_of(real.pageColdStartMs);
        std::printf("  the one-file page started the same way: median %.0f ms of %zu starts (%s ms); the program %.2fx the one-file page (goal at most 1.3x)\n",
                    page, real.pageColdStartMs.size(), runs_text(real.pageColdStartMs).c_str(),
                    median_of(real.coldStartMs) / std::max(page, 1.0));
      }
      if (!real.traces.empty()) print_step_medians(real);
      if (real.idle.processes > 0) {
        std::printf("  memory at idle 15 s after start: %.1f MB PSS (goal < 180 MB; %s; this bench's page: %.1f MB), %.1f MB RSS, %d processes; load average %s\n",
                    real.idle.pss_mb(), by_role(real.idle).c_str(), idle_start.pss_mb(), real.idle.rss_mb(), real.idle.processes,
                    real.idleLoad.c_str());
      }
      if (!real.failure.empty()) std::printf("  not measured: %s\n", real.failure.c_str());
      // A program that is built but did not start and paint fails the bench.
      if (!real.failure.empty() && !binary.empty()) status = 1;
      const Memory end = tree_memory();
      std::printf("memory after all runs: %.1f MB PSS, %.1f MB RSS in %d processes\n", end.pss_mb(), end.rss_mb(), end.processes);
      std::fflush(stdout);
      app.exit(status);
    } else {
      return false;
    }
    return true;
  });
  const int rc = app.run(argc, argv);
  return status != 0 ? status : rc;
}
