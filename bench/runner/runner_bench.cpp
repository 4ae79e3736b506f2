// The collection runner against a keep-alive server in this process:
//   1. 1,000 HTTP requests through run_collection (with a check and an extraction each, and
//      without) vs a plain loop of send_http over the same requests in the same run. goal <= 1.2x
//   2. 10,000 results without kept responses (16 KiB bodies): the report's peak memory, as
//      PSS above the PSS before the run, in a child process.
#include <unistd.h>

#include <boost/asio.hpp>
#include <algorithm>
#include <vector>
#include <algorithm>
#include <vector>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench/support/child.hpp"
#include "bench/support/keep_alive_server.hpp"
#include "bench/support/pss.hpp"
#include "bench/support/quick.hpp"
#include "core/http/send.hpp"
#include "core/runner/runner.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

const int kRequests = molvek::bench::sized(1000, 20);
const int kResults = molvek::bench::sized(10000, 50);
const int kRounds = molvek::bench::sized(5, 1);

// "/" answers a small JSON object; "/big" 16 KiB of JSON.
molvek::bench::KeepAliveServer make_server() {
  using molvek::bench::KeepAliveServer;
  const std::string type = "Content-Type: application/json\r\n";
  return KeepAliveServer({{"/", KeepAliveServer::ok(R"({"id":42,"token":"abc"})", type)},
                          {"/big", KeepAliveServer::ok(R"({"id":42,"pad":")" + std::string(16 << 10, 'x') + "\"}", type)}});
}

molvek::transport::SendOptions options() {
  molvek::transport::SendOptions o;
  o.proxy.mode = molvek::transport::ProxyMode::none;
  return o;
}

molvek::model::HttpRequest request(const std::string& url, bool checks) {
  molvek::model::HttpRequest r;
  r.id = "r";
  r.name = "Item";
  r.url = url;
  if (checks) {
    r.assertions = {{molvek::model::ValueSource::status, "", molvek::model::AssertionOp::eq, "200", true}};
    r.extract = {{"token", molvek::model::ValueSource::body, "$.token", true}};
  }
  return r;
}

template <class Make>
void run(Make make) {
  asio::io_context io;
  asio::co_spawn(io, make(io.get_executor()), asio::detached);
  io.run();
}

double runner_ms(const std::string& url, int n, bool checks, molvek::runner::RunReport* out = nullptr) {
  const auto start = Clock::now();
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    molvek::runner::RunOptions o;
    o.send = options();
    std::vector<molvek::model::HttpRequest> requests;
    requests.push_back(request(url, checks));
    auto report = co_await molvek::runner::run_collection(ex, std::move(requests), molvek::Variables{},
                                                           std::vector<molvek::runner::DataRow>{},
                                                           static_cast<std::uint64_t>(n), o,
                                                           [](const molvek::runner::RequestResult&) {});
    if (out) *out = std::move(report);
  });
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double plain_ms(const std::string& url, int n) {
  const auto start = Clock::now();
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    for (int i = 0; i < n; ++i) {
      molvek::http::Request r;
      r.method = "GET";
      r.url = url;
      auto sent = co_await molvek::http::send_http(ex, std::move(r), options(), molvek::cookies::CookieJar::in_memory());
      if (!std::holds_alternative<molvek::http::HttpResponse>(sent)) std::fprintf(stderr, "send failed\n");
    }
  });
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using molvek::bench::pss_kib;

}  // namespace

int main() {
  auto server = make_server();
  const std::string url = server.url("/");
  plain_ms(url, kRequests / 20);  // warm up both paths
  runner_ms(url, kRequests / 20, true);
  // Rounds alternate the variants, and medians are compared: the machine is shared.
  for (bool checks : {true, false}) {
    std::vector<double> plain, runner;
    for (int round = 0; round < kRounds; ++round) {
      // Which goes first alternates too: every send opens a connection, and the second of a
      // pair meets the first one's closed sockets.
      if (round % 2) plain.push_back(plain_ms(url, kRequests));
      runner.push_back(runner_ms(url, kRequests, checks));
      if (round % 2 == 0) plain.push_back(plain_ms(url, kRequests));
    }
    std::sort(plain.begin(), plain.end());
    std::sort(runner.begin(), runner.end());
    std::printf("runner: %d HTTP requests %s %.0f ms, plain send_http loop %.0f ms (medians of %d): %.2fx (goal <= 1.2x)\n",
                kRequests, checks ? "with a check and an extraction each" : "without checks", runner[kRounds / 2],
                plain[kRounds / 2], kRounds, runner[kRounds / 2] / plain[kRounds / 2]);
  }
  // In a child of its own: the figure is this run's memory alone.
  const auto child = molvek::bench::run_in_child([] {
    auto own = make_server();  // the parent's server thread does not exist in the child
    const long before = pss_kib();
    molvek::runner::RunReport report;
    const double ms = runner_ms(own.url("/big"), kResults, true, &report);
    const long after = pss_kib();
    char line[256];
    std::snprintf(line, sizeof line,
                  "runner: %zu results without kept responses (16 KiB bodies) in %.0f ms: %.1f MiB PSS above the start"
                  " (%.0f bytes a result)\n",
                  report.results.size(), ms, (after - before) / 1024.0, (after - before) * 1024.0 / kResults);
    return std::string(line);
  });
  std::fputs(child.bytes.c_str(), stdout);
  return 0;
}
