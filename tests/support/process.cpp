#include "tests/support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace molvek::test {

namespace {

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// posix_spawn's file actions and attributes, released on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, SpawnOptions opts) : own_group_(opts.own_group), terminate_(opts.terminate) {
  if (argv.empty()) throw std::runtime_error("nothing to start");
  // Close-on-exec ends, so no other child inherits them; dup2 in the child clears the flag.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (opts.in == SpawnOptions::In::pipe && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (opts.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) {
    close_fd(in[0]);
    close_fd(in[1]);
    throw std::runtime_error("pipe failed");
  }
  SpawnSetup s;
  if (opts.in == SpawnOptions::In::pipe) posix_spawn_file_actions_adddup2(&s.actions, in[0], 0);
  if (opts.in == SpawnOptions::In::null) posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (opts.pipe_stdout) posix_spawn_file_actions_adddup2(&s.actions, out[1], 1);
  if (opts.err == SpawnOptions::Err::to_stdout) posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  if (opts.err == SpawnOptions::Err::file)
    posix_spawn_file_actions_addopen(&s.actions, 2, opts.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, opts.dir.c_str());
  if (opts.own_group) {
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&s.attr, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0], &s.actions, &s.attr, args.data(), environ);
  close_fd(in[0]);
  close_fd(out[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    close_fd(in_fd_);
    close_fd(out_fd_);
    throw std::runtime_error("could not start " + argv[0]);
  }
}

Child::~Child() {
  stop();
  close_fd(out_fd_);
}

void Child::close_stdin() { close_fd(in_fd_); }

void Child::close_stdout() { close_fd(out_fd_); }

std::string Child::read_line() {
  std::string line;
  char c;
  while (out_fd_ >= 0 && ::read(out_fd_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string Child::read_all() {
  std::string text;
  char buf[4096];
  for (ssize_t n; out_fd_ >= 0 && (n = ::read(out_fd_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  return exit_code(status);
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return exit_code(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

void Child::stop() {
  close_stdin();
  if (pid_ <= 0) return;
  int status = 0;
  const pid_t target = own_group_ ? -pid_ : pid_;
  if (terminate_) ::kill(target, SIGTERM);
  // A peer that does not end when its input closes or on SIGTERM (both seen with tinyproxy under
  // load: a SIGTERM that lands while it starts is taken and forgotten) must not hold the test until
  // ctest's time-out.
  if (!wait_for(std::chrono::seconds(10))) {
    ::kill(target, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

Ran run(const std::vector<std::string>& argv, bool merge_stderr) {
  Ran r;
  try {
    SpawnOptions opts;
    if (merge_stderr) opts.err = SpawnOptions::Err::to_stdout;
    Child child(argv, opts);
    r.out = child.read_all();
    r.status = child.wait();
  } catch (const std::runtime_error&) {
  }
  return r;
}

Ran run_shell(const std::string& command, bool merge_stderr) { return run({"/bin/sh", "-c", command}, merge_stderr); }

}  // namespace molvek::test
