// Substitution figures: a 64 KiB body without references (must cost about a copy), the same body
// with three references every 66 bytes (one forward pass), and a whole request resolved. Each against
// copying the same bytes in this process. Prints figures and ratios; goals: no-reference text
// <= 2x a copy, and each reference (lookup in 200 variables, or kept as written) <= 300 ns.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/support/quick.hpp"
#include "core/resolve/request.hpp"
#include "core/resolve/substitute.hpp"

using namespace molvek;

namespace {

double best_ns(const std::function<void()>& fn, int rounds = 200) {
  if (bench::quick()) rounds = 1;
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

volatile size_t sink = 0;

}  // namespace

int main() {
  std::string plain;
  while (plain.size() < 65536) plain += "lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do ";
  std::string dense;
  while (dense.size() < 65536) dense += "{{user}} wrote {{ missing }} at {{host}} for the order number 1; ";
  Variables vars{{"user", "ann"}, {"host", "api.example.test"}};
  for (int i = 0; i < 200; ++i) vars["extra" + std::to_string(i)] = std::to_string(i);

  double copy = best_ns([&] { std::string c = plain; sink = sink + c.size(); });
  double none = best_ns([&] { sink = sink + resolve::resolve_text(plain, vars).size(); });
  double refs = best_ns([&] { sink = sink + resolve::resolve_text(dense, vars).size(); });

  model::HttpRequest req;
  req.method = "post";
  req.url = " https://{{host}}/orders/{{id}} ";
  for (int i = 0; i < 20; ++i) {
    req.params.push_back({"p" + std::to_string(i), "{{extra" + std::to_string(i) + "}}", true});
    req.headers.push_back({"X-H" + std::to_string(i), "v{{extra" + std::to_string(i) + "}}", true});
  }
  req.auth = model::AuthBearer{"{{user}}"};
  req.body = model::BodyJson{dense.substr(0, 4096)};
  double request = best_ns([&] { sink = sink + resolve::resolve_request(req, vars).url.size(); });

  std::printf("64 KiB copy:                    %10.0f ns\n", copy);
  std::printf("64 KiB, no references:          %10.0f ns  (%.2fx copy, goal <= 2x)\n", none, none / copy);
  size_t count = 0;
  for (size_t at = dense.find("{{"); at != std::string::npos; at = dense.find("{{", at + 2)) ++count;
  std::printf("64 KiB, 3 references per 66 B:  %10.0f ns  (%.2fx copy; %.0f ns a reference, goal <= 300)\n", refs,
              refs / copy, (refs - none) / static_cast<double>(count));
  std::printf("request, 40 rows + 4 KiB body:  %10.0f ns\n", request);
  return 0;
}
