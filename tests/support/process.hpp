#pragma once
// The one way tests start programs: peers that run beside a test, and commands run to their end
// with their output captured. No shell unless a caller asks for one (run_shell).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace molvek::test {

/// How a child's standard streams are wired and how it is stopped.
struct SpawnOptions {
  enum class In { inherit, null, pipe };
  enum class Err { inherit, to_stdout, file };
  In in = In::inherit;           // pipe: the parent writes; closing it is how some peers are told to end
  bool pipe_stdout = true;       // else inherited
  Err err = Err::inherit;
  std::string err_file;          // with Err::file: truncated, 0600
  std::string dir;               // working directory; "" keeps this one
  bool own_group = false;        // its own process group, so stopping it stops its helpers too
  bool terminate = true;         // on stop, SIGTERM; false: close its input and wait for it to end
};

/// One running program. Destroying it stops it (see SpawnOptions::terminate) and reaps it.
class Child {
 public:
  /// Starts argv (argv[0] looked up on PATH); throws std::runtime_error when it cannot start.
  Child(const std::vector<std::string>& argv, SpawnOptions opts);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_fd_; }
  void close_stdin();
  /// Stops reading its output (what it writes later fails, as into any closed pipe).
  void close_stdout();
  /// Its standard output up to the next newline (without it), or up to its end.
  std::string read_line();
  /// Its standard output up to its end.
  std::string read_all();
  /// Waits for it to end: its exit code, 128 + the signal when a signal ended it.
  int wait();
  /// The same, when it ends within `limit`; nullopt while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  /// Stops it as configured and reaps it; safe to call twice.
  void stop();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool own_group_ = false;
  bool terminate_ = true;
};

/// A finished command: its exit code (as Child::wait) and what it wrote.
struct Ran {
  int status = -1;
  std::string out;
};

/// Runs argv to its end; captures standard output, and standard error too when `merge_stderr`.
Ran run(const std::vector<std::string>& argv, bool merge_stderr = false);
/// The same for a command line fixed by the test (never from input), through /bin/sh -c.
Ran run_shell(const std::string& command, bool merge_stderr = false);

}  // namespace molvek::test
