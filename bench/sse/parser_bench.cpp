// Parser throughput on a generated 100 MB event stream of small events, against a plain
// line splitter over the same bytes in the same run. Pieces of 16 KiB, as a socket delivers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/quick.hpp"
#include "core/http/sse_parser.hpp"

namespace {

std::string make_stream(size_t target) {
  std::string s;
  s.reserve(target + 256);
  for (size_t i = 0; s.size() < target; ++i) {
    s += "id: ";
    s += std::to_string(i);
    s += "\nevent: delta\ndata: {\"index\":";
    s += std::to_string(i);
    s += ",\"text\":\"hello world\"}\n\n";
    if (i % 50 == 0) s += ": keep-alive\n";
  }
  return s;
}

template <class F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const char* mb_env = std::getenv("MOLVEK_BENCH_MB");  // smaller streams for profiling
  const std::string stream = make_stream((mb_env ? std::strtoul(mb_env, nullptr, 10) : molvek::bench::sized(100ul, 1ul)) << 20);
  constexpr size_t kPiece = 16 * 1024;

  size_t lines = 0;
  double plain = 1e9;
  const int rounds = molvek::bench::sized(3, 1);
  for (int round = 0; round < rounds; ++round)
    plain = std::min(plain, seconds([&] {
      // The reference: what a plain splitter with the parser's interface does, each piece's
      // complete lines handed back as a list of strings, a split line carried over.
      std::string carry;
      lines = 0;
      for (size_t off = 0; off < stream.size(); off += kPiece) {
        std::string_view piece(stream.data() + off, std::min(kPiece, stream.size() - off));
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = piece.find('\n', start)) != std::string_view::npos; start = nl + 1) {
          carry.append(piece.data() + start, nl - start);
          out.push_back(std::move(carry));
          carry.clear();
        }
        carry.append(piece.data() + start, piece.size() - start);
        lines += out.size();
      }
    }));

  size_t events = 0;
  double parser = 1e9;
  for (int round = 0; round < rounds; ++round)
    parser = std::min(parser, seconds([&] {
      molvek::http::SseParser p;
      events = 0;
      for (size_t off = 0; off < stream.size(); off += kPiece)
        events += p.feed(std::string_view(stream.data() + off, std::min(kPiece, stream.size() - off))).size();
      events += p.finish().size();
    }));

  const double mb = static_cast<double>(stream.size()) / (1 << 20);
  std::printf("sse parser: %.0f MB, %zu records in %.3f s (%.0f MB/s)\n", mb, events, parser, mb / parser);
  std::printf("line splitter: %zu lines in %.3f s (%.0f MB/s)\n", lines, plain, mb / plain);
  std::printf("ratio parser/splitter: %.2fx (goal at most 2x)\n", parser / plain);
  return 0;
}
