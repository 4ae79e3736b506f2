#include "app/crash/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

#include "app/crash/crash_dir.hpp"
#include "app/crash/report.hpp"
#include "core/util/files.hpp"
#include "core/util/task_hooks.hpp"

#ifndef MOLVEK_SOURCE_ROOT
#define MOLVEK_SOURCE_ROOT ""
#endif

namespace molvek_lib::crash {

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr std::size_t kMaxDumpBytes = 256 * 1024;
constexpr std::string_view kDumpPrefix = "signal-";
constexpr std::string_view kDumpSuffix = ".dump";

// Set once by install_panic_hook, before any handler can run, and only read afterwards.
std::string* g_version = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};
char g_dump_dir[4096] = {};  // the crash directory, for the signal handler that may not allocate
char g_main_name[16] = {};   // the name unnamed threads inherit from the main thread
std::atomic<bool> g_in_signal{false};
// Set by the terminate hook once its report is written: the abort that follows is the same crash.
std::atomic<bool> g_terminating{false};

std::string_view relative_source(std::string_view file) {
  std::string_view root = MOLVEK_SOURCE_ROOT;
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  // Ninja names sources relative to the build folder.
  while (file.starts_with("../")) file.remove_prefix(3);
  // A tree built through another path to the same folder (a link, a bind mount) keeps the
  // machine's path: cut it at the project's own top-level folder.
  if (file.starts_with('/')) {
    std::size_t cut = std::string_view::npos;
    for (std::string_view top : {"/app/", "/core/", "/shell/", "/tests/"}) {
      auto at = file.rfind(top);
      if (at != std::string_view::npos && (cut == std::string_view::npos || at > cut)) cut = at;
    }
    if (cut != std::string_view::npos) file.remove_prefix(cut + 1);
  }
  return file;
}

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// The thread's own name: "main" for the main thread; empty for a thread that never set one.
// Async-signal-safe (prctl is a plain system call), so the signal handler shares it.
std::size_t thread_name(char (&out)[17]) {
  if (is_main_thread()) {
    std::memcpy(out, "main", 5);
    return 4;
  }
  std::memset(out, 0, sizeof out);
  if (::prctl(PR_GET_NAME, out) != 0) return 0;
  if (std::strncmp(out, g_main_name, 16) == 0) out[0] = '\0';
  return std::strlen(out);
}

// One frame of backtrace_symbols: "module(symbol+0x1f) [0xaddr]" becomes "  N: function";
// a frame without a symbol becomes "  N: <unknown>", which the stack text leaves out.
std::string render_frame(std::size_t n, std::string_view line) {
  std::string name;
  auto open = line.find('(');
  auto close = line.find(')', open == std::string_view::npos ? 0 : open);
  if (open != std::string_view::npos && close != std::string_view::npos) {
    std::string_view inside = line.substr(open + 1, close - open - 1);
    auto plus = inside.rfind('+');
    std::string symbol(inside.substr(0, plus));
    if (!symbol.empty()) {
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                            &std::free);
      name = status == 0 && demangled ? demangled.get() : symbol;
    }
  }
  if (name.empty()) name = "<unknown>";
  return "  " + std::to_string(n) + ": " + name;
}

// Appends each line that names a symbol, each ended by a line feed.
void append_frames(std::string& out, const std::string& frames) {
  std::istringstream lines(frames);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("<unknown>") != std::string::npos) continue;
    out += line;
    out += '\n';
  }
}

std::string version() { return g_version ? *g_version : std::string(); }

void store(const PanicInfo& info, std::string stack_lines, std::optional<std::uint64_t> time) noexcept {
  try {
    auto dir = crash_dir();
    if (!dir) return;
    ReportInput input;
    input.app = version();
    input.kind = "panic";
    input.fatal = true;
    input.message = info.payload.value_or("panic");
    input.stack = "at " + std::string(relative_source(info.file)) + ":" + std::to_string(info.line) + ":" +
                  std::to_string(info.column) + "\n";
    input.stack += stack_lines;
    Report report = build_report(dir, input);
    if (time) report.time = *time;
    (void)write_report(*dir, report);
  } catch (...) {
    // Out of memory while dying: the previous hook still runs.
  }
}

