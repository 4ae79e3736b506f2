// Throughput of the load engine against wrk and hey on the same nginx-light server and static
// file, at 100 and 1,000 connections (virtual users), in one run: requests per second and
// p50/p99 of each (goals: at least 0.5x wrk and 1x hey at both sizes). Then 1,000 users on their
// own: peak PSS and CPU time of the engine. The engine does its full per-request work (checks on
// every response, tallies, ticks). MOLVEK_BENCH_SECS sets the seconds per measurement (10),
// MOLVEK_BENCH_THREADS the client threads of wrk and the engine's event loops beside it (2).
// hey uses every core, so the engine is set beside it as a load test runs it: one event loop a
// core (the engine's default).

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/support/quick.hpp"
#include "bench/support/pss.hpp"
#include "core/load/engine.hpp"
#include "tests/support/nginx_peer.hpp"

namespace {

namespace load = molvek::load;
namespace asio = boost::asio;

// wrk's threads and the engine's pool alike (MOLVEK_BENCH_THREADS, 2 by default).
int kThreads = 2;

struct Figures {
  double rps = 0, p50 = 0, p99 = 0;
};

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

double number_after(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(pattern))) return std::stod(m[1]);
  return 0;
}

// wrk prints latencies with a unit ("1.23ms", "850.00us", "1.02s").
double wrk_ms(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(\s+([0-9.]+)(us|ms|s))"))) return 0;
  double v = std::stod(m[1]);
  return m[2] == "us" ? v / 1000 : m[2] == "s" ? v * 1000 : v;
}

Figures wrk(const std::string& url, int conns, int secs) {
  auto out = capture("wrk -t" + std::to_string(kThreads) + " -c" + std::to_string(conns) + " -d" + std::to_string(secs) +
                     "s --latency " + url + " 2>&1");
  return {number_after(out, R"(Requests/sec:\s+([0-9.]+))"), wrk_ms(out, " 50%"), wrk_ms(out, " 99%")};
}

Figures hey(const std::string& url, int conns, int secs) {
  auto out = capture("hey -c " + std::to_string(conns) + " -z " + std::to_string(secs) + "s " + url + " 2>&1");
  return {number_after(out, R"(Requests/sec:\s+([0-9.]+))"), number_after(out, R"(50% in ([0-9.]+) secs)") * 1000,
          number_after(out, R"(99% in ([0-9.]+) secs)") * 1000};
}

std::uint64_t pss_kb() { return static_cast<std::uint64_t>(molvek::bench::pss_kib()); }

double cpu_secs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// threads: the engine's event loops, 0 for one a core.
load::LoadReport engine(const std::string& url, int users, int secs, int threads) {
  asio::thread_pool pool(1);  // the engine's ticks; the users run on the engine's own loops
  molvek::oauth2::TokenStore tokens;
  molvek::model::HttpRequest r;
  r.id = "bench";
  r.method = "GET";
  r.url = url;
  // Full per-request work: an assertion on every response.
  r.assertions.push_back({molvek::model::ValueSource::status, "", molvek::model::AssertionOp::eq, "200", true});
  load::LoadRun run;
  run.requests = {r};
  run.config.virtualUsers = static_cast<std::uint64_t>(users);
  run.config.durationSecs = static_cast<std::uint64_t>(secs);
  run.options.trace = false;
  run.tokens = &tokens;
  run.threads = static_cast<unsigned>(threads);
  auto [sender, receiver] = load::stop_channel();
  load::LoadReport report;
  auto body = [](asio::any_io_executor ex, load::LoadRun run, load::StopReceiver stop, load::LoadReport* into) -> asio::awaitable<void> {
    auto r = co_await load::run_load(ex, std::move(run), std::move(stop), {});
    if (r) *into = std::move(*r);
  };
  asio::co_spawn(pool, body(pool.get_executor(), std::move(run), receiver, &report), asio::use_future).get();
  pool.join();
  return report;
}

void line(const char* who, const Figures& f) {
  std::printf("  %-8s %10.0f req/s   p50 %8.2f ms   p99 %8.2f ms\n", who, f.rps, f.p50, f.p99);
}

}  // namespace

int main() {
  const char* env = std::getenv("MOLVEK_BENCH_SECS");
  const int secs = env ? std::max(1, std::atoi(env)) : molvek::bench::sized(10, 1);
  if (const char* t = std::getenv("MOLVEK_BENCH_THREADS")) kThreads = std::max(1, std::atoi(t));
  molvek::test::NginxPeer nginx(std::string(1024, 'x'), kThreads);
  const std::string url = nginx.url();
  std::printf("load engine against wrk and hey, nginx-light with %d workers, a 1 KiB file, %d s each, %d client threads\n",
              kThreads, secs, kThreads);
  const std::vector<int> connections = molvek::bench::quick() ? std::vector<int>{20} : std::vector<int>{100, 1000};
  for (int conns : connections) {
    std::printf("%d connections\n", conns);
    Figures w = wrk(url, conns, secs);
    Figures h = hey(url, conns, secs);
    auto r = engine(url, conns, secs, kThreads);
    auto all = engine(url, conns, secs, 0);
    Figures e{r.rps, r.latency.p50, r.latency.p99};
    Figures ea{all.rps, all.latency.p50, all.latency.p99};
    line("wrk", w);
    line("engine", e);
    line("hey", h);
    std::printf("  %-8s %10.0f req/s   p50 %8.2f ms   p99 %8.2f ms   (one event loop a core, as hey)\n", "engine", ea.rps,
                ea.p50, ea.p99);
    std::printf("  engine/wrk %.2fx (goal 0.5x, %d threads each)   engine/hey %.2fx (goal 1x, every core)   failed %llu\n",
                w.rps > 0 ? e.rps / w.rps : 0, kThreads, h.rps > 0 ? ea.rps / h.rps : 0,
                static_cast<unsigned long long>(r.failed + all.failed));
  }

  const auto base = pss_kb();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{base};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max<std::uint64_t>(peak, pss_kb());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The memory run is a minute long unless told otherwise: what a long test holds, not a burst.
  const char* memory_env = std::getenv("MOLVEK_BENCH_MEMORY_SECS");
  const int memory_secs = memory_env ? std::max(1, std::atoi(memory_env)) : molvek::bench::sized(60, 1);
  const double cpu0 = cpu_secs();
  const int users = molvek::bench::sized(1000, 20);
  auto r = engine(url, users, memory_secs, kThreads);
  const double cpu = cpu_secs() - cpu0;
  done = true;
  sampler.join();
  std::printf("%d users for %d s: %llu requests, peak PSS %.1f MiB (%.1f MiB before), CPU %.1f s (%.2f s per 100k requests)\n",
              users, memory_secs, static_cast<unsigned long long>(r.requests), peak / 1024.0, base / 1024.0, cpu,
              r.requests ? cpu * 100000.0 / static_cast<double>(r.requests) : 0.0);
  return 0;
}
