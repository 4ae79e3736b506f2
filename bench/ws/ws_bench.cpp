// WebSocket sessions over loopback against the npm ws server:
// - echo round trip of 10,000 small messages through the session loop, beside the npm ws
//   client doing the same in the same run (goal: median at most the Node client's). Like the
//   Node client, the next message is sent from the event of the echo before it, so both sides
//   measure their own loop; the same round trip driven from another thread (a wake-up of a
//   pool thread and of the waiting thread each way, as a caller outside the loop pays) is
//   printed beside it;
// - 200,000 messages of 100 bytes from the server: messages per second to the event sink
//   (each event made into its JSON value, as the command layer does) and the peak PSS.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "bench/support/quick.hpp"
#include "bench/support/pss.hpp"
#include "bench/support/rounds.hpp"
#include "core/ws/ws.hpp"
#include "tests/support/node_peer.hpp"

namespace asio = boost::asio;
using namespace molvek;
using Clock = std::chrono::steady_clock;

namespace {

using molvek::bench::load_average;
using molvek::bench::median_of;
using molvek::bench::pss_kib;

// Counts received messages; wakes a waiter only when its count is reached, so waiting costs
// the loop nothing per message.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t in = 0;
  std::uint64_t want = 0;
  bool closed = false;
  void wait_for(std::uint64_t n) {
    std::unique_lock lock(m);
    want = n;
    cv.wait(lock, [&] { return in >= n || closed; });
  }
};

// The event-driven echo: the sink sends the next message when the echo of the last arrives.
struct EchoLoop {
  std::shared_ptr<ws::WsQueue> queue;
  std::string payload;
  int count = 0;
  Clock::time_point sent;
  std::vector<double> ms;
  std::promise<void> done;
  void send() {
    sent = Clock::now();
    queue->channel().try_send(boost::system::error_code{}, ws::WsText{payload});
  }
};

struct Session {
  std::shared_ptr<ws::WsQueue> queue;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

Result<ws::Opened> open_connection(asio::thread_pool& pool, const std::string& url) {
  resolve::ResolvedRequest request;
  request.method = "GET";
  request.url = url;
  transport::SendOptions options;
  options.trace = false;
  auto connect = [&]() -> asio::awaitable<std::optional<Result<ws::Opened>>> {
    co_return co_await ws::connect_websocket(pool.get_executor(), request, options, nullptr);
  };
  return std::move(*asio::co_spawn(pool, connect(), asio::use_future).get());
}

Session open_session(asio::thread_pool& pool, const std::string& url) {
  auto opened = open_connection(pool, url);
  if (!opened) throw std::runtime_error(opened.error().message);
  Session s;
  s.queue = std::make_shared<ws::WsQueue>(pool.get_executor(), 64);
  auto counter = s.counter;
  asio::co_spawn(pool,
                 ws::run_session(std::move(opened->connection), s.queue,
                                 [counter](ws::WsEvent e) {
                                   // What the command layer does with every event.
                                   auto value = ws::event_value(e);
                                   const bool in = std::holds_alternative<ws::MessageEvent>(e) &&
                                                   std::get<ws::MessageEvent>(e).direction == ws::Direction::in;
                                   const bool closed = std::holds_alternative<ws::ClosedEvent>(e);
                                   if (!in && !closed) return;
                                   std::lock_guard lock(counter->m);
                                   if (in) ++counter->in;
                                   if (closed) counter->closed = true;
                                   if (closed || counter->in == counter->want) counter->cv.notify_all();
                                 }),
                 asio::detached);
  return s;
}

struct Figures {
  double median, p99;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

const int kEchoes = bench::sized(10000, 200);

// Each message sent from the echo event of the one before, on the session's own strand.
Figures echo_in_loop(asio::thread_pool& pool, const std::string& url) {
  auto opened = open_connection(pool, url);
  if (!opened) throw std::runtime_error(opened.error().message);
  auto loop = std::make_shared<EchoLoop>();
  loop->queue = std::make_shared<ws::WsQueue>(pool.get_executor(), 64);
  loop->payload.assign(32, 'x');
  loop->count = kEchoes;
  loop->ms.reserve(kEchoes);
  auto finished = loop->done.get_future();
  asio::co_spawn(pool,
                 ws::run_session(std::move(opened->connection), loop->queue,
                                 [loop](ws::WsEvent e) {
                                   auto value = ws::event_value(e);
                                   if (std::holds_alternative<ws::ClosedEvent>(e) &&
                                       static_cast<int>(loop->ms.size()) < loop->count)
                                     loop->done.set_exception(std::make_exception_ptr(std::runtime_error("closed early")));
                                   auto* m = std::get_if<ws::MessageEvent>(&e);
                                   if (!m || m->direction != ws::Direction::in) return;
                                   loop->ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - loop->sent).count());
                                   if (static_cast<int>(loop->ms.size()) < loop->count) loop->send();
                                   else loop->done.set_value();
                                 }),
                 asio::detached);
  asio::post(pool, [loop] { loop->send(); });
  finished.get();
  loop->queue->channel().try_send(boost::system::error_code{}, ws::WsClose{1000, ""});
  return figures(loop->ms);
}

