// gRPC calls over loopback against the @grpc/grpc-js peer (tests/peers/grpc/server.js):
// - 2,000 unary calls, each with its own channel (set-up and driver, as a command makes them),
//   beside a grpc-js client making a client per call in the same run (goal: at most 1x);
// - a server stream of 200,000 small messages through the driver to an event sink that counts
//   (each event a JSON value, as the channel gets it): messages per second and peak PSS,
//   beside the grpc-js client reading the same stream and a bare HTTP/2 client that only counts
//   the messages (bare_stream.hpp), each with the server's CPU time over its call: near the
//   call's wall time, the server's sending is what bounds the row;
// - reflection of a 200-file schema: the time.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/grpc/bare_stream.hpp"
#include "bench/support/pss.hpp"
#include "bench/support/quick.hpp"
#include "bench/support/rounds.hpp"
#include "core/grpc/grpc.hpp"
#include "tests/support/node_peer.hpp"

namespace asio = boost::asio;
using namespace molvek;
using Clock = std::chrono::steady_clock;

namespace {

using molvek::bench::load_average;
using molvek::bench::median_of;
using molvek::bench::pss_kib;

asio::thread_pool& pool() {
  static asio::thread_pool p(3);
  return p;
}

template <class T>
T run(asio::awaitable<T> work) {
  auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
  return std::move(*asio::co_spawn(pool(), wrapped(std::move(work)), asio::use_future).get());
}


/// User and system CPU time of this process so far.
double cpu_ms_now() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// The child of this process whose command line names `script`, or 0.
int child_running(const std::string& script) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != ::getpid()) continue;
    std::ifstream cmd(entry.path() / "cmdline");
    const std::string argv((std::istreambuf_iterator<char>(cmd)), {});
    if (argv.find(script) != std::string::npos) return std::stoi(name);
  }
  return 0;
}

/// User and system CPU time of process `pid` so far (0 when it cannot be read).
double cpu_ms_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (pid == 0 || close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) rest >> field;  // state .. cmajflt
  double utime = 0, stime = 0;
  rest >> utime >> stime;
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

model::GrpcSettings settings(const std::string& method, const std::string& message) {
  model::GrpcSettings s;
  s.service = "molvek.test.TestService";
  s.method = method;
  s.message = message;
  return s;
}

grpc::CallOutcome one_call(const std::string& url, const model::GrpcSettings& s, grpc::EventSink sink) {
  resolve::ResolvedRequest r;
  r.method = "POST";
  r.url = url;
  transport::SendOptions o;
  o.trace = false;
  auto setup = run(grpc::call_grpc(pool().get_executor(), r, s, o, {}));
  if (!setup) throw std::runtime_error(setup.error().message);
  return run(grpc::drive_call(std::move(*setup), s.message, {}, grpc::call_timeout(30000), std::move(sink)));
}

double node_ms(const std::string& mode, int port, int count) {
  test::ChildPeer node({"node", test::source_dir() + "/bench/grpc/node_client.js", mode, std::to_string(port), std::to_string(count)});
  return node.info().at("ms").get<double>();
}

}  // namespace

