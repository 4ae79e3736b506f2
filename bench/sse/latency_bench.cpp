// Delivery latency of the streamed send: from the server's write of an event to its arrival
// at the record sink, over 10,000 paced events on 127.0.0.1. Both ends read the wall clock of
// this machine; the peer stamps each event with its write time in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/support/quick.hpp"
#include "core/http/streamed.hpp"
#include "tests/support/node_peer.hpp"

namespace asio = boost::asio;
using namespace molvek;

int main() {
  const int kEvents = bench::sized(10000, 200);
  test::ChildPeer peer({"node", test::source_dir() + "/tests/peers/sse/server.js"});
  const std::string url =
      "http://127.0.0.1:" + std::to_string(peer.port("http")) + "/paced?n=" + std::to_string(kEvents) + "&us=300";

  std::vector<double> latency_us;
  latency_us.reserve(kEvents);
  std::mutex m;
  http::StreamSinks sinks;
  sinks.onRecord = [&](const http::SseEvent& e) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::lock_guard lock(m);
    latency_us.push_back(static_cast<double>(now - std::stoll(e.data)));
  };

  asio::thread_pool pool(2);
  http::Request request;
  request.method = "GET";
  request.url = url;
  transport::SendOptions options;
  options.proxy.mode = transport::ProxyMode::none;
  options.timeoutMs = 60000;
  auto stop = std::make_shared<http::StopSignal>(pool.get_executor());
  auto outcome = asio::co_spawn(pool, http::send_streamed(pool.get_executor(), request, options, nullptr, stop, sinks),
                                asio::use_future)
                     .get();
  pool.join();
  if (std::holds_alternative<http::SendError>(outcome)) {
    std::printf("streamed send failed: %s\n", std::get<http::SendError>(outcome).error.message.c_str());
    return 1;
  }
  std::sort(latency_us.begin(), latency_us.end());
  const auto at = [&](double q) { return latency_us[static_cast<size_t>(q * (latency_us.size() - 1))]; };
  std::printf("sse delivery latency over %zu events: median %.3f ms, p99 %.3f ms, max %.3f ms (goal: median under 1 ms)\n",
              latency_us.size(), at(0.5) / 1000, at(0.99) / 1000, latency_us.back() / 1000);
  return 0;
}