PanicInfo current_exception_info(const std::source_location& where) {
  PanicInfo info;
  info.file = where.file_name();
  info.line = where.line();
  info.column = where.column();
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      info.payload = x.what();
    } catch (const std::string& s) {
      info.payload = s;
    } catch (const char* s) {
      info.payload = s ? std::string(s) : std::string();
    } catch (...) {
    }
  }
  return info;
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    auto info = current_exception_info(std::source_location::current());
    if (!std::current_exception()) info.payload = "terminate called without an active exception";
    panic_hook(info);
  }
  g_terminating.store(true);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// ---- the signal side: async-signal-safe calls only, no allocation, no locks ----

std::size_t put(char* out, std::size_t at, std::size_t cap, std::string_view s) {
  for (char c : s) {
    if (at + 1 < cap) out[at++] = c;
  }
  out[at < cap ? at : cap - 1] = '\0';
  return at;
}

std::size_t put_number(char* out, std::size_t at, std::size_t cap, std::uint64_t v) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0 && at + 1 < cap) out[at++] = digits[--n];
  out[at < cap ? at : cap - 1] = '\0';
  return at;
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

__attribute__((noinline)) void write_dump(int sig) {
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::uint64_t ms = ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
  char path[sizeof g_dump_dir + 64];
  std::size_t n = put(path, 0, sizeof path, g_dump_dir);
  n = put(path, n, sizeof path, "/");
  n = put(path, n, sizeof path, kDumpPrefix);
  n = put_number(path, n, sizeof path, static_cast<std::uint64_t>(::getpid()));
  n = put(path, n, sizeof path, "-");
  n = put_number(path, n, sizeof path, ms);
  put(path, n, sizeof path, kDumpSuffix);
  ::mkdir(g_dump_dir, 0700);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  char head[128];
  std::size_t h = put(head, 0, sizeof head, "signal ");
  h = put_number(head, h, sizeof head, static_cast<std::uint64_t>(sig));
  h = put(head, h, sizeof head, "\ntime ");
  h = put_number(head, h, sizeof head, ms);
  h = put(head, h, sizeof head, "\nthread ");
  char name[17];
  thread_name(name);
  h = put(head, h, sizeof head, name);
  h = put(head, h, sizeof head, "\nframes\n");
  write_all(fd, head, h);
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  // The first two frames are this function and the handler.
  if (count > 2) ::backtrace_symbols_fd(frames + 2, count - 2, fd);
  ::fsync(fd);
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  bool first = !g_in_signal.exchange(true);
  bool same_crash = sig == SIGABRT && g_terminating.load();
  if (first && !same_crash && g_dump_dir[0] != '\0') write_dump(sig);
  std::size_t i = 0;
  while (i < kFatalSignals.size() && kFatalSignals[i] != sig) ++i;
  if (i < kFatalSignals.size()) {
    const struct sigaction& previous = g_previous_actions[i];
    ::sigaction(sig, &previous, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(sig);
    }
  }
  // Whatever the previous handler did, the process ends with this signal: pending until this
  // handler returns, then the default action. (A previous handler that returned would
  // otherwise meet the same fault again, for ever.)
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

}  // namespace

void install_alt_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  void* mem = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackBytes;
  // Leaked with the thread: it may be the stack a dying thread's handler runs on.
  ::sigaltstack(&ss, nullptr);
}

namespace {

void report_task(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (...) {
    report_current_exception();
  }
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV: invalid memory reference";
    case SIGBUS: return "SIGBUS: bus error";
    case SIGFPE: return "SIGFPE: arithmetic fault";
    case SIGILL: return "SIGILL: illegal instruction";
    case SIGABRT: return "SIGABRT: aborted";
    default: return "signal " + std::to_string(sig);
  }
}

