// Cost of the send pipeline against plain libcurl, to a server in this process:
//   1. 2,000 keep-alive GETs, nine rounds of each: send_http with full capture (sharing one session, so connections
//      are kept alive as in the plain loop; and with a fresh session per send, as sends run)
//      vs one reused easy handle.                                          goal <= 1.3x
//      Beside it, plain libcurl sending the very request send_http sends (no goal).
//   2. one 50 MB response: time and peak memory vs plain libcurl writing into a string.
//                                                      goal <= 1.5x time, <= 2x body extra memory
// Memory is measured in a child process per variant (peak RSS above the RSS before the send).

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child.hpp"
#include "bench/support/keep_alive_server.hpp"
#include "bench/support/quick.hpp"
#include "bench/support/rounds.hpp"
#include "core/http/send.hpp"

namespace asio = boost::asio;
using molvek::http::HttpResponse;
using Clock = std::chrono::steady_clock;

namespace {

const int kRequests = molvek::bench::sized(2000, 50);
const int kRounds = molvek::bench::sized(9, 1);

using molvek::bench::median_of;
const std::size_t kBig = molvek::bench::sized<std::size_t>(50u << 20, 1u << 20);

// "/" answers "ok", "/big" 50 MB.
molvek::bench::KeepAliveServer make_server() {
  using molvek::bench::KeepAliveServer;
  return KeepAliveServer({{"/", KeepAliveServer::ok("ok", "Content-Type: text/plain\r\n")},
                          {"/big", KeepAliveServer::ok(std::string(kBig, 'x'))}});
}

std::size_t collect(char* d, std::size_t s, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(d, s * n);
  return s * n;
}

// Wall time and the CPU time of this thread over a loop of sends (the server runs on a thread of
// its own, not counted).
struct Cost {
  double ms = 0;
  double cpuSecs = 0;
};

template <class Fn>
Cost timed(Fn fn) {
  const double cpu0 = molvek::bench::thread_cpu_secs();
  const auto t0 = Clock::now();
  fn();
  return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), molvek::bench::thread_cpu_secs() - cpu0};
}

// The second control, plain libcurl sending the request a send of ours puts on the wire:
// the same header lines beside Host (trace ids of the same length) and the same decoding.
// It is no goal: it tells the cost of the request's bytes inside libcurl from the pipeline's.
curl_slist* same_request_lines() {
  curl_slist* lines = nullptr;
  for (const char* line : {"traceparent: 00-0123456789abcdef0123456789abcdef-0123456789abcdef-01",
                           "x-request-id: 0123456789abcdef0123456789abcdef", "user-agent: Molvek/1.0.9", "accept: */*",
                           "accept-encoding: gzip,deflate,br", "Expect:"}) {
    lines = curl_slist_append(lines, line);
    if (!lines) std::abort();
  }
  return lines;
}

Cost plain_loop(CURL* e, const std::string& url, int n) {
  std::string body;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  return timed([&] {
    for (int i = 0; i < n; ++i) {
      body.clear();
      if (curl_easy_perform(e) != CURLE_OK) std::abort();
    }
  });
}

molvek::transport::SendOptions options() {
  molvek::transport::SendOptions o;
  o.proxy.mode = molvek::transport::ProxyMode::none;
  o.tls.useSystemCa = false;
  o.cookies = false;
  return o;
}

// One send on its own session, as the program sends an answer it shows.
HttpResponse one_send(asio::io_context& io, const std::string& url) {
  auto f = asio::co_spawn(io, molvek::http::send_http(io.get_executor(), {"GET", url, {}, {}}, options(), nullptr),
                          asio::use_future);
  io.run();
  auto out = f.get();
  if (!std::holds_alternative<HttpResponse>(out)) {
    std::fprintf(stderr, "send failed: %s\n", std::get<molvek::http::SendError>(out).error.message.c_str());
    std::abort();
  }
  return std::get<HttpResponse>(std::move(out));
}

