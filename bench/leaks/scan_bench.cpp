// A 5,000-request collection with 10 KB JSON bodies through the collection scan (Export scope, so
// every place is scanned), against one plain pass over the same texts in the same run.
// Goal: the scan costs at most 5x the plain pass. Both are timed in the thread's own CPU time, so
// a busy machine (other builds, other benches) does not count against either.
//
// Then the saved-secret matcher (secrets::SecretSet, 30 secrets) over a 50 MB answer built to be
// hostile to it (escape openers everywhere: "&amp;" repeated, percent escapes of "%", JSON
// backslashes, quotes, quoted-printable) against the same matcher over 50 MB of plain letters.
// Goal: every hostile answer costs at most 2x the plain one.

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "bench/support/quick.hpp"
#include "core/leaks/leaks.hpp"
#include "core/secrets/secrets.hpp"
#include "tests/support/node_peer.hpp"

namespace {

// The calling thread's CPU time in milliseconds.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string body_of(int n) {
  // Realistic JSON: nested records with ids, names, texts and a few secret-named members.
  std::string s = "{\"items\":[";
  int i = 0;
  while (s.size() < 10 * 1024) {
    if (i) s += ",";
    s += "{\"id\":" + std::to_string(n * 1000 + i) + ",\"name\":\"Item number " + std::to_string(i) +
         "\",\"note\":\"Lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do eiusmod tempor.\"," +
         "\"url\":\"https://shop.test/items/" + std::to_string(i) + "?ref=home\",\"price\":12.5,\"tags\":[\"a\",\"b\"]," +
         "\"token\":\"{{token}}\"}";
    ++i;
  }
  if (n % 100 == 0) s += ",{\"password\":\"hunter2hunter2\"}";
  return s + "]}";
}

// secretlint (npm, recommended preset) over the same texts, in its own process's CPU time; a
// negative answer when it is not installed.
double secretlint_ms(const std::vector<const std::string*>& texts) {
  const auto dir = molvek::test::source_dir() + "/tests/tools/secretlint";
  if (!std::filesystem::exists(dir + "/node_modules/@secretlint/core")) return -1;
  molvek::test::TempDir tmp;
  nlohmann::json all = nlohmann::json::array();
  for (auto* t : texts) all.push_back(*t);
  std::ofstream(tmp.path + "/texts.json") << all.dump();
  // secretlint marks every rule run in the performance timeline; the warning about it is noise here.
  molvek::test::ChildPeer run({"node", "--no-warnings", dir + "/scan.mjs", tmp.path + "/texts.json"});
  return run.info().at("cpuMs").get<double>();
}

// The best of a few rounds of `f`, in the thread's CPU time.
template <class F>
double best_cpu_ms(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = cpu_ms();
    f();
    best = std::min(best, cpu_ms() - t0);
  }
  return best;
}

std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out.append(unit);
  return out;
}

void matcher_rows() {
  molvek::secrets::SecretSet set;
  for (int i = 0; i < 30; ++i) set.add("sk-" + std::to_string(i) + "-Zq8+Kp2/Vw9=Lr4Tx6N&q%" + std::to_string(i * 7919));
  set.add_basic("ann", "Pw-9?>Kq~z");
  const std::size_t size = molvek::bench::sized<std::size_t>(50'000'000, 200'000);
  const int rounds = molvek::bench::sized(3, 1);
  std::size_t found = 0;
  const std::string plain_text = repeated("a", size);
  const double plain = best_cpu_ms(rounds, [&] { found += set.find(plain_text).size(); });
  std::printf("saved-secret matcher: 30 secrets (%zu held), %.0f MB answers\n", set.values().size(), size / 1e6);
  std::printf("  plain letters            %8.1f ms\n", plain);
  const struct {
    const char* name;
    const char* unit;
  } hostile[] = {
      {"&amp; repeated", "&amp;"},   {"%25 repeated", "%25"},        {"%2525 repeated", "%2525"}, {"backslashes", "\\\\u00"},
      {"quotes", "\", \""},          {"=3D repeated", "=3D"},        {"&#x26; repeated", "&#x26;"},
      {"near misses", "sk-1-Zq8%2BKp2\\/Vw9=Lr4Tx6"},
  };
  double worst = 0;
  for (const auto& h : hostile) {
    const std::string text = repeated(h.unit, size);
    const double ms = best_cpu_ms(rounds, [&] { found += set.find(text).size(); });
    worst = std::max(worst, ms / plain);
    std::printf("  %-24s %8.1f ms  (%.2fx plain, goal <= 2x)\n", h.name, ms, ms / plain);
  }
  std::printf("  worst %.2fx (goal <= 2x)  [%zu found]\n", worst, found);
}

}  // namespace

int main() {
  molvek::model::Collection c;
  c.id = "c";
  c.name = "Bench";
  std::vector<const std::string*> texts;
  for (int n = 0; n < molvek::bench::sized(5000, 50); ++n) {
    molvek::model::HttpRequest r;
    r.id = "r" + std::to_string(n);
    r.name = "Request " + std::to_string(n);
    r.url = "https://api.test/v1/items/" + std::to_string(n) + "?page=2&sort=name";
    r.headers = {{"Accept", "application/json"}, {"X-Request-Id", "abc-" + std::to_string(n)}};
    r.body = molvek::model::BodyJson{body_of(n)};
    c.requests.push_back(std::move(r));
  }
  std::size_t bytes = 0;
  for (const auto& r : c.requests) {
    texts.push_back(&r.url);
    for (const auto& h : r.headers) texts.push_back(&h.value);
    texts.push_back(&std::get<molvek::model::BodyJson>(r.body).content);
  }
  for (auto* t : texts) bytes += t->size();

  // Best of five for each, measured alternately in the same run.
  double plain = 1e300, scan = 1e300;
  std::size_t findings = 0;
  unsigned sink = 0;
  for (int round = 0; round < molvek::bench::sized(5, 1); ++round) {
    double t0 = cpu_ms();
    unsigned sum = 0;
    for (auto* t : texts)
      for (unsigned char ch : *t) sum = sum * 31 + ch;  // a dependent read of every byte
    sink += sum;
    plain = std::min(plain, cpu_ms() - t0);
    double t1 = cpu_ms();
    findings = molvek::leaks::scan_collection(c, {molvek::leaks::Scope::Kind::export_}).size();
    scan = std::min(scan, cpu_ms() - t1);
  }
  std::printf("leak scan: %zu requests, %.1f MB of text, %zu findings\n", c.requests.size(), bytes / 1e6, findings);
  std::printf("  plain pass over the bytes  %8.1f ms\n", plain);
  std::printf("  collection scan            %8.1f ms\n", scan);
  std::printf("  ratio %.2fx (goal <= 5x)   [checksum %u]\n", scan / plain, sink);
  if (double theirs = secretlint_ms(texts); theirs >= 0)
    std::printf("  secretlint, same texts     %8.1f ms (%.1fx the plain pass)\n", theirs, theirs / plain);
  else
    std::printf("  secretlint: not installed (tests/tools/secretlint)\n");
  matcher_rows();
  return 0;
}
