// Throughput of the load engine against wrk and hey on the same nginx-light server and static
// file, at 100 and 1,000 connections (virtual users), at 2, 4, 8 and all the cores this process
// may run on (bench/support/cores.hpp): at each, the server, wrk, hey and the engine are held to
// the same CPUs, and wrk, the engine and the server each run one thread (event loop, worker) a
// core, as hey does. Requests per second and p50/p99 of each and the CPU time per request of
// each (goals: at least 0.5x wrk and 1x hey, at most 2x wrk's CPU per request). Then 1,000 users
// on their own on every core: peak PSS and CPU time of the engine. The engine does its full
// per-request work (checks on every response, tallies, ticks). MOLVEK_BENCH_SECS sets the seconds
// per measurement (10).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/support/child.hpp"
#include "bench/support/cores.hpp"
#include "bench/support/pss.hpp"
#include "bench/support/quick.hpp"
#include "core/load/engine.hpp"
#include "tests/support/nginx_peer.hpp"

namespace {

namespace load = molvek::load;
namespace asio = boost::asio;
namespace bench = molvek::bench;

struct Figures {
  double p50 = 0, p99 = 0, avg = 0;
  bench::Side side;
};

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

Figures wrk(const std::string& url, std::size_t threads, int conns, int secs) {
  auto run = bench::run_command({"wrk", "-t" + std::to_string(threads), "-c" + std::to_string(conns),
                                 "-d" + std::to_string(secs) + "s", "--latency", url});
  const double rate = number_after(run.output, R"(Requests/sec:\s+([0-9.]+))");
  return {wrk_ms(run.output, " 50%"), wrk_ms(run.output, " 99%"), wrk_ms(run.output, "Latency"),
          {rate, run.cpuSecs, number_after(run.output, R"(([0-9]+) requests in)")}};
}

// hey runs as many threads as the CPUs it may use (Go reads the affinity mask).
Figures hey(const std::string& url, int conns, int secs) {
  auto run = bench::run_command({"hey", "-c", std::to_string(conns), "-z", std::to_string(secs) + "s", url});
  const double rate = number_after(run.output, R"(Requests/sec:\s+([0-9.]+))");
  return {number_after(run.output, R"(50% in ([0-9.]+) secs)") * 1000,
          number_after(run.output, R"(99% in ([0-9.]+) secs)") * 1000,
          number_after(run.output, R"(Average:\s+([0-9.]+) secs)") * 1000,
          {rate, run.cpuSecs, number_after(run.output, R"(\[200\]\s+([0-9]+) responses)")}};
}

std::uint64_t pss_kb() { return static_cast<std::uint64_t>(bench::pss_kib()); }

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
  std::printf("  %-8s %10.0f req/s   p50 %8.2f ms   p99 %8.2f ms   avg %8.2f ms   CPU %6.1f us/req\n", who, f.side.rate,
              f.p50, f.p99, f.avg, f.side.cpu_us());
}

// The engine's own run: its rate and the CPU time of this process over it (nginx is a child).
Figures ours(const std::string& url, int users, int secs, std::size_t threads, std::uint64_t& failed) {
  const double cpu0 = bench::process_cpu_secs();
  auto r = engine(url, users, secs, static_cast<int>(threads));
  failed += r.failed;
  return {r.latency.p50, r.latency.p99, r.latency.avg,
          {r.rps, bench::process_cpu_secs() - cpu0, static_cast<double>(r.requests)}};
}

}  // namespace

int main() {
  const char* env = std::getenv("MOLVEK_BENCH_SECS");
  const int secs = env ? std::max(1, std::atoi(env)) : bench::sized(10, 1);
  const auto cpus = bench::affinity_cpus();
  std::printf("load engine against wrk and hey, nginx-light, a 1 KiB file, %d s each; %zu cpus in this process's set\n",
              secs, cpus.size());
  const std::vector<int> connections = bench::quick() ? std::vector<int>{20} : std::vector<int>{100, 1000};
  std::uint64_t failed = 0;
  for (std::size_t n : bench::core_steps(cpus)) {
    bench::CoreStep step(cpus, n);
    molvek::test::NginxPeer nginx(std::string(1024, 'x'), static_cast<int>(n));
    const std::string url = nginx.url();
    for (int conns : connections) {
      std::printf("%zu cores (%s), %d connections: server, clients and engine on those cores, %zu threads each\n", n,
                  step.label().c_str(), conns, n);
      const Figures w = wrk(url, n, conns, secs);
      const Figures h = hey(url, conns, secs);
      const Figures e = ours(url, conns, secs, n, failed);
      line("wrk", w);
      line("hey", h);
      line("engine", e);
      bench::print_ratio("engine/wrk", e.side, w.side, "0.5x, CPU at most 2x");
      bench::print_ratio("engine/hey", e.side, h.side, "1x");
    }
  }
  std::printf("failed %llu\n", static_cast<unsigned long long>(failed));

  molvek::test::NginxPeer nginx(std::string(1024, 'x'), static_cast<int>(cpus.size()));
  const std::string url = nginx.url();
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
  const int memory_secs = memory_env ? std::max(1, std::atoi(memory_env)) : bench::sized(60, 1);
  const double cpu0 = bench::process_cpu_secs();
  const int users = bench::sized(1000, 20);
  auto r = engine(url, users, memory_secs, 0);
  const double cpu = bench::process_cpu_secs() - cpu0;
  done = true;
  sampler.join();
  std::printf("%d users for %d s on %zu cpus: %llu requests, peak PSS %.1f MiB (%.1f MiB before), CPU %.1f s (%.2f s per 100k "
              "requests), load average %.1f\n",
              users, memory_secs, cpus.size(), static_cast<unsigned long long>(r.requests), peak / 1024.0, base / 1024.0,
              cpu, r.requests ? cpu * 100000.0 / static_cast<double>(r.requests) : 0.0, bench::load_average());
  return 0;
}