// shared: the sends of one party that sends one request after another over kept-alive
// connections, driven as the program drives its only such party, a load test's user: one
// session run by its loop's own thread, the party's own connections in it, the client it built
// once and the memo of its URL; unlike a load-test user, each send keeps its whole timeline.
// Otherwise each send builds its own session, client and connection, as a send from the
// window does. The sends are awaited one after another in one coroutine, as the program's
// callers await theirs, on the executor the session's handlers run on.
Cost ours_loop(const std::string& url, int n, bool shared) {
  asio::io_context io;
  auto session = shared ? molvek::http::Session::create_on_loop(io.get_executor()) : nullptr;
  auto client = molvek::transport::build_client(options(), url);
  if (!client) std::abort();
  asio::any_io_executor ex = session ? session->strand() : asio::any_io_executor(io.get_executor());
  const auto opts = options();
  auto sends = [&]() -> asio::awaitable<void> {
    // Made and dropped on the session's loop, as the pool's owner must.
    auto pool = shared ? std::make_shared<molvek::http::ConnectionPool>(session) : nullptr;
    molvek::http::UrlMemo memo;
    for (int i = 0; i < n; ++i) {
      molvek::http::SendParams params;
      if (shared) {
        params.connections = pool;
        params.client = &*client;
        params.urlMemo = &memo;
      }
      // (Arguments built beforehand: g++ 12 mishandles temporaries in a co_await's call.)
      molvek::http::Request request{"GET", url, {}, {}};
      auto out = co_await molvek::http::send_http(ex, std::move(request), opts, nullptr, std::move(params));
      auto* r = std::get_if<HttpResponse>(&out);
      if (!r) {
        std::fprintf(stderr, "send failed: %s\n", std::get<molvek::http::SendError>(out).error.message.c_str());
        std::abort();
      }
      if (r->body != "ok") std::abort();
    }
  };
  asio::co_spawn(ex, sends(), [](const std::exception_ptr& e) {
    if (e) std::rethrow_exception(e);
  });
  return timed([&] { io.run(); });
}

long rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Runs `fn` in a child; answers {milliseconds, peak RSS above the start} measured there.
template <class Fn>
std::pair<double, double> in_child(Fn fn) {
  const auto child = molvek::bench::run_in_child([&] {
    const long before = rss_bytes();
    const double ms = fn();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double figures[2] = {ms, static_cast<double>(ru.ru_maxrss) * 1024.0 - static_cast<double>(before)};
    return std::string(reinterpret_cast<const char*>(figures), sizeof figures);
  });
  if (!child.ok || child.bytes.size() != 2 * sizeof(double)) std::abort();
  double figures[2];
  std::memcpy(figures, child.bytes.data(), sizeof figures);
  return {figures[0], figures[1]};
}

// `bench_http instructions`: the keep-alive sends of both sides and nothing else, for an
// instruction count per send: after a warm-up of each (the connection, the built-in roots),
// measured_plain, measured_same (plain libcurl sending our request) and measured_ours send
// kRequests each, so callgrind's inclusive count of each over kRequests is its cost per send:
//   valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file=cg.out bench_http instructions
//   callgrind_annotate --inclusive=yes cg.out-01 | grep measured_      (the sending thread)
[[gnu::noinline]] void measured_plain(CURL* e, const std::string& url) { plain_loop(e, url, kRequests); }
[[gnu::noinline]] void measured_ours(const std::string& url) { ours_loop(url, kRequests, true); }
[[gnu::noinline]] void measured_same(CURL* e, const std::string& url, curl_slist* lines) {
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, lines);  // (and a body of its own, so it is not folded into measured_plain)
  plain_loop(e, url, kRequests);
}

