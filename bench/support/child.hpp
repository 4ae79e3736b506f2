#pragma once
// The benchmarks' child processes: a command run to its end with its output and the CPU time it
// used (from wait4, so a peer's cost per request can stand beside ours), a peer kept running
// while we measure, and a function run in a forked copy of this process with its peak memory.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace molvek::bench {

/// User plus system time of a rusage, in seconds.
inline double cpu_secs(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/// CPU time of this whole process (every thread, no children) so far, in seconds.
inline double process_cpu_secs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return cpu_secs(u);
}

/// CPU time of the calling thread so far, in seconds.
inline double thread_cpu_secs() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return cpu_secs(u);
}

/// CPU time of a running process and of every process below it (nginx's workers), in seconds,
/// from /proc; what has ended is not counted.
inline double tree_cpu_secs(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> procs;  // pid, parent
  std::vector<double> secs;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');  // the command name may hold blanks
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      std::string skip;
      for (int i = 0; i < 9; ++i) rest >> skip;  // fields 6-14: up to utime
      double utime = 0, stime = 0;
      rest >> utime >> stime;
      procs.emplace_back(pid, static_cast<pid_t>(ppid));
      secs.push_back((utime + stime) / tick);
    }
    ::closedir(d);
  }
  std::vector<pid_t> tree{root};
  double total = 0;
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (std::size_t k = 0; k < procs.size(); ++k) {
      if (procs[k].first == tree[i]) total += secs[k];
      if (procs[k].second == tree[i]) tree.push_back(procs[k].first);
    }
  return total;
}

namespace detail {
/// Everything readable from `fd` until its end; closes it.
inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(fd);
  return out;
}

inline std::vector<char*> c_args(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

/// A child that ran `child(write_end)` (which must end with _exit): what it wrote, its status as
/// waitpid gives it, and its rusage; `started` false when there was no child.
struct Ran {
  std::string output;
  int status = -1;
  rusage usage{};
  bool started = false;
};

template <class Child>
Ran fork_piped(Child child) {
  Ran r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  std::fflush(nullptr);  // what is buffered would be printed by the child a second time
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1]);
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return r;
  }
  r.started = true;
  r.output = read_all(fds[0]);
  ::wait4(pid, &r.status, 0, &r.usage);
  return r;
}
}  // namespace detail

/// What a finished command left: its output (stdout and stderr together), its exit status as
/// waitpid gives it, and the CPU time it and its waited-for children used.
struct Finished {
  std::string output;
  int status = -1;
  double cpuSecs = 0;
  bool exited_ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

/// Runs `argv` (looked up on PATH) to its end, on the CPUs this thread may use.
inline Finished run_command(std::vector<std::string> argv) {
  auto ran = detail::fork_piped([&](int out) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    auto args = detail::c_args(argv);
    ::execvp(args[0], args.data());
  });
  return {std::move(ran.output), ran.status, cpu_secs(ran.usage)};
}

/// The output of a shell command line (`sh -c`), stdout and stderr together.
inline std::string shell_output(const std::string& command) { return run_command({"sh", "-c", command}).output; }

/// Whether a program is on PATH.
inline bool on_path(const std::string& program) {
  return run_command({"sh", "-c", "command -v '" + program + "' >/dev/null"}).exited_ok();
}

/// A peer program kept running (its output thrown away) until this is destroyed: then SIGTERM
/// and a wait. Its CPU time so far is `cpu_secs()`, its own and its children's.
class RunningPeer {
 public:
  explicit RunningPeer(std::vector<std::string> argv) {
    std::fflush(nullptr);  // what is buffered would be printed by the child a second time
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      auto args = detail::c_args(argv);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~RunningPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  RunningPeer(const RunningPeer&) = delete;
  RunningPeer& operator=(const RunningPeer&) = delete;
  pid_t pid() const { return pid_; }
  double cpu_secs() const { return pid_ > 0 ? tree_cpu_secs(pid_) : 0; }

 private:
  pid_t pid_ = -1;
};

/// What `run_in_child` brings back: the bytes the function answered, the child's peak resident
/// size and CPU time (wait4), its status as waitpid gives it, and whether it ended well.
struct ChildAnswer {
  std::string bytes;
  long peakRssKib = 0;
  double cpuSecs = 0;
  int status = -1;
  bool ok = false;
};

/// Runs `fn` (returning std::string) in a forked copy of this process, so that its peak memory
/// is its own; the child ends with _exit right after, its destructors not run.
template <class Fn>
ChildAnswer run_in_child(Fn fn) {
  auto ran = detail::fork_piped([&](int to_parent) {
    const std::string out = fn();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(to_parent, out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    std::fflush(nullptr);
    ::_exit(0);
  });
  ChildAnswer a;
  a.bytes = std::move(ran.output);
  a.status = ran.status;
  a.peakRssKib = ran.usage.ru_maxrss;
  a.cpuSecs = cpu_secs(ran.usage);
  a.ok = ran.started && WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0;
  return a;
}

}  // namespace molvek::bench
