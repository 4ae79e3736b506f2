// The core's side of one save of the cookie panel: a list of 2,000 cookies in 20 sites decoded
// from the page's JSON, stored as the jar's whole content in its file and answered as JSON, as
// `cookies_save` does on every edit. Prints the median and worst of 30 saves beside the same in a
// jar kept in memory, and the time until the jar's writer has the newest list on disk.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/quick.hpp"
#include "core/cookies/cookie_jar.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

nlohmann::ordered_json panel_list() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int d = 0; d < 20; ++d)
    for (int i = 0; i < 100; ++i)
      list.push_back({{"name", "c" + std::to_string(i)}, {"value", "value-" + std::to_string(d) + "-" + std::to_string(i)},
                      {"domain", "site" + std::to_string(d) + ".test"}, {"path", "/"}, {"expires", nullptr},
                      {"secure", false}, {"httpOnly", false}, {"hostOnly", true}, {"sameSite", nullptr}});
  return list;
}

void report(const char* what, std::vector<double> t) {
  std::sort(t.begin(), t.end());
  std::printf("%s: median %.2f ms, worst %.2f ms over %zu saves\n", what, t[t.size() / 2], t.back(), t.size());
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const molvek::test::TempDir dir;
  auto jar = molvek::cookies::CookieJar::open(dir / "cookies.json");
  auto memory = molvek::cookies::CookieJar::in_memory();
  auto list = panel_list();
  std::vector<double> file_saves, memory_saves;
  for (int run = 0; run < molvek::bench::sized(30, 2); ++run) {
    list[run % 100]["value"] = "edited-" + std::to_string(run);
    for (auto* target : {&*jar, &*memory}) {
      auto t0 = Clock::now();
      auto answer = molvek::cookies::cookies_save(*target, list);
      auto t = ms(Clock::now() - t0);
      if (!answer || answer->size() != 2000) {
        std::fprintf(stderr, "cookies_save did not keep 2,000 cookies\n");
        return 1;
      }
      (target == &*jar ? file_saves : memory_saves).push_back(t);
    }
  }
  auto t0 = Clock::now();
  (void)jar->flush();
  const double settle = ms(Clock::now() - t0);
  report("cookies_save of 2,000 cookies, the file written behind", file_saves);
  report("cookies_save of 2,000 cookies, in memory only (the jar's own work)", memory_saves);
  std::printf("the newest list on disk %.2f ms after the last save\n", settle);
  jar.reset();  // its writer is done before the folder goes
}