int main(int argc, char** argv) {
  // "unary", "stream" or "reflect": one part alone (to profile it).
  const std::string only = argc > 1 ? argv[1] : "";
  auto part = [&](const char* name) { return only.empty() || only == name; };
  test::TempDir big;
  for (int i = 0; i < bench::sized(200, 5); ++i) {
    std::ofstream f(big.path + "/f" + std::to_string(i) + ".proto");
    f << "syntax = \"proto3\";\npackage big" << i << ";\nmessage M { string a = 1; int64 b = 2; repeated string c = 3; }\n"
      << "service S { rpc Call(M) returns (M); }\n";
  }
  test::ChildPeer server({"node", test::source_dir() + "/tests/peers/grpc/server.js", "--protos", big.path});
  const int port = server.port("port");
  const std::string url = "grpc://127.0.0.1:" + std::to_string(port);

  const int kUnary = bench::sized(2000, 20);
  auto empty = settings("EmptyCall", "");
  one_call(url, empty, nullptr);  // warm: the schema is cached from here on, as for a user's second call
  auto t = Clock::now();
  if (part("unary")) {
    for (int i = 0; i < kUnary; ++i) {
      auto o = one_call(url, empty, nullptr);
      if (o.code != 0) throw std::runtime_error(o.message);
    }
    double ours = ms_since(t);
    double node = node_ms("unary", port, kUnary);
    std::printf("unary x%d, a channel each: %.0f ms; grpc-js client per call: %.0f ms; ratio %.2f (goal <= 1)\n", kUnary,
                ours, node, ours / node);
  }

  // Ours and the grpc-js client take turns over a few rounds, so a load that comes and goes on
  // the machine falls on both; the medians are compared. The CPU time of this process shows how
  // much of the wall time is ours and how much the peer's.
  const int kStream = bench::sized(200000, 2000);
  const int kRounds = bench::sized(3, 1);
  std::vector<double> ours_ms, node_ms_rounds, cpu_ms, bare_ms;
  // The server's CPU time over each client's call: near the call's wall time, the server's
  // sending is what both clients wait on.
  const int server_pid = child_running("tests/peers/grpc/server.js");
  std::vector<double> server_ours, server_node, server_bare;
  std::string bare_fault;
  long pss_before = pss_kib();
  long pss_peak = pss_before;
  std::string code;
  for (int round = 0; round < kRounds && part("stream"); ++round) {
    const double load = load_average();
    std::uint64_t messages = 0;
    const double cpu0 = cpu_ms_now();
    double server0 = cpu_ms_of(server_pid);
    t = Clock::now();
    auto o = one_call(url, settings("StreamingOutputCall", "{\"count\": " + std::to_string(kStream) + "}"),
                      [&](const grpc::Json& e) {
                        if (e["kind"] == "message") ++messages;
                        if ((messages & 0x3fff) == 0) pss_peak = std::max(pss_peak, pss_kib());
                        return true;
                      });
    ours_ms.push_back(ms_since(t));
    cpu_ms.push_back(cpu_ms_now() - cpu0);
    server_ours.push_back(cpu_ms_of(server_pid) - server0);
    pss_peak = std::max(pss_peak, pss_kib());
    code = o.codeName;
    // Every message in, and the request's own "out" event.
    if (messages != static_cast<std::uint64_t>(kStream) + 1) code += " (" + std::to_string(messages) + " messages)";
    server0 = cpu_ms_of(server_pid);
    node_ms_rounds.push_back(node_ms("stream", port, kStream));
    server_node.push_back(cpu_ms_of(server_pid) - server0);
    server0 = cpu_ms_of(server_pid);
    const bench::BareStream bare = bench::bare_stream(port, kStream);
    server_bare.push_back(cpu_ms_of(server_pid) - server0);
    bare_ms.push_back(bare.ms);
    if (!bare.fault.empty()) bare_fault = bare.fault;
    else if (bare.messages != static_cast<std::uint64_t>(kStream))
      bare_fault = "the bare client counted " + std::to_string(bare.messages) + " messages";
    std::printf("  round %d (load average %.1f): %.0f ms (CPU %.0f ms; server CPU %.0f ms), grpc-js client %.0f ms (server CPU "
                "%.0f ms), bare HTTP/2 client %.0f ms (server CPU %.0f ms)\n",
                round + 1, load, ours_ms.back(), cpu_ms.back(), server_ours.back(), node_ms_rounds.back(), server_node.back(),
                bare_ms.back(), server_bare.back());
  }
  if (part("stream")) {
    const double stream_ms = median_of(ours_ms), node_stream = median_of(node_ms_rounds);
    std::printf("server stream of %d, medians of %d rounds: %s, %.0f ms (CPU %.0f ms), %.0f messages/s to the sink; grpc-js "
                "client: %.0f ms; ratio %.2f (goal <= 1); PSS %ld KiB before, peak %ld KiB\n",
                kStream, kRounds, code.c_str(), stream_ms, median_of(cpu_ms), kStream / (stream_ms / 1000.0), node_stream,
                stream_ms / node_stream, pss_before, pss_peak);
    const double bare_stream_ms = median_of(bare_ms);
    std::printf("  bare HTTP/2 client on the same stream (messages counted and dropped: no decode, no events, no "
                "capture): %.0f ms%s; ours %.2fx it, grpc-js %.2fx it\n",
                bare_stream_ms, bare_fault.empty() ? "" : (" (" + bare_fault + ")").c_str(), stream_ms / bare_stream_ms,
                node_stream / bare_stream_ms);
    // The node client's time includes its own start (a few hundred ms of loading); the server's
    // CPU time over each call is the bound both share.
    std::printf("  server CPU over the call (medians): ours %.0f ms of %.0f ms, grpc-js %.0f ms of %.0f ms, bare %.0f ms of "
                "%.0f ms\n",
                median_of(server_ours), stream_ms, median_of(server_node), node_stream, median_of(server_bare), bare_stream_ms);
  }
  if (!part("reflect")) return 0;

  auto target = *grpc::parse_target(url);
  auto channel = run(grpc::connect_channel(pool().get_executor(), target, transport::SendOptions{}));
  if (!channel) throw std::runtime_error(channel.error().message);
  t = Clock::now();
  auto schema = run(grpc::reflect_schema(*channel, {}));
  double reflect_ms = ms_since(t);
  if (!schema) throw std::runtime_error(schema.error().message);
  std::printf("reflection of a %zu-file schema: %.0f ms\n", (*schema)->files.size(), reflect_ms);
  return 0;
}
