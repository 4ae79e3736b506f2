// Imports measured against the plain parsers of the same text, in one run:
// - a generated 1,000-request Postman collection through import_any_json end to end (parse,
//   convert, finalize, the answer's JSON) against nlohmann::json::parse (goal: at most 4x);
// - a generated ~5 MB OpenAPI document of 2,000 operations with shared component schemas, as
//   YAML against yaml-cpp's own load (goal: at most 2x) and as JSON against the plain parse
//   (goal: at most 4x);
// - a 10,000-request .http file against splitting it into lines (goal: at most 10x);
// - an Insomnia v4 export of 2,000 requests against nlohmann::json::parse (goal: at most 4x);
// - a Bruno collection folder of 2,000 .bru files in 100 folders through import_file against
//   reading the same files' bytes (goal: at most 3x);
// - the peak memory of import_file_json (what the import command answers) on a 49 MB Postman
//   collection of 10^6 requests and on a ~50 MB one of 40,000 full requests, each in a child
//   process of its own (peak RSS from wait4, above the child's resident size before the import;
//   goal: under 1 GB, well under).
// Each line also gives the absolute time.

#include <yaml-cpp/yaml.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/import/file_import.hpp"
#include "bench/import/openapi_fixture.hpp"
#include "bench/support/child.hpp"
#include "bench/support/quick.hpp"
#include "bench/support/rounds.hpp"
#include "bench/support/timing.hpp"
#include "core/import/formats.hpp"
#include "bench/support/pss.hpp"
#include "tests/support/temp_dir.hpp"

using namespace molvek;
using Clock = std::chrono::steady_clock;

namespace {

double best(int runs, const std::function<void()>& f) { return bench::best_secs(runs, f); }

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

std::string insomnia_export(int requests) {
  nlohmann::ordered_json resources = nlohmann::ordered_json::array();
  resources.push_back({{"_id", "wrk_1"}, {"_type", "workspace"}, {"parentId", nullptr}, {"name", "Bench"}});
  resources.push_back({{"_id", "env_1"}, {"_type", "environment"}, {"parentId", "wrk_1"}, {"name", "Base"},
                       {"data", {{"base", "https://api.test"}, {"token", "t"}}}});
  for (int f = 0; f < requests / 20; ++f) {
    const std::string folder = "fld_" + std::to_string(f);
    resources.push_back({{"_id", folder}, {"_type", "request_group"}, {"parentId", "wrk_1"}, {"name", "Folder " + std::to_string(f)},
                         {"metaSortKey", -f}});
    for (int r = 0; r < 20; ++r) {
      const int n = f * 20 + r;
      resources.push_back({{"_id", "req_" + std::to_string(n)}, {"_type", "request"}, {"parentId", folder},
                           {"name", "Request " + std::to_string(n)}, {"metaSortKey", -r},
                           {"method", n % 2 ? "POST" : "GET"},
                           {"url", "{{ _.base }}/items/" + std::to_string(n) + "?page=1&q={% uuid %}"},
                           {"headers", {{{"name", "Accept"}, {"value", "application/json"}},
                                        {{"name", "Authorization"}, {"value", "Bearer {% response 'body', 'req_0', '$.token' %}"}}}},
                           {"authentication", {{"type", "bearer"}, {"token", "{{ _.token }}"}}},
                           {"body", {{"mimeType", "application/json"}, {"text", R"({"id": )" + std::to_string(n) + R"(, "tags": ["a", "b"]})"}}}});
    }
  }
  return nlohmann::ordered_json{{"_type", "export"}, {"__export_format", 4}, {"resources", resources}}.dump(2);
}

// Writes a Bruno collection of `requests` .bru files in 100 folders into `root`.
void bruno_folder(const std::filesystem::path& root, int requests) {
  namespace fs = std::filesystem;
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
  write(root / "bruno.json", R"({"version": "1", "name": "Bench", "type": "collection"})");
  write(root / "collection.bru", "headers {\n  X-Client: bench\n}\n\nauth {\n  mode: bearer\n}\n\nauth:bearer {\n  token: {{token}}\n}\n");
  write(root / ".env", "TOKEN=abc\n");
  for (int f = 0; f < 100; ++f) {
    const fs::path dir = root / ("folder-" + std::to_string(f));
    fs::create_directories(dir);
    write(dir / "folder.bru", "meta {\n  name: Folder " + std::to_string(f) + "\n  seq: " + std::to_string(100 - f) + "\n}\n");
    for (int r = 0; r < requests / 100; ++r) {
      const int n = f * (requests / 100) + r;
      write(dir / ("request-" + std::to_string(n) + ".bru"),
            "meta {\n  name: Request " + std::to_string(n) + "\n  type: http\n  seq: " + std::to_string(r) + "\n}\n\n"
            "post {\n  url: {{base}}/items/:id?page=1\n  body: json\n  auth: inherit\n}\n\n"
            "params:path {\n  id: " + std::to_string(n) + "\n}\n\n"
            "headers {\n  Accept: application/json\n  X-Key: {{process.env.TOKEN}}\n}\n\n"
            "body:json {\n  {\n    \"id\": " + std::to_string(n) + ",\n    \"tags\": [\"a\", \"b\"]\n  }\n}\n\n"
            "vars:post-response {\n  itemId: res.body.id\n}\n\n"
            "assert {\n  res.status: eq 200\n}\n\n"
            "docs {\n  Creates item " + std::to_string(n) + ".\n}\n");
    }
  }
}

// The baseline of the folder import: the same files' bytes read whole, nothing else.
std::size_t read_tree(const std::filesystem::path& root) {
  std::size_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    bytes += text.size();
  }
  return bytes;
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long kib = 0;
  while (in >> key) {
    if (key == "VmRSS:") in >> kib;
    in.ignore(1 << 20, '\n');
  }
  return kib;
}

