#pragma once
// The check benchmarks' timer and response: a 5 MB JSON body of order records, and a request with 50 body
// assertions and 10 extractions spread over it (first, middle and last elements, negative
// indices, whole sub-objects).

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "bench/support/quick.hpp"
#include "core/http/response.hpp"
#include "core/model/request.hpp"

namespace molvek::bench {

/// The best of `rounds` runs of `fn` (one in the quick mode), in milliseconds.
inline double best_ms(const std::function<void()>& fn, int rounds = 15) {
  if (quick()) rounds = 1;
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

/// A JSON body of 5 MB (200 KB in the quick mode).
inline http::HttpResponse large_response() {
  http::HttpResponse r;
  r.status = 200;
  r.timeMs = 140;
  r.headers = {{"Content-Type", "application/json"}};
  std::string& b = r.body;
  b = "{\"status\":\"ok\",\"total\":0,\"items\":[";
  for (int i = 0; b.size() < sized<std::size_t>(5'000'000, 200'000); ++i) {
    if (i) b += ',';
    b += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) + "\",\"price\":" +
         std::to_string(i) + ".25,\"tags\":[\"a\",\"b\"],\"active\":true,\"owner\":{\"id\":7,\"email\":\"ann@example.test\"}}";
  }
  b += "],\"next\":null}";
  return r;
}

inline model::HttpRequest checked_request() {
  using model::AssertionOp;
  using model::ValueSource;
  model::HttpRequest req;
  for (int i = 0; i < 10; ++i)
    req.extract.push_back({"v" + std::to_string(i), ValueSource::body, "$.items[" + std::to_string(i * 3000) + "].id", true});
  const char* paths[] = {"$.status", "$.items[0].name", "$.items[-1].id", "$.items[20000].owner", "$.items[-2].tags", "$.next"};
  for (int i = 0; i < 50; ++i) {
    const std::string path = i < 6 ? paths[i] : "$.items[" + std::to_string(i * 600) + "].price";
    req.assertions.push_back({ValueSource::body, path, i % 2 ? AssertionOp::exists : AssertionOp::gte, "{{v1}}", true});
  }
  return req;
}

}  // namespace molvek::bench
