// Imports measured against the plain parsers of the same text, in one run:
// - a generated 1,000-request Postman collection through import_any end to end (parse, convert,
//   finalize, the answer's JSON) against nlohmann::json::parse (goal: at most 4x);
// - a generated ~5 MB OpenAPI document of 2,000 operations with shared component schemas, as
//   YAML against yaml-cpp's own load (goal: at most 2x) and as JSON against the plain parse
//   (goal: at most 4x);
// - a 10,000-request .http file against splitting it into lines (goal: at most 3x).
// Each line also gives the absolute time: imports run on the interface thread.

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/import/openapi_fixture.hpp"
#include "core/import/formats.hpp"

using namespace molvek;
using Clock = std::chrono::steady_clock;

namespace {

double best(int runs, const std::function<void()>& f) {
  double best_s = 1e100;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best_s = std::min(best_s, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best_s;
}

std::string postman_collection(int requests) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (int f = 0; f < requests / 50; ++f) {
    nlohmann::ordered_json folder = {{"name", "Folder " + std::to_string(f)}, {"item", nlohmann::ordered_json::array()}};
    for (int r = 0; r < 50; ++r) {
      const int n = f * 50 + r;
      folder["item"].push_back({
          {"name", "Request " + std::to_string(n)},
          {"event", {{{"listen", "test"}, {"script", {{"exec", {"pm.test('ok', () => {", "  pm.response.to.have.status(200);", "});"}}}}}}},
          {"request",
           {{"method", n % 2 ? "POST" : "GET"},
            {"header", {{{"key", "Accept"}, {"value", "application/json"}}, {{"key", "X-Trace"}, {"value", "1"}, {"disabled", true}}}},
            {"url", {{"raw", "{{baseUrl}}/items/:id?page=1&q=x"}, {"query", {{{"key", "page"}, {"value", "1"}}, {{"key", "debug"}, {"value", "1"}, {"disabled", true}}}}}},
            {"body", {{"mode", "raw"}, {"raw", R"({"id": )" + std::to_string(n) + R"(, "tags": ["a", "b"]})"}, {"options", {{"raw", {{"language", "json"}}}}}}}}},
          {"response", {{{"name", "OK"}, {"code", 200}, {"header", {{{"key", "Content-Type"}, {"value", "application/json"}}}}, {"body", R"({"ok": true})"}}}}});
    }
    items.push_back(std::move(folder));
  }
  nlohmann::ordered_json doc = {
      {"info", {{"name", "Bench"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
      {"item", items},
      {"variable", {{{"key", "baseUrl"}, {"value", "https://api.test"}}}}};
  return doc.dump(2);
}


std::string http_file(int requests) {
  std::string out = "@base = https://api.test\n@token = abc\n\n";
  for (int i = 0; i < requests; ++i) {
    out += "### Request " + std::to_string(i) + "\n";
    if (i % 2) {
      out += "POST {{base}}/items?page=" + std::to_string(i) + "\nContent-Type: application/json\nAuthorization: Bearer {{token}}\n\n{\n  \"id\": " +
             std::to_string(i) + ",\n  \"name\": \"item\"\n}\n\n";
    } else {
      out += "GET {{base}}/items/" + std::to_string(i) + " HTTP/1.1\nAccept: application/json\n\n";
    }
  }
  return out;
}

std::size_t split_lines(const std::string& text) {
  std::size_t n = 0, start = 0;
  std::vector<std::string_view> lines;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    lines.emplace_back(text.data() + start, lf - start);
    start = lf + 1;
    ++n;
  }
  return n + lines.size();
}

void report(const char* what, double ours, double baseline, double goal) {
  std::printf("%-44s %8.2f ms  baseline %8.2f ms  ratio %5.2fx (goal <= %.0fx)%s\n", what, ours * 1e3, baseline * 1e3,
              ours / baseline, goal, ours / baseline <= goal ? "" : "  OVER GOAL");
}

}  // namespace

int main() {
  std::size_t sink = 0;
  {
    const std::string text = postman_collection(1000);
    const double plain = best(5, [&] { sink += nlohmann::json::parse(text).size(); });
    const double ours = best(5, [&] {
      auto r = import::import_any(text, std::nullopt);
      sink += r ? r->to_value().dump().size() : 0;
    });
    std::printf("Postman collection: %zu bytes, 1,000 requests\n", text.size());
    report("import_text end to end vs json parse", ours, plain, 4);
  }
  {
    const auto doc = bench::openapi_document(2000);
    const std::string json_text = doc.dump(2);
    const std::string yaml_text = bench::to_yaml(doc);
    std::printf("OpenAPI document: %zu bytes as YAML, %zu as JSON, 2,000 operations\n", yaml_text.size(), json_text.size());
    auto check = import::import_any(yaml_text, std::nullopt);
    if (!check || check->collection.requests.size() != 2000) {
      std::printf("YAML import failed: %s\n", check ? "wrong count" : check.error().message.c_str());
      return 1;
    }
    const double yaml_plain = best(3, [&] { sink += YAML::Load(yaml_text).size(); });
    const double yaml_ours = best(3, [&] { sink += import::import_any(yaml_text, std::nullopt)->collection.requests.size(); });
    report("OpenAPI YAML import vs yaml-cpp load", yaml_ours, yaml_plain, 2);
    const double json_plain = best(3, [&] { sink += nlohmann::json::parse(json_text).size(); });
    const double json_ours = best(3, [&] { sink += import::import_any(json_text, std::nullopt)->collection.requests.size(); });
    report("OpenAPI JSON import vs json parse", json_ours, json_plain, 4);
    // Member order must be kept; the order-keeping parse alone is the floor of any import.
    const double ordered = best(3, [&] { sink += nlohmann::ordered_json::parse(json_text).size(); });
    std::printf("  (order-keeping JSON parse alone: %.2f ms, %.2fx the plain parse)\n", ordered * 1e3, ordered / json_plain);
  }
  {
    const std::string text = http_file(10000);
    const double plain = best(5, [&] { sink += split_lines(text); });
    const double ours = best(5, [&] { sink += import::import_any(text, std::string("bench.http"))->collection.requests.size(); });
    std::printf(".http file: %zu bytes, 10,000 requests\n", text.size());
    report(".http import vs splitting into lines", ours, plain, 3);
  }
  return sink == 0 ? 1 : 0;
}