// Each message queued from this thread, which waits for its echo event.
Figures echo_from_thread(asio::thread_pool& pool, const std::string& url) {
  auto s = open_session(pool, url);
  std::vector<double> ms;
  ms.reserve(kEchoes);
  const std::string payload(32, 'x');
  for (int i = 0; i < kEchoes; ++i) {
    auto t0 = Clock::now();
    s.queue->channel().try_send(boost::system::error_code{}, ws::WsText{payload});
    s.counter->wait_for(static_cast<std::uint64_t>(i + 1));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  s.queue->channel().try_send(boost::system::error_code{}, ws::WsClose{1000, ""});
  return figures(ms);
}


// Ours and the Node client take turns over a few rounds, so a load that comes and goes on the
// machine falls on both; the medians of the rounds are compared.
void echo(asio::thread_pool& pool, const std::string& url) {
  const int kRounds = bench::sized(3, 1);
  std::vector<double> ours_median, ours_p99, node_median, node_p99;
  for (int round = 0; round < kRounds; ++round) {
    const double load = load_average();
    const Figures ours = echo_in_loop(pool, url);
    test::ChildPeer node({"node", test::source_dir() + "/bench/ws/echo_client.js", url, std::to_string(kEchoes), "32"});
    ours_median.push_back(ours.median);
    ours_p99.push_back(ours.p99);
    node_median.push_back(node.info().at("median").get<double>());
    node_p99.push_back(node.info().at("p99").get<double>());
    std::printf("  round %d (load average %.1f): median %.3f ms against the ws client's %.3f ms\n", round + 1, load,
                ours.median, node_median.back());
  }
  const double ours_m = median_of(ours_median), node_m = median_of(node_median);
  std::printf("echo of %d messages of 32 bytes, medians of %d rounds: median %.3f ms, p99 %.3f ms; npm ws client: median"
              " %.3f ms, p99 %.3f ms; ratio of medians %.2f (goal: at most 1)%s\n",
              kEchoes, kRounds, ours_m, median_of(ours_p99), node_m, median_of(node_p99), ours_m / node_m,
              ours_m <= node_m ? "" : "  OVER GOAL");
  const Figures threaded = echo_from_thread(pool, url);
  std::printf("the same echo driven from another thread: median %.3f ms, p99 %.3f ms\n", threaded.median, threaded.p99);
}

void flood(asio::thread_pool& pool, const std::string& url) {
  const std::uint64_t kCount = bench::sized<std::uint64_t>(200000, 20000);
  const long before = pss_kib();
  auto s = open_session(pool, url);
  auto t0 = Clock::now();
  s.queue->channel().try_send(boost::system::error_code{}, ws::WsText{"flood " + std::to_string(kCount) + " 100"});
  long peak = before;
  for (std::uint64_t n = 0; n < kCount; n += 10000) {
    s.counter->wait_for(n + 10000);
    peak = std::max(peak, pss_kib());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  s.queue->channel().try_send(boost::system::error_code{}, ws::WsClose{1000, ""});
  std::printf("%llu messages of 100 bytes from the server: %.0f messages/s to the sink; PSS %.1f MiB before, peak %.1f MiB\n",
              static_cast<unsigned long long>(kCount), static_cast<double>(kCount) / seconds, before / 1024.0, peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // "echo" or "flood": one part alone (to profile it).
  const std::string only = argc > 1 ? argv[1] : "";
  test::ChildPeer server({"node", test::source_dir() + "/tests/peers/ws/server.js"});
  const std::string url = "ws://127.0.0.1:" + std::to_string(server.port("ws")) + "/";
  // The sessions' own event loop, one thread, as the app runs every WebSocket session.
  asio::thread_pool pool(1);
  try {
    if (only.empty() || only == "echo") echo(pool, url);
    if (only.empty() || only == "flood") flood(pool, url);
  } catch (const std::exception& e) {
    std::printf("ws bench failed: %s\n", e.what());
    return 1;
  }
  pool.stop();
  pool.join();
  return 0;
}