int instructions_row(const std::string& url) {
  CURL* e = curl_easy_init();
  plain_loop(e, url, 10);
  measured_plain(e, url);
  curl_easy_cleanup(e);
  CURL* same = curl_easy_init();
  curl_slist* lines = same_request_lines();
  curl_easy_setopt(same, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(same, CURLOPT_ACCEPT_ENCODING, "");
  plain_loop(same, url, 10);
  measured_same(same, url, lines);
  curl_easy_cleanup(same);
  curl_slist_free_all(lines);
  ours_loop(url, 10, true);
  measured_ours(url);
  std::printf("keep-alive GETs x%d of each side sent\n", kRequests);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto server = make_server();
  const std::string small = server.url("/");
  if (argc > 1 && std::strcmp(argv[1], "instructions") == 0) return instructions_row(small);

  // Rounds of both, one after the other and in turns first, and the median of each: a busy
  // machine slows some rounds of either, rarely the middle one. The CPU ratio is the median of
  // each round's own ratio, so that a slow stretch of the machine weighs on both sides of it.
  CURL* e = curl_easy_init();
  CURL* same = curl_easy_init();
  curl_slist* lines = same_request_lines();
  curl_easy_setopt(same, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(same, CURLOPT_ACCEPT_ENCODING, "");
  plain_loop(e, small, 100);  // warm-up
  plain_loop(same, small, 100);
  ours_loop(small, 100, true);
  std::vector<double> plains, ourses, plain_cpus, ours_cpus, same_cpus, cpu_ratios;
  for (int round = 0; round < kRounds; ++round) {
    Cost p, o;
    if (round % 2 == 0) {
      p = plain_loop(e, small, kRequests);
      o = ours_loop(small, kRequests, true);
    } else {
      o = ours_loop(small, kRequests, true);
      p = plain_loop(e, small, kRequests);
    }
    plains.push_back(p.ms);
    plain_cpus.push_back(p.cpuSecs);
    ourses.push_back(o.ms);
    ours_cpus.push_back(o.cpuSecs);
    if (p.cpuSecs > 0) cpu_ratios.push_back(o.cpuSecs / p.cpuSecs);
    same_cpus.push_back(plain_loop(same, small, kRequests).cpuSecs);
  }
  curl_easy_cleanup(e);
  curl_easy_cleanup(same);
  curl_slist_free_all(lines);
  const double plain = median_of(plains), ours = median_of(ourses);
  const double plain_cpu = median_of(plain_cpus) * 1e6 / kRequests, ours_cpu = median_of(ours_cpus) * 1e6 / kRequests;
  const double same_cpu = median_of(same_cpus) * 1e6 / kRequests;
  const double fresh = ours_loop(small, kRequests, false).ms;
  std::printf("keep-alive GETs x%d (median of %d rounds): plain libcurl %.1f ms (%.1f us/req), send_http %.1f ms (%.1f us/req), ratio %.2fx (goal <= 1.3x)\n",
              kRequests, kRounds, plain, plain * 1000 / kRequests, ours, ours * 1000 / kRequests, ours / plain);
  std::printf("  CPU per request: plain libcurl %.1f us, send_http %.1f us, ratio %.2fx (median of the rounds' ratios; goal <= 1.3x); load average %.1f\n",
              plain_cpu, ours_cpu, cpu_ratios.empty() ? 0.0 : median_of(cpu_ratios), molvek::bench::load_average());
  std::printf("  CPU per request of plain libcurl sending send_http's request (its header lines, decoding on): %.1f us; send_http %.2fx of it (no goal)\n",
              same_cpu, same_cpu > 0 ? ours_cpu / same_cpu : 0.0);
  std::printf("  send_http as sends run by default (own client and connection each): %.1f ms, ratio %.2fx\n", fresh,
              fresh / plain);

  const std::string big = server.url("/big");
  auto [plain_ms, plain_mem] = in_child([&] {
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, big.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    auto t0 = Clock::now();
    if (curl_easy_perform(h) != CURLE_OK || body.size() != kBig) std::abort();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    curl_easy_cleanup(h);
    return ms;
  });
  auto [ours_ms, ours_mem] = in_child([&] {
    asio::io_context io;
    auto t0 = Clock::now();
    auto r = one_send(io, big);
    if (r.sizeBytes != kBig) std::abort();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  });
  const double mb = 1024.0 * 1024.0;
  std::printf("%zu MB response: plain libcurl %.1f ms, %.1f MB extra; send_http %.1f ms, %.1f MB extra\n", kBig >> 20, plain_ms,
              plain_mem / mb, ours_ms, ours_mem / mb);
  std::printf("  time ratio %.2fx (goal <= 1.5x); extra memory %.2fx the body (goal <= 2x)\n", ours_ms / plain_ms,
              ours_mem / static_cast<double>(kBig));
  return 0;
}
