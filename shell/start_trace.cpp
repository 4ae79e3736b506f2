/*
 * Stamps start-up steps on standard error; trace_start asks start_traced first, so an untraced run
 * pays one environment lookup per step.
 */
#include "shell/start_trace.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace molvek::shell {

bool start_traced() {
  const char* v = std::getenv("MOLVEK_TRACE_START");
  return v != nullptr && std::string_view(v) == "1";
}

void trace_start(std::string_view step) {
  if (!start_traced()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds both become milliseconds: 12 s and 345000000 ns give 12345.
  const double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  // One write per line, so lines of several threads never interleave.
  const std::string line = "molvek-start " + std::to_string(ms) + " " + std::string(step) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace molvek::shell
