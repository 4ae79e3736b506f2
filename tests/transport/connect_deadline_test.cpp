// The one deadline of a connect: it fires once on the strand, and never after the connect is done.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "core/transport/connect_deadline.hpp"

namespace molvek::transport {
namespace {

namespace asio = boost::asio;
using std::chrono::steady_clock;

TEST(ConnectDeadline, FiresOnceWhenDueAndNeverAfterTheConnectIsDone) {
  enum class End { run, disarm, destroy };
  struct Case {
    const char* name;
    steady_clock::duration due;
    End end;
    int fired;
  };
  const Case kCases[] = {
      {"due while the connect runs", std::chrono::milliseconds(-1), End::run, 1},
      {"disarmed before it is due", std::chrono::milliseconds(-1), End::disarm, 0},
      {"gone before it is due", std::chrono::milliseconds(-1), End::destroy, 0},
      {"not due yet when disarmed", std::chrono::hours(1), End::disarm, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto strand = asio::make_strand(io);
    int fired = 0;
    auto deadline = std::make_unique<ConnectDeadline>(strand, steady_clock::now() + c.due, [&fired] { ++fired; });
    // The connect's own step ends on the strand before the timer's handler gets its turn.
    if (c.end == End::disarm) deadline->disarm();
    if (c.end == End::destroy) deadline.reset();
    io.run();
    EXPECT_EQ(fired, c.fired);
    if (deadline) {
      EXPECT_EQ(deadline->expired(), c.fired == 1);
    }
  }
}

}  // namespace
}  // namespace molvek::transport
