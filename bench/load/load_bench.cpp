// Throughput of the load engine against wrk and hey on the same nginx-light server and static
// file, for three kinds of URL: an address (http://127.0.0.1), a host name (http://localhost)
// and https with a self-signed certificate for localhost that all three are told to accept (wrk
// and hey do not verify; the engine with verification off). At 100 and 1,000 connections
// (virtual users), at 2, 4 and all the cores this process may run on (bench/support/cores.hpp):
// at each, the server, wrk, hey and the engine are held to the same CPUs, and wrk, the engine and
// the server each run one thread (event loop, worker) a core, as hey does. Each figure is the
// median of three rounds, the order of the three tools turned by one each round. Requests per
// second and p50/p99 of each and the CPU time per request of each (goals: http at least 0.8x
// wrk and 1.5x hey with at most 1.5x wrk's CPU per request; https at least 0.5x wrk and 1x hey),
// the load average beside each ratio. Then 1,000 users on their own on every core: peak PSS and
// CPU time of the engine. The engine does its full per-request work (checks on every response,
// tallies, ticks). MOLVEK_BENCH_SECS sets the seconds per measurement (10); arguments pick kinds
// ("address", "name", "https") and "memory" the memory run (all by default), numbers the
// connection counts (100 and 1000 by default), and "alone" runs the engine without wrk and hey
// (for a profile of the engine by itself). By default the cells are the window's send options
// (trace headers on) at 2 and 4 cores, an address and a name at 100 and 1,000 connections and
// https at 100, 4 s each, so that the whole run ends within minutes on a busy machine;
// MOLVEK_BENCH_LOAD_FULL=1 runs the full grid: every core count, trace headers off and on,
// https at both counts, 10 s each. "trace" or "notrace" picks one of the two. Then the system
// calls per request of the engine and of wrk, counted by strace on a short run of each.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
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
#include "bench/support/rounds.hpp"
#include "bench/support/wrk.hpp"
#include "core/load/engine.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/support/nginx_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace load = molvek::load;
namespace asio = boost::asio;
namespace bench = molvek::bench;

struct Figures {
  double p50 = 0, p99 = 0, avg = 0;
  bench::Side side;
};

using bench::number_after;
using bench::wrk_ms;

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

// threads: the engine's event loops, 0 for one a core. trace: the window's default send options
// (trace headers on) rather than trace headers off.
load::LoadReport engine(const std::string& url, int users, int secs, int threads, bool trace) {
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
  run.options.trace = trace;
  run.options.verifyTls = false;  // the self-signed certificate of the https kind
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
Figures ours(const std::string& url, int users, int secs, std::size_t threads, bool trace, std::uint64_t& failed) {
  const double cpu0 = bench::process_cpu_secs();
  auto r = engine(url, users, secs, static_cast<int>(threads), trace);
  failed += r.failed;
  return {r.latency.p50, r.latency.p99, r.latency.avg,
          {r.rps, bench::process_cpu_secs() - cpu0, static_cast<double>(r.requests)}};
}

// System calls of a traced run, per name (from strace -ff's files, one a thread, so no call is
// split over two lines), with the reads that peeked and those that found nothing.
struct Calls {
  std::map<std::string, double> byName;
  double peeks = 0, emptyReads = 0, total = 0;
};

Calls count_calls(const std::filesystem::path& dir) {
  Calls c;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      const auto paren = line.find('(');
      if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) continue;
      const std::string name = line.substr(0, paren);
      if (name.empty() || name.find(' ') != std::string::npos) continue;
      ++c.byName[name];
      ++c.total;
      const bool read = name == "recvfrom" || name == "read" || name == "recvmsg";
      if (read && line.find("MSG_PEEK") != std::string::npos) ++c.peeks;
      else if (read && line.find("EAGAIN") != std::string::npos) ++c.emptyReads;
    }
  }
  return c;
}

// Runs `argv` under strace -ff (its threads' calls, none of the server's) and counts its calls.
std::optional<Calls> traced(std::vector<std::string> argv, std::string& output) {
  molvek::test::TempDir dir;
  std::vector<std::string> full{"strace", "-ff", "-qq", "-o", (dir / "t").string(), "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  auto run = bench::run_command(full);
  output = run.output;
  if (!run.exited_ok()) return std::nullopt;
  return count_calls(dir.path);
}

void calls_line(const char* who, const Calls& c, double requests) {
  auto per = [&](const char* name) {
    auto it = c.byName.find(name);
    return it == c.byName.end() ? 0.0 : it->second / requests;
  };
  const double reads = per("recvfrom") + per("read") + per("recvmsg");
  // The most frequent of the rest, so that a new call per request shows by name.
  std::string rest;
  std::vector<std::pair<double, std::string>> others;
  for (const auto& [name, n] : c.byName)
    if (!std::set<std::string>{"recvfrom", "read", "recvmsg", "sendto", "write", "sendmsg", "writev", "epoll_wait", "epoll_pwait",
                               "epoll_ctl"}
             .count(name))
      others.emplace_back(n / requests, name);
  std::sort(others.rbegin(), others.rend());
  for (std::size_t i = 0; i < others.size() && i < 3; ++i) {
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.2f", others[i].first);
    rest += ", " + others[i].second + figure;
  }
  std::printf("  %-8s %8.0f requests: %.2f calls a request: reads %.2f (of them peeks %.2f, found nothing %.2f), writes %.2f, "
              "epoll_wait %.2f, epoll_ctl %.2f%s\n",
              who, requests, c.total / requests, reads, c.peeks / requests, c.emptyReads / requests,
              per("sendto") + per("write") + per("sendmsg") + per("writev"), per("epoll_wait") + per("epoll_pwait"),
              per("epoll_ctl"), rest.c_str());
}

}  // namespace

