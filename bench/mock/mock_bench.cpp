// Requests per second and p99 latency of the mock server against nginx-light serving the same
// body as a static file, and against Prism mocking an OpenAPI document with the same routes and
// examples (goals: at least nginx-light's rate and at least 5x Prism's). The load is wrk's, with
// "Connection: close" in every request, 50 at once: each server answers it by closing, so every
// call is a new connection. wrk, not hey: hey spends some three times the server's CPU on a call,
// so on shared cores it, not the server, would set the rate. It measures at 2, 4, 8 and all the
// cores of this process's set (bench/support/cores.hpp): the servers and wrk are held to the same
// CPUs, the mock server and nginx with an event loop (worker) a core and wrk with a thread a
// core. Before the rounds a run of wrk's script checks that every answer of each server is a 200
// with the whole body (the quick mode's one round is that run), and nginx's log tells that each
// of its calls came on a connection of its own. The mock server and nginx take turns over a few
// rounds, so a load that comes and goes on the machine falls on both; the medians are compared,
// each beside the server's CPU time per request and wrk's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "bench/support/child.hpp"
#include "bench/support/cores.hpp"
#include "bench/support/quick.hpp"
#include "bench/support/rounds.hpp"
#include "bench/support/wrk.hpp"
#include "core/mock/server.hpp"
#include "tests/support/nginx_peer.hpp"