// One dump made by write_dump; none when it is not one.
std::optional<Report> adopt(const fs::path& dir, const std::string& text, std::string_view version) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || !line.starts_with("signal ")) return std::nullopt;
  int sig = std::atoi(line.c_str() + 7);
  if (!std::getline(lines, line) || !line.starts_with("time ")) return std::nullopt;
  std::uint64_t time = std::strtoull(line.c_str() + 5, nullptr, 10);
  if (!std::getline(lines, line) || !line.starts_with("thread")) return std::nullopt;
  std::string thread = line.size() > 7 ? line.substr(7) : std::string();
  if (!std::getline(lines, line) || line != "frames") return std::nullopt;
  std::string frames;
  std::string top;
  std::size_t n = 0;
  while (std::getline(lines, line)) {
    std::string frame = render_frame(n++, line);
    if (top.empty() && frame.find("<unknown>") == std::string::npos) top = frame.substr(frame.find(": ") + 2);
    frames += frame;
    frames += '\n';
  }
  ReportInput input;
  input.app = std::string(version);
  input.kind = "panic";
  input.fatal = true;
  input.message = "fatal signal " + signal_name(sig);
  input.stack = "at " + (top.empty() ? std::string("signal handler") : top) + "\n";
  if (!thread.empty()) input.stack += "thread " + thread + "\n";
  append_frames(input.stack, frames);
  Report report = build_report(dir, input);
  report.time = time;
  return report;
}

}  // namespace

std::string capture_stack(int skip) {
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string rendered;
  for (int i = skip + 1; symbols && i < count; ++i) {
    rendered += render_frame(static_cast<std::size_t>(i - skip - 1), symbols.get()[i]);
    rendered += '\n';
  }
  std::string out;
  append_frames(out, rendered);
  return out;
}

void panic_hook(const PanicInfo& info) {
  try {
    std::string lines;
    char name[17];
    if (thread_name(name) > 0) lines += "thread " + std::string(name) + "\n";
    lines += capture_stack(1);
    store(info, std::move(lines), std::nullopt);
  } catch (...) {
  }
}

void report_current_exception(std::source_location where) { panic_hook(current_exception_info(where)); }

void install_panic_hook(std::string version_text) {
  static std::once_flag once;
  std::call_once(once, [&] {
    g_version = new std::string(std::move(version_text));
    if (is_main_thread()) ::prctl(PR_GET_NAME, g_main_name);
    if (auto dir = crash_dir()) {
      // A fresh profile has no configuration folder yet, and the signal handler can only make
      // the last level: without this a first run's native crash would leave no dump.
      std::error_code ec;
      fs::create_directories(*dir, ec);
      std::string d = dir->string();
      if (d.size() < sizeof g_dump_dir) std::memcpy(g_dump_dir, d.c_str(), d.size() + 1);
    }
    // backtrace loads its unwinder on first use, which allocates: do that now, not in a handler.
    void* warm[1];
    (void)::backtrace(warm, 1);
    g_previous_terminate = std::set_terminate(on_terminate);
    install_alt_stack();
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      struct sigaction action{};
      action.sa_sigaction = on_fatal_signal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
    }
  });
}

void install_task_hooks() { molvek::util::install_task_hooks({&report_task, &install_alt_stack}); }

void adopt_signal_dumps(const fs::path& dir, std::string_view version_text) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(kDumpPrefix) && name.ends_with(kDumpSuffix)) names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    int fd = ::open((dir / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (auto text = molvek::util::read_regular(fd, kMaxDumpBytes)) {
        try {
          if (auto made = adopt(dir, *text, version_text)) (void)write_report(dir, *made);
        } catch (const std::exception&) {
          // No random source for the report's ids: the dump goes unreported, as below.
        }
      }
    }
    // A dump that cannot be read or made into a report is dropped too: it must not wait unscrubbed.
    ::unlink((dir / name).c_str());
  }
}

}  // namespace molvek_lib::crash
