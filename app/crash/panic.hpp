#pragma once
// The panic hook: turns a failure of the native side into one crash report.
//
//   exception caught at a boundary ─┐   (a command body, a task's completion)
//   std::terminate ──────────────────┼─▶ panic_hook ─▶ build_report (scrubbed) ─▶ write_report
//                                    │                 then the previous terminate handler
//   SIGSEGV/SIGBUS/SIGFPE/SIGILL/SIGABRT (alternate stack)
//        └─▶ a raw dump "signal-{pid}-{ms}.dump" written with async-signal-safe calls only,
//            then the previous handler; the next start turns the dump into a scrubbed report
//            (adopt_signal_dumps) and deletes it.
//
// A signal handler may not allocate or lock, and the scrubber does both, so nothing is scrubbed
// in the handler: the dump stays in the user's own crash folder (0600), is never listed or sent
// as it is, and is gone once the next start has made its report.

#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace molvek_lib::crash {

/// One panic: its payload text (none for a payload that is not text) and where it happened.
struct PanicInfo {
  std::optional<std::string> payload;
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

/// Installs the hooks once per process (later calls do nothing): std::set_terminate, holding the
/// handler installed before, and the fatal signals on an alternate stack, holding their previous
/// actions. `version` is the program's version text of every report. Main thread, at start,
/// after the crash directory is set.
void install_panic_hook(std::string version);

/// Records one panic when the crash directory is set: message, "at" line, thread line, the call
/// stack of the calling thread. Any thread; never throws. Does not call a previous hook.
void panic_hook(const PanicInfo& info);

/// The panic of the exception being handled (call only inside a catch handler), located at the
/// catch site: for a command body or a task whose exception would otherwise only become an answer.
void report_current_exception(std::source_location where = std::source_location::current());

/// A completion handler for a task (co_spawn) that records the exception it ended with.
inline constexpr auto report_task_failure = [](std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (...) {
    report_current_exception();
  }
};

/// Installs the core's task hooks (core/util/task_hooks.hpp): every thread the program starts
/// gets the alternate signal stack, and every detached task's exception becomes a report as a
/// command's does. First thing at start, before any pool or loop starts.
void install_task_hooks();

/// Gives the calling thread its own alternate signal stack, so a stack overflow on it still
/// reaches the signal handler. Once per thread is enough; any thread.
void install_alt_stack();

/// Turns every raw dump of a fatal signal in `dir` into a report and deletes the dump. Start-up,
/// before the hooks are installed; any failure is skipped.
void adopt_signal_dumps(const std::filesystem::path& dir, std::string_view version);

/// The calling thread's call stack in short form, one "  N: function" line per frame with a
/// symbol (frames without one are left out). Not for signal handlers.
std::string capture_stack(int skip = 0);

}  // namespace molvek_lib::crash
