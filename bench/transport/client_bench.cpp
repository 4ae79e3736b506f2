// What building a send's client costs: the TLS set-up runs once per send (and once per hop
// host), so it must stay far below a round trip on the loopback.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/transport/client.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace molvek::transport;

// One CA file the user added, in PEM: the first root of the system bundle is as good as any.
std::string custom_ca_file() {
  static const molvek::test::TempDir dir;
  static const std::string path = [] {
    auto p = dir / "ca.pem";
    std::ifstream in("/etc/ssl/certs/ca-certificates.crt");
    std::string line, pem;
    while (std::getline(in, line)) {
      pem += line + "\n";
      if (line.rfind("-----END", 0) == 0) break;
    }
    std::ofstream(p) << pem;
    return p.string();
  }();
  return path;
}

void TlsSetupSystemRoots(benchmark::State& state) {
  SendOptions o;
  for (auto _ : state) benchmark::DoNotOptimize(tls_setup(o, "https://example.com/"));
}
BENCHMARK(TlsSetupSystemRoots);

void TlsSetupWithCustomCa(benchmark::State& state) {
  SendOptions o;
  o.tls.ca.push_back({"ca", "bench", custom_ca_file(), true});
  for (auto _ : state) benchmark::DoNotOptimize(tls_setup(o, "https://example.com/"));
}
BENCHMARK(TlsSetupWithCustomCa);

void BuildClientAndPrepare(benchmark::State& state) {
  SendOptions o;
  CURL* easy = curl_easy_init();
  for (auto _ : state) {
    auto client = build_client(o, "https://example.com/");
    benchmark::DoNotOptimize(client->prepare(easy, "https://example.com/"));
  }
  curl_easy_cleanup(easy);
}
BENCHMARK(BuildClientAndPrepare);

}  // namespace

BENCHMARK_MAIN();