// import_file_json of `path` in a child: its time, answer size and PSS with the answer held (the
// child prints them), and the peak above the child's size before the import (from wait4).
void import_peak(const char* what, const std::function<Result<std::string>()>& import) {
  const auto child = bench::run_in_child([&] {
    const long before = resident_kib();
    const auto t0 = Clock::now();
    auto answer = import();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-44s %8.2f s  answer %zu MB, PSS with it held %ld MB\n", what, s, answer ? answer->size() >> 20 : 0,
                bench::pss_kib() >> 10);
    if (!answer) std::printf("  failed: %s\n", answer.error().message.c_str());
    return std::to_string(before);
  });
  const long before = std::atol(child.bytes.c_str());
  const double peak_mb = static_cast<double>(child.peakRssKib - before) / 1024;
  std::printf("  peak memory %.0f MB above the %ld MB before it (goal < 1024 MB)%s\n", peak_mb, before >> 10,
              peak_mb < 1024 ? "" : "  OVER GOAL");
}

void report(const char* what, double ours, double baseline, double goal) {
  std::printf("%-44s %8.2f ms  baseline %8.2f ms  ratio %5.2fx (goal <= %.0fx)%s\n", what, ours * 1e3, baseline * 1e3,
              ours / baseline, goal, ours / baseline <= goal ? "" : "  OVER GOAL");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t sink = 0;
  // "memory" or "time": one half alone; "http-row": the .http row alone; "http" or "openapi":
  // that import alone, repeated (200 times, or as often as the second argument says), for a
  // profiler.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only == "http") {
    const std::string text = http_file(10000);
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 200;
    const double each = best(repeats, [&] { sink += import::import_any(text, std::string("bench.http"))->collection.requests.size(); });
    std::printf("best of %d: %.3f ms\n", repeats, each * 1e3);
    return sink == 0 ? 1 : 0;
  }
  if (only == "openapi") {
    const std::string json_text = bench::openapi_document(2000).dump(2);
    for (int i = 0; i < 20; ++i) sink += import::import_any(json_text, std::nullopt)->collection.requests.size();
    return 0;
  }
  // The quick mode's sizes: small enough for a run of `make test`.
  const int many_requests = bench::sized(1'000'000, 2'000), full_requests = bench::sized(40'000, 200);
  const int postman_requests = bench::sized(1000, 50), operations = bench::sized(2000, 40);
  const int http_requests = bench::sized(10000, 200), insomnia_requests = bench::sized(2000, 200);
  const int bruno_requests = bench::sized(2000, 200);
  if (only != "time" && only != "http-row") {
    // First, while this process is small: a child starts as large as its parent.
    namespace fs = std::filesystem;
    const molvek::test::TempDir folder;
    const fs::path dir = folder.path;
    const fs::path many = dir / "many.postman_collection.json";
    const fs::path full = dir / "full.postman_collection.json";
    // Written by a child, so that making them leaves this process as small as it was.
    bench::run_in_child([&] {
      std::ofstream out(many);
      out << R"({"info": {"name": "many", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}, "item": [)";
      for (int i = 0; i < many_requests; ++i) out << (i ? "," : "") << R"({"name":"r)" << i << R"(","request":"http://a.test/)" << i << "\"}";
      out << "]}";
      out.close();
      std::ofstream(full) << postman_collection(full_requests);
      return std::string();
    });
    std::printf("Postman collections: %zu MB of %d requests, %zu MB of %d full requests\n", fs::file_size(many) >> 20,
                many_requests, fs::file_size(full) >> 20, full_requests);
    // The program imports a file only this way; a whole result held as records and then written
    // (import_file, to_json) is no path of the program's.
    for (const auto& [what, path] : {std::pair{"many requests", many}, std::pair{"full requests", full}})
      import_peak((std::string("import_file_json, ") + what).c_str(), [&] { return import::import_file_json(path); });
    if (only == "memory") return 0;
  }
  if (only != "http-row") {
    const std::string text = postman_collection(postman_requests);
    const double plain = best(5, [&] { sink += nlohmann::json::parse(text).size(); });
    // What import_text answers: the result's JSON, written as the import goes.
    const double ours = best(5, [&] {
      auto r = import::import_any_json(text, std::nullopt);
      sink += r ? r->size() : 0;
    });
    std::printf("Postman collection: %zu bytes, %d requests\n", text.size(), postman_requests);
    report("import_text end to end vs json parse", ours, plain, 4);
  }
  if (only != "http-row") {
    const auto doc = bench::openapi_document(operations);
    const std::string json_text = doc.dump(2);
    const std::string yaml_text = bench::to_yaml(doc);
    std::printf("OpenAPI document: %zu bytes as YAML, %zu as JSON, %d operations\n", yaml_text.size(), json_text.size(), operations);
    auto check = import::import_any(yaml_text, std::nullopt);
    if (!check || check->collection.requests.size() != static_cast<std::size_t>(operations)) {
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
    const std::string text = http_file(http_requests);
    // Rounds of the split and the import in turns, each side the best of its runs in the round,
    // timed in this thread's CPU time: on a shared machine a run of 5 ms is cut by other
    // processes' turns far more often than one of 0.6 ms, which wall time would count against
    // the import. A busy stretch of the machine then weighs on both sides of a round, and the
    // figure is the median round's. The rounds run back to back: with a sleep between them,
    // half of them ran the import up to twice as long and the split hardly longer. One untimed
    // pass of each comes first: the first split's list and the first records are fresh pages,
    // a cost of the process's start, not of reading a file.
    auto cpu_now = [] {
      timespec t{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    sink += split_lines(text) + import::import_any(text, std::string("bench.http"))->collection.requests.size();
    std::vector<std::array<double, 3>> rounds;  // ratio, import, split
    for (int round = 0; round < bench::sized(15, 1); ++round) {
      double split = 1e100, import = 1e100;
      for (int run = 0; run < (bench::quick() ? 1 : 4); ++run) {
        double t0 = cpu_now();
        sink += split_lines(text);
        split = std::min(split, cpu_now() - t0);
        // The import alone: the records it answers are dropped after the clock stops (the
        // program hands them on; dropping 10,000 of them is no part of reading the file).
        t0 = cpu_now();
        auto imported = import::import_any(text, std::string("bench.http"));
        import = std::min(import, cpu_now() - t0);
        sink += imported->collection.requests.size();
      }
      rounds.push_back({import / split, import, split});
    }
    const auto [ratio, ours, plain] = bench::median_of(rounds);
    // The floor the records set: as many default requests (over a kilobyte each) made in a list
    // and dropped, with nothing read into them.
    const double records = best(20, [&] {
      struct Fresh {
        operator model::HttpRequest() const {
          model::HttpRequest r;
          return r;
        }
      };
      std::vector<model::HttpRequest> list;
      list.reserve(static_cast<std::size_t>(http_requests));
      for (int i = 0; i < http_requests; ++i) list.emplace_back(Fresh{});
      sink += list.size();
    });
    std::printf(".http file: %zu bytes, %d requests\n", text.size(), http_requests);
    report(".http import vs splitting into lines", ours, plain, 10);
    std::printf("  (median of %zu rounds, ratios", rounds.size());
    std::sort(rounds.begin(), rounds.end());
    for (const auto& r : rounds) std::printf(" %.1f", r[0]);
    std::printf("; load average %.1f)\n", bench::load_average());
    std::printf("  (%d default records of %zu bytes made and dropped, nothing read: %.2f ms, %.2fx the split)\n",
                http_requests, sizeof(model::HttpRequest), records * 1e3, records / plain);
    if (only == "http-row") return sink == 0 ? 1 : 0;
  }
  {
    const std::string text = insomnia_export(insomnia_requests);
    auto check = import::import_any(text, std::nullopt);
    if (!check || check->collection.requests.size() != static_cast<std::size_t>(insomnia_requests)) {
      std::printf("Insomnia import failed: %s\n", check ? "wrong count" : check.error().message.c_str());
      return 1;
    }
    const double plain = best(5, [&] { sink += nlohmann::json::parse(text).size(); });
    const double ours = best(5, [&] { sink += import::import_any(text, std::nullopt)->collection.requests.size(); });
    std::printf("Insomnia v4 export: %zu bytes, %d requests in %d groups\n", text.size(), insomnia_requests,
                insomnia_requests / 20);
    report("Insomnia import vs json parse", ours, plain, 4);
  }
  {
    const molvek::test::TempDir folder;
    const std::filesystem::path root = folder.path;
    bruno_folder(root, bruno_requests);
    auto check = import::import_file(root);
    if (!check || check->collection.requests.size() != static_cast<std::size_t>(bruno_requests)) {
      std::printf("Bruno folder import failed: %s\n", check ? "wrong count" : check.error().message.c_str());
      return 1;
    }
    const double plain = best(5, [&] { sink += read_tree(root); });
    const double ours = best(5, [&] { sink += import::import_file(root)->collection.requests.size(); });
    std::printf("Bruno folder: %d .bru files in 100 folders\n", bruno_requests);
    report("import_file of a Bruno folder vs reading its bytes", ours, plain, 3);
  }
  return sink == 0 ? 1 : 0;
}
