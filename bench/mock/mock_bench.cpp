// Requests per second and p99 latency of the mock server against Prism mocking an OpenAPI
// document with the same routes and examples, and against nginx-light serving the same body as
// a static file, all measured by `hey` (goals: at least 5x Prism's rate and at least half of
// nginx-light's). Every call is a new connection (-disable-keepalive), 50 at once. It measures at
// 2, 4, 8 and all the cores of this process's set (bench/support/cores.hpp): the servers and hey
// are held to the same CPUs, the mock server and nginx with an event loop (worker) a core. The
// mock server and nginx take turns over a few rounds, so a load that comes and goes on the
// machine falls on both; the medians are compared, each beside the server's CPU time per request.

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
#include "core/mock/server.hpp"
#include "tests/support/nginx_peer.hpp"

namespace {

using molvek::bench::load_average;
using molvek::bench::median_of;
using molvek::model::Example;
using molvek::model::HttpRequest;

const int kCalls = molvek::bench::sized(10000, 200);
const int kConcurrency = molvek::bench::sized(50, 10);
const int kRounds = molvek::bench::sized(3, 1);
constexpr const char* kUserBody = R"({"id":"42","name":"Ann","createdAt":"2026-01-01T00:00:00Z"})";

struct Figures {
  double rate = 0;
  double p99_ms = 0;
  bool ok = false;
  molvek::bench::Side side;  // the server's CPU time over the calls
};

// `server_cpu` reads the server's CPU time so far, in seconds.
template <class Cpu>
Figures hey(const std::string& url, Cpu server_cpu) {
  const double cpu0 = server_cpu();
  const std::string out = molvek::bench::run_command({"hey", "-disable-keepalive", "-c", std::to_string(kConcurrency), "-n",
                                                      std::to_string(kCalls), url})
                              .output;
  const double cpu = server_cpu() - cpu0;
  Figures f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) f.rate = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(99%+ in ([0-9.]+) secs)"))) f.p99_ms = std::stod(m[1]) * 1000;
  double answered = 0;
  if (std::regex_search(out, m, std::regex(R"(\[200\]\s+([0-9]+) responses)"))) answered = std::stod(m[1]);
  f.ok = f.rate > 0 && answered > 0;
  f.side = {f.rate, cpu, answered};
  if (!f.ok) std::cerr << out << "\n";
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
  std::printf("  %-6s %10.0f requests/s   p99 %7.2f ms   server CPU %6.1f us/req\n", who, f.rate, f.p99_ms,
              f.side.cpu_us());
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
  std::printf("%zu cores (%s): GET /users/42, %d calls, %d connections at once, a new connection per call; %zu event loops\n",
              n, step.label().c_str(), kCalls, kConcurrency, (*server)->loop_count());
  std::vector<Figures> mock_rounds, nginx_rounds;
  bool mock_ok = true;
  for (int round = 0; round < kRounds; ++round) {
    const double load = load_average();
    mock_rounds.push_back(hey((*server)->url() + "/users/42", bench::process_cpu_secs));
    nginx_rounds.push_back(hey(nginx.url(), [&] { return bench::tree_cpu_secs(nginx_pid); }));
    mock_ok = mock_ok && mock_rounds.back().ok;
    std::printf("  round %d (load average %.1f): mock %.0f requests/s, nginx-light %.0f requests/s, ratio %.2f\n", round + 1,
                load, mock_rounds.back().rate, nginx_rounds.back().rate,
                nginx_rounds.back().rate > 0 ? mock_rounds.back().rate / nginx_rounds.back().rate : 0.0);
  }
  (*server)->stop();
  const Figures mock = median_of(mock_rounds, by_rate);
  const Figures static_file = median_of(nginx_rounds, by_rate);
  print("mock", mock);
  print("nginx", static_file);
  bench::print_ratio("mock/nginx-light", mock.side, static_file.side, "at least 0.5x");
  Prism prism(here);
  if (prism.url.empty()) {
    std::puts("  prism  not installed (`make bench` installs bench/mock's lock) or not started; no ratio");
    return mock_ok;
  }
  const Figures p = hey(prism.url, [&] { return prism.peer->cpu_secs(); });
  print("prism", p);
  bench::print_ratio("mock/Prism", mock.side, p.side, "at least 5x");
  return mock_ok;
}

}  // namespace

int main() {
  if (!molvek::bench::on_path("hey")) {
    std::puts("mock: hey is not installed (scripts/deps.sh installs it); nothing measured");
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