// One kind of URL and its goals.
struct Kind {
  const char* name;
  const char* wrkGoal;
  const char* heyGoal;
};

int main(int argc, char** argv) {
  // The traced child of the system-call row: the engine alone, trace headers on, one loop.
  if (argc == 5 && std::string(argv[1]) == "--calls-child") {
    auto r = engine(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), 1, true);
    std::printf("requests %llu failed %llu\n", static_cast<unsigned long long>(r.requests),
                static_cast<unsigned long long>(r.failed));
    return r.requests > 0 && r.failed == 0 ? 0 : 1;
  }
  const char* full_env = std::getenv("MOLVEK_BENCH_LOAD_FULL");
  const bool full = full_env && *full_env && std::string(full_env) != "0";
  const char* env = std::getenv("MOLVEK_BENCH_SECS");
  const int secs = env ? std::max(1, std::atoi(env)) : bench::sized(full ? 10 : 4, 1);
  const auto cpus = bench::affinity_cpus();
  std::set<std::string> picked(argv + 1, argv + argc);
  auto wanted = [&](const std::string& what) { return picked.empty() || picked.count(what) > 0; };
  std::printf("load engine against wrk and hey, nginx-light, a 1 KiB file, %d s each, median of %d rounds; %zu cpus in this "
              "process's set\n",
              secs, bench::sized(3, 1), cpus.size());
  std::vector<int> connections = bench::quick() ? std::vector<int>{20} : std::vector<int>{100, 1000};
  auto is_count = [](const std::string& arg) {
    return !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::vector<int> asked;
  for (const std::string& arg : picked)
    if (is_count(arg)) asked.push_back(std::atoi(arg.c_str()));
  if (!asked.empty()) connections = asked;
  std::erase_if(picked, is_count);
  const bool alone = picked.erase("alone") > 0;
  const bool trace_only = picked.erase("trace") > 0, trace_off_only = picked.erase("notrace") > 0;
  const Kind kinds[] = {{"address", "0.8x, CPU at most 1.5x", "1.5x"},
                        {"name", "0.8x, CPU at most 1.5x", "1.5x"},
                        {"https", "0.5x", "1x"}};
  // A self-signed certificate for localhost, made here.
  molvek::test::TempDir certs;
  molvek::testpeers::Pki pki(certs.path);
  const auto self_signed = pki.issue({.cn = "localhost", .dns = {"localhost"}, .ips = {"127.0.0.1"}, .stem = "server"}, true);
  const molvek::test::NginxPeer::Tls tls{self_signed.cert.string(), self_signed.key.string()};
  std::vector<std::size_t> steps;
  for (std::size_t n : bench::core_steps(cpus))
    if (full ? n != 8 || n == cpus.size() : n <= 4 || steps.empty()) steps.push_back(n);  // 2, 4 (and all)
  std::uint64_t failed = 0;
  for (std::size_t n : steps) {
    bench::CoreStep step(cpus, n);
    molvek::test::NginxPeer nginx(std::string(1024, 'x'), static_cast<int>(n), &tls);
    for (const Kind& kind : kinds) {
      if (!wanted(kind.name)) continue;
      const std::string port = std::to_string(std::string(kind.name) == "https" ? nginx.tls_port() : nginx.port());
      const std::string url = std::string(kind.name) == "address" ? "http://127.0.0.1:" + port + "/index.html"
                              : std::string(kind.name) == "name"  ? "http://localhost:" + port + "/index.html"
                                                                  : "https://localhost:" + port + "/index.html";
      for (int conns : connections) {
        // By default https at the first count alone.
        if (!full && asked.empty() && std::string(kind.name) == "https" && conns != connections.front()) continue;
        for (bool trace : {false, true}) {
          // Trace on is what the window sends: its rows are at 2 and 4 cores (and in the quick
          // run); trace off only in the full grid or when asked for.
          if (trace ? trace_off_only || (n > 4 && !bench::quick()) : trace_only || (!full && !trace_off_only)) continue;
          std::printf("%s (%s), %zu cores (%s), %d connections, %s: server, clients and engine on those cores, %zu "
                      "threads each\n",
                      kind.name, url.c_str(), n, step.label().c_str(), conns, trace ? "trace on" : "trace off", n);
          // The quick mode measures the engine alone for the kinds after the first: it only has to run.
          const bool peers = !alone && (!bench::quick() || &kind == &kinds[0]);
          std::vector<Figures> w, h, e;
          const int rounds = bench::sized(3, 1);
          for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 3; ++turn) {
              switch ((round + turn) % 3) {
                case 0:
                  if (peers) w.push_back(wrk(url, n, conns, secs));
                  break;
                case 1:
                  if (peers) h.push_back(hey(url, conns, secs));
                  break;
                default: e.push_back(ours(url, conns, secs, n, trace, failed));
              }
            }
          }
          auto by_rate = [](const Figures& a, const Figures& b) { return a.side.rate < b.side.rate; };
          std::printf("  rounds, req/s:");
          for (const auto& [who, all] : {std::pair{"wrk", &w}, std::pair{"hey", &h}, std::pair{"engine", &e}}) {
            if (all->empty()) continue;
            std::printf("  %s", who);
            for (const Figures& f : *all) std::printf(" %.0f", f.side.rate);
          }
          std::printf("   load average %.1f\n", bench::load_average());
          const Figures em = bench::median_of(e, by_rate);
          if (peers) {
            const Figures wm = bench::median_of(w, by_rate), hm = bench::median_of(h, by_rate);
            line("wrk", wm);
            line("hey", hm);
            line("engine", em);
            bench::print_ratio("engine/wrk", em.side, wm.side, kind.wrkGoal);
            bench::print_ratio("engine/hey", em.side, hm.side, kind.heyGoal);
          } else {
            line("engine", em);
          }
        }
      }
    }
  }
  std::printf("failed %llu\n", static_cast<unsigned long long>(failed));

  // System calls per request, counted: a read that finds nothing before the wait, or a second
  // read for an answer that fits one, shows here.
  if (wanted("calls")) {
    if (!bench::on_path("strace")) {
      std::printf("system calls: strace not found, not counted\n");
    } else {
      bench::CoreStep step(cpus, 2);
      molvek::test::NginxPeer nginx(std::string(1024, 'x'), 1, &tls);
      const int users = bench::sized(100, 20), calls_secs = bench::sized(3, 1);
      const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
      for (const std::string& url : {nginx.url(), "https://localhost:" + std::to_string(nginx.tls_port()) + "/index.html"}) {
        std::printf("system calls per request, %s (strace -ff, %d connections, %d s, one thread each, trace on; goal: at "
                    "most 1 read an answer that fits one read, the kept connection's peek included, none that "
                    "finds nothing), load average %.1f\n",
                    url.c_str(), users, calls_secs, bench::load_average());
        std::string out;
        if (auto ours = traced({self, "--calls-child", url, std::to_string(users), std::to_string(calls_secs)}, out)) {
          calls_line("engine", *ours, number_after(out, R"(requests ([0-9]+))"));
        } else {
          std::printf("  engine: the traced run failed: %s\n", out.c_str());
        }
        if (auto theirs = traced({"wrk", "-t1", "-c" + std::to_string(users), "-d" + std::to_string(calls_secs) + "s", url}, out)) {
          calls_line("wrk", *theirs, number_after(out, R"(([0-9]+) requests in)"));
        } else {
          std::printf("  wrk: the traced run failed: %s\n", out.c_str());
        }
      }
    }
  }
  if (!wanted("memory")) return 0;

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
  // The memory run is 20 s (a minute in the full grid) unless told otherwise: what a long test
  // holds, not a burst.
  const char* memory_env = std::getenv("MOLVEK_BENCH_MEMORY_SECS");
  const int memory_secs = memory_env ? std::max(1, std::atoi(memory_env)) : bench::sized(full ? 60 : 20, 1);
  const double cpu0 = bench::process_cpu_secs();
  const int users = bench::sized(1000, 20);
  auto r = engine(url, users, memory_secs, 0, false);
  const double cpu = bench::process_cpu_secs() - cpu0;
  done = true;
  sampler.join();
  std::printf("%d users for %d s on %zu cpus: %llu requests, peak PSS %.1f MiB (%.1f MiB before), CPU %.1f s (%.2f s per 100k "
              "requests), load average %.1f\n",
              users, memory_secs, cpus.size(), static_cast<unsigned long long>(r.requests), peak / 1024.0, base / 1024.0,
              cpu, r.requests ? cpu * 100000.0 / static_cast<double>(r.requests) : 0.0, bench::load_average());
  return 0;
}
