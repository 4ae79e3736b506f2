// Runs a libFuzzer target without libFuzzer: every seed of its corpus as it is, then mutations of
// the seeds (bytes flipped, cut, repeated, spliced) for a bounded time from a fixed seed, so a
// run is repeatable. Built with the project's own compiler on every build, it keeps the targets
// and the code they reach compiling and sound between runs of `make fuzz`.
//   replay_main SECONDS MAX_LEN CORPUS_DIR
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> read_seeds(const std::filesystem::path& dir, std::size_t max_len) {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > max_len) bytes.resize(max_len);
    seeds.push_back(std::move(bytes));
  }
  std::sort(seeds.begin(), seeds.end());  // directory order differs between machines
  return seeds;
}

std::string mutate(const std::vector<std::string>& seeds, std::mt19937_64& rng, std::size_t max_len) {
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  std::string s = seeds[pick(seeds.size())];
  const std::size_t steps = 1 + pick(4);
  for (std::size_t i = 0; i < steps; ++i) {
    switch (pick(5)) {
      case 0:  // flip a byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:  // cut at a point
        s.resize(pick(s.size() + 1));
        break;
      case 2: {  // repeat a piece
        std::size_t at = pick(s.size() + 1), len = pick(std::min<std::size_t>(s.size() - std::min(at, s.size()), 64) + 1);
        s.insert(at, s.substr(std::min(at, s.size()), len));
        break;
      }
      case 3: {  // splice in a piece of another seed
        const std::string& other = seeds[pick(seeds.size())];
        std::size_t from = pick(other.size() + 1);
        s.insert(pick(s.size() + 1), other.substr(from, pick(other.size() - from + 1)));
        break;
      }
      default:  // delete a piece
        if (!s.empty()) {
          std::size_t at = pick(s.size());
          s.erase(at, pick(s.size() - at + 1));
        }
    }
  }
  if (s.size() > max_len) s.resize(max_len);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SECONDS MAX_LEN CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const auto seconds = std::chrono::seconds(std::atoi(argv[1]));
  const std::size_t max_len = static_cast<std::size_t>(std::atol(argv[2]));
  const auto seeds = read_seeds(argv[3], max_len);
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", argv[3]);
    return 2;
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  std::mt19937_64 rng(20261219);
  const auto end = std::chrono::steady_clock::now() + seconds;
  std::size_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string input = mutate(seeds, rng, max_len);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    ++runs;
  }
  std::printf("%zu seeds and %zu mutations ran without a finding\n", seeds.size(), runs);
  return 0;
}
