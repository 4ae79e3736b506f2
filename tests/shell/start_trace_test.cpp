#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "shell/start_trace.hpp"

namespace molvek::shell {
namespace {

// Sets MOLVEK_TRACE_START for one case and puts back what was there.
class TraceVariable {
 public:
  explicit TraceVariable(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    if (value != nullptr) setenv(kName, value, 1);
    else unsetenv(kName);
  }
  ~TraceVariable() {
    if (old_) setenv(kName, old_->c_str(), 1);
    else unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "MOLVEK_TRACE_START";
  std::optional<std::string> old_;
};

double steady_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Only "1" turns the trace on; a start that is not traced writes nothing at all, so a user's
// standard error stays as it was.
TEST(StartTrace, WritesOnlyWhenAsked) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    bool traced;
  } const cases[] = {
      {"unset", nullptr, false}, {"empty", "", false}, {"zero", "0", false},
      {"a word", "yes", false},  {"one", "1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceVariable v(c.value);
    EXPECT_EQ(start_traced(), c.traced);
    testing::internal::CaptureStderr();
    trace_start("window shown");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.empty(), !c.traced) << out;
  }
}

// Each step is one whole line whose time is read on the clock of std::chrono::steady_clock, so
// the bench can set a child's steps against the moment it started the child.
TEST(StartTrace, LineCarriesTheSteadyClockAndTheStep) {
  TraceVariable v("1");
  const double before = steady_ms();
  testing::internal::CaptureStderr();
  trace_start("scheme request /index.html");
  const std::string out = testing::internal::GetCapturedStderr();
  const double after = steady_ms();
  std::istringstream line(out);
  std::string tag, step;
  double at = 0;
  line >> tag >> at;
  std::getline(line >> std::ws, step);
  EXPECT_EQ(tag, "molvek-start");
  EXPECT_EQ(step, "scheme request /index.html");
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1);
}

}  // namespace
}  // namespace molvek::shell
