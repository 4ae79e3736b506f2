// Requests per second and p99 latency of the mock server against Prism mocking an OpenAPI
// document with the same routes and examples, and against nginx-light serving the same body as
// a static file, all measured by `hey` in one run (goals: at least 5x Prism's rate and at least
// half of nginx-light's). Every call is a new connection (-disable-keepalive), 50 at once. The
// mock server and nginx take turns over a few rounds, so a load that comes and goes on the
// machine falls on both; the medians are compared.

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

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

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

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct Figures {
  double rate = 0;
  double p99_ms = 0;
  bool ok = false;
};

Figures hey(const std::string& url) {
  const std::string out = capture("hey -disable-keepalive -c " + std::to_string(kConcurrency) + " -n " +
                                  std::to_string(kCalls) + " '" + url + "' 2>&1");
  Figures f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) f.rate = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(99%+ in ([0-9.]+) secs)"))) f.p99_ms = std::stod(m[1]) * 1000;
  f.ok = f.rate > 0 && out.find("[200]") != std::string::npos;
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
  std::printf("%-6s %10.0f requests/s   p99 %7.2f ms\n", who, f.rate, f.p99_ms);
}


}  // namespace

int main() {
  if (capture("command -v hey").empty()) {
    std::puts("mock: hey is not installed (scripts/deps.sh installs it); nothing measured");
    return 0;
  }
  const std::filesystem::path here = std::filesystem::path(MOLVEK_SOURCE_DIR) / "bench" / "mock";
  const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
  boost::asio::thread_pool pool(threads);
  auto server = molvek::mock::MockServer::start(pool.get_executor(), 0, molvek::mock::build_routes(requests()));
  if (!server) {
    std::cerr << server.error().message << "\n";
    return 1;
  }
  // As many workers as the mock server has threads.
  molvek::test::NginxPeer nginx(kUserBody, static_cast<int>(threads));
  std::vector<Figures> mock_rounds, nginx_rounds;
  bool mock_ok = true;
  for (int round = 0; round < kRounds; ++round) {
    const double load = load_average();
    mock_rounds.push_back(hey((*server)->url() + "/users/42"));
    nginx_rounds.push_back(hey(nginx.url()));
    mock_ok = mock_ok && mock_rounds.back().ok;
    std::printf("round %d (load average %.1f): mock %.0f requests/s, nginx-light %.0f requests/s, ratio %.2f\n", round + 1,
                load, mock_rounds.back().rate, nginx_rounds.back().rate,
                nginx_rounds.back().rate > 0 ? mock_rounds.back().rate / nginx_rounds.back().rate : 0.0);
  }
  boost::asio::co_spawn(pool, (*server)->stop(), boost::asio::use_future).get();
  const Figures mock = median_of(mock_rounds, by_rate);
  const Figures static_file = median_of(nginx_rounds, by_rate);

  std::optional<Figures> prism;
  const auto prism_bin = here / "node_modules" / ".bin" / "prism";
  if (std::filesystem::exists(prism_bin)) {
    const int port = free_port();
    std::fflush(stdout);  // the child's freopen would print what is buffered a second time
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string p = std::to_string(port), doc = (here / "openapi.json").string(), bin = prism_bin.string();
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      ::execl(bin.c_str(), bin.c_str(), "mock", doc.c_str(), "-h", "127.0.0.1", "-p", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!listening(port) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // Prism prints no machine-readable ready line
    if (listening(port)) prism = hey("http://127.0.0.1:" + std::to_string(port) + "/users/42");
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  std::printf("GET /users/42, %d calls, %d connections at once, a new connection per call; medians of %d rounds;"
              " %u threads, load average %.1f\n",
              kCalls, kConcurrency, kRounds, threads, load_average());
  print("mock", mock);
  print("nginx", static_file);
  std::printf("ratio  %.2fx nginx-light's rate (goal at least 0.5x)\n",
              static_file.rate > 0 ? mock.rate / static_file.rate : 0.0);
  if (prism) {
    print("prism", *prism);
    std::printf("ratio  %.1fx Prism's rate (goal at least 5x)\n", prism->rate > 0 ? mock.rate / prism->rate : 0.0);
  } else {
    std::puts("prism  not installed (`make bench` installs bench/mock's lock); no ratio");
  }
  return mock_ok ? 0 : 1;
}