namespace {

using molvek::bench::load_average;
using molvek::bench::median_of;
using molvek::bench::number_after;
using molvek::model::Example;
using molvek::model::HttpRequest;

const int kSecs = 1;  // a round of wrk, its shortest
// Prism's one measured run: long enough for Node's compiler to have warmed to its calls (in a
// second its rate is half of what it comes to).
const int kPrismSecs = molvek::bench::sized(3, 1);
const int kConcurrency = molvek::bench::sized(50, 10);
const int kRounds = molvek::bench::sized(3, 1);
constexpr const char* kUserBody = R"({"id":"42","name":"Ann","createdAt":"2026-01-01T00:00:00Z"})";

struct Figures {
  double rate = 0;
  double p99_ms = 0;
  bool ok = false;
  molvek::bench::Side side;  // the server's CPU time over the calls
  double load_us = 0;        // wrk's CPU time a call
};

// A round of wrk on `threads` threads; `server_cpu` reads the server's CPU time so far, in
// seconds. Not ok when wrk failed, a socket failed or an answer was not a 2xx or 3xx. With
// `check`, the script beside this file (answers.lua) also compares every answer with a 200 of
// `check`, which costs wrk a call into Lua each, and prints how many it saw; then not ok when one
// differed or none came.
template <class Cpu>
Figures wrk(const std::filesystem::path& here, const char* who, const std::string& url, std::size_t threads,
            Cpu server_cpu, const char* check = nullptr, int secs = kSecs) {
  std::vector<std::string> command{"wrk", "-t" + std::to_string(threads), "-c" + std::to_string(kConcurrency),
                                   "-d" + std::to_string(secs) + "s", "--latency", "-H", "Connection: close"};
  if (check) command.insert(command.end(), {"-s", (here / "answers.lua").string()});
  command.push_back(url);
  if (check) command.insert(command.end(), {"--", check});
  const double cpu0 = server_cpu();
  const auto run = molvek::bench::run_command(command);
  const double cpu = server_cpu() - cpu0;
  Figures f;
  f.rate = number_after(run.output, R"(Requests/sec:\s+([0-9.]+))");
  f.p99_ms = molvek::bench::wrk_ms(run.output, " 99%");
  const double answered = number_after(run.output, R"(([0-9]+) requests in)");
  // wrk prints these lines only when their counts are not all zero.
  const bool failures = run.output.find("Socket errors") != std::string::npos || run.output.find("Non-2xx") != std::string::npos;
  f.ok = run.exited_ok() && f.rate > 0 && answered > 0 && !failures;
  if (check) {
    std::smatch m;
    const bool counted = std::regex_search(run.output, m, std::regex(R"(answers ([0-9]+) wrong ([0-9]+))"));
    const long answers = counted ? std::stol(m[1]) : 0, wrong = counted ? std::stol(m[2]) : 0;
    f.ok = f.ok && answers > 0 && wrong == 0;
    std::printf("  %-6s %ld answers checked, %ld not a 200 with the whole body%s\n", who, answers, wrong,
                f.ok ? "" : ": FAILED");
  }
  f.side = {f.rate, cpu, answered};
  f.load_us = molvek::bench::cpu_us_per_request(run.cpuSecs, answered);
  if (!f.ok) std::cerr << run.output << "\n";
  return f;
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

/// The requests whose examples match the OpenAPI document beside this file.
std::vector<HttpRequest> requests() {
  auto example = [](std::uint16_t status, std::string name, std::string type, std::string body) {
    Example e;
    e.status = status;
    e.name = std::move(name);
    e.headers = {{"Content-Type", std::move(type), true}};
    e.body = std::move(body);
    return e;
  };
  HttpRequest user, health, order;
  user.method = "GET";
  user.url = "{{base}}/users/{{id}}";
  user.examples = {example(200, "OK", "application/json", R"({"id":"{{id}}","name":"Ann","createdAt":"2026-01-01T00:00:00Z"})"),
                   example(404, "Not Found", "application/json", R"({"error":"not_found","message":"No item with id {{id}}"})")};
  health.method = "GET";
  health.url = "{{base}}/health";
  health.examples = {example(200, "OK", "text/plain", "ok")};
  order.method = "POST";
  order.url = "{{base}}/orders";
  order.examples = {example(201, "Created", "application/json", R"({"id":"o1","status":"created"})")};
  return {user, health, order};
}

bool by_rate(const Figures& a, const Figures& b) { return a.rate < b.rate; }

void print(const char* who, const Figures& f) {
  std::printf("  %-6s %10.0f requests/s   p99 %7.2f ms   server CPU %6.1f us/req   wrk CPU %6.1f us/req\n", who, f.rate,
              f.p99_ms, f.side.cpu_us(), f.load_us);
}

// Prism on a port of its own until destroyed; `url` is empty when it is not installed or did not
// start within a minute.
struct Prism {
  explicit Prism(const std::filesystem::path& here) {
    const auto bin = here / "node_modules" / ".bin" / "prism";
    if (!std::filesystem::exists(bin)) return;
    const int port = free_port();
    peer.emplace(std::vector<std::string>{bin.string(), "mock", (here / "openapi.json").string(), "-h", "127.0.0.1", "-p",
                                          std::to_string(port)});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!listening(port) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // Prism prints no machine-readable ready line
    if (listening(port)) url = "http://127.0.0.1:" + std::to_string(port) + "/users/42";
  }
  std::optional<molvek::bench::RunningPeer> peer;
  std::string url;
};

// One core count: the mock server and nginx over the rounds, then Prism; false when a call of
// the mock server failed.
bool measure(const std::filesystem::path& here, const std::vector<int>& cpus, std::size_t n) {
  namespace bench = molvek::bench;
  bench::CoreStep step(cpus, n);
  // An event loop a core: the step's affinity mask is the server's.
  auto server = molvek::mock::MockServer::start(0, molvek::mock::build_routes(requests()));
  if (!server) {
    std::cerr << server.error().message << "\n";
    return false;
  }
  // As many workers as the mock server has loops.
  molvek::test::NginxPeer nginx(kUserBody, static_cast<int>(n));
  const int nginx_pid = nginx.pid();
  std::printf("%zu cores (%s): GET /users/42, wrk %d s a round, %d connections at once, a new connection per call; %zu event "
              "loops, %zu wrk threads\n",
              n, step.label().c_str(), kSecs, kConcurrency, (*server)->loop_count(), n);
  const std::string mock_url = (*server)->url() + "/users/42";
  const auto nginx_cpu = [&] { return bench::tree_cpu_secs(nginx_pid); };
  // The quick mode's one round is a checked one; the full rounds are measured without the script.
  const char* round_check = bench::quick() ? kUserBody : nullptr;
  bool mock_ok = round_check || wrk(here, "mock", mock_url, n, bench::process_cpu_secs, kUserBody).ok;
  bool nginx_ok = round_check || wrk(here, "nginx", nginx.url(), n, nginx_cpu, kUserBody).ok;
  std::vector<Figures> mock_rounds, nginx_rounds;
  for (int round = 0; round < kRounds; ++round) {
    const double load = load_average();
    mock_rounds.push_back(wrk(here, "mock", mock_url, n, bench::process_cpu_secs, round_check));
    nginx_rounds.push_back(wrk(here, "nginx", nginx.url(), n, nginx_cpu, round_check));
    mock_ok = mock_ok && mock_rounds.back().ok;
    nginx_ok = nginx_ok && nginx_rounds.back().ok;
    std::printf("  round %d (load average %.1f): mock %.0f requests/s, nginx-light %.0f requests/s, ratio %.2f\n", round + 1,
                load, mock_rounds.back().rate, nginx_rounds.back().rate,
                nginx_rounds.back().rate > 0 ? mock_rounds.back().rate / nginx_rounds.back().rate : 0.0);
  }
  (*server)->stop();
  // The mock server closes after every answer by design; nginx's log tells its connections.
  std::printf("  nginx  %zu requests logged over %zu connections%s\n", nginx.logged(), nginx.connections(),
              nginx_ok && nginx.logged() == nginx.connections() ? "" : ": not one a call");
  const Figures mock = median_of(mock_rounds, by_rate);
  const Figures static_file = median_of(nginx_rounds, by_rate);
  print("mock", mock);
  print("nginx", static_file);
  bench::print_ratio("mock/nginx-light", mock.side, static_file.side, "at least 1x");
  Prism prism(here);
  if (prism.url.empty()) {
    std::puts("  prism  not installed (`make bench` installs bench/mock's lock) or not started; no ratio");
    return mock_ok;
  }
  const auto prism_cpu = [&] { return prism.peer->cpu_secs(); };
  if (!round_check && !wrk(here, "prism", prism.url, n, prism_cpu, kUserBody).ok) return mock_ok;
  const Figures p = wrk(here, "prism", prism.url, n, prism_cpu, round_check, kPrismSecs);
  print("prism", p);
  bench::print_ratio("mock/Prism", mock.side, p.side, "at least 5x");
  return mock_ok;
}

}  // namespace

int main() {
  if (!molvek::bench::on_path("wrk")) {
    std::puts("mock: wrk is not installed (scripts/deps.sh installs it); nothing measured");
    return 0;
  }
  const std::filesystem::path here = std::filesystem::path(MOLVEK_SOURCE_DIR) / "bench" / "mock";
  const auto cpus = molvek::bench::affinity_cpus();
  std::printf("mock server against nginx-light and Prism; medians of %d rounds; %zu cpus in this process's set\n", kRounds,
              cpus.size());
  bool ok = true;
  for (std::size_t n : molvek::bench::core_steps(cpus)) ok = measure(here, cpus, n) && ok;
  return ok ? 0 : 1;
}
