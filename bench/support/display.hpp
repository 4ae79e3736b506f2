#pragma once
// Benchmarks that open a window: without a display they run themselves again under a private X
// server and session bus, as the end-to-end tests do.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace molvek::bench {

/// Without DISPLAY (and not already restarted), replaces this process by itself under xvfb-run
/// and dbus-run-session, with `screen` as the server's screen ("-screen 0 WxHxD"; empty: the
/// server's own). Returns true to go on here; false, with the reason printed, when that failed.
inline bool run_with_display(char** argv, const char* name, const std::string& screen = "-screen 0 1600x1000x24") {
  if (std::getenv("DISPLAY") != nullptr || std::getenv("MOLVEK_BENCH_CHILD") != nullptr) return true;
  setenv("MOLVEK_BENCH_CHILD", "1", 1);
  // A random first display number: benchmarks run beside one another race for the same one.
  const std::string display = std::to_string(100 + getpid() % 800);
  std::vector<const char*> args = {"xvfb-run", "-a", "-n", display.c_str()};
  if (!screen.empty()) args.insert(args.end(), {"-s", screen.c_str()});
  args.insert(args.end(), {"dbus-run-session", "--", argv[0], nullptr});
  execvp("xvfb-run", const_cast<char* const*>(args.data()));
  std::perror((std::string(name) + ": xvfb-run").c_str());
  return false;
}

}  // namespace molvek::bench
