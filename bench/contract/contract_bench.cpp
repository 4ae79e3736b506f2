// Contract checks measured against the plain parsers of the same text, in one run:
// - verify_response of a ~5 MB JSON body (arrays of objects with 50 properties each, nested
//   arrays) against one plain nlohmann::json::parse of the body (goal: at most 2x); beside it,
//   ajv's validation of the same body and schema in Node (compiled schema, JSON.parse included)
//   when bench/contract has its npm packages;
// - parse_spec of the ~5 MB OpenAPI YAML document of 2,000 operations against yaml-cpp's own
//   load of the text (goal: at most 2x);
// - diff_documents of two such documents, one with changed schemas: the time;
// - hostile schemas: an "enum" of 50,000 names against 200 failing elements (goal: under 25 ms
//   and 16 MB more peak memory; it took 3.3 s and 226 MB when each finding listed every member),
//   and a schema that is its own two "allOf" members against one mismatch (goal: one finding).

#include <yaml-cpp/yaml.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/import/openapi_fixture.hpp"
#include "bench/support/quick.hpp"
#include "bench/support/timing.hpp"
#include "core/contract/diff.hpp"
#include "core/contract/verify.hpp"
#include "tests/support/temp_dir.hpp"

using namespace molvek;
using Clock = std::chrono::steady_clock;

namespace {

double best(int runs, const std::function<void()>& f) { return bench::best_secs(runs, f); }

void report(const char* what, double ours, double plain, double goal) {
  const double ratio = ours / plain;
  std::printf("%-44s %8.2f ms vs %8.2f ms: %.2fx (goal at most %.0fx) %s\n", what, ours * 1e3, plain * 1e3, ratio, goal,
              ratio <= goal ? "ok" : "MISSED");
}

nlohmann::ordered_json row_schema(const std::string& prefix, bool nested) {
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  nlohmann::ordered_json required = nlohmann::ordered_json::array();
  for (int p = 0; p < (nested ? 49 : 50); ++p) {
    const std::string name = prefix + std::to_string(p);
    switch (p % 5) {
      case 0: props[name] = {{"type", "integer"}, {"minimum", 0}}; break;
      case 1: props[name] = {{"type", "string"}, {"maxLength", 64}}; break;
      case 2: props[name] = {{"type", "number"}}; break;
      case 3: props[name] = {{"type", "boolean"}}; break;
      default: props[name] = {{"type", "string"}, {"enum", {"alpha", "beta", "gamma"}}}; break;
    }
    if (p % 3 == 0) required.push_back(name);
  }
  if (nested) props["rows"] = {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Row"}}}};
  return {{"type", "object"}, {"required", required}, {"properties", props}};
}

nlohmann::ordered_json row_value(const std::string& prefix, int seed, bool nested) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  for (int p = 0; p < (nested ? 49 : 50); ++p) {
    const std::string name = prefix + std::to_string(p);
    switch (p % 5) {
      case 0: v[name] = seed * 7 + p; break;
      case 1: v[name] = "text of field " + std::to_string(p); break;
      case 2: v[name] = seed * 0.25 + p; break;
      case 3: v[name] = (seed + p) % 2 == 0; break;
      default: v[name] = "beta"; break;
    }
  }
  if (nested) {
    v["rows"] = nlohmann::ordered_json::array();
    for (int r = 0; r < 24; ++r) v["rows"].push_back(row_value("c", seed * 31 + r, false));
  }
  return v;
}

// Runs ajv in Node on the same body and schema, when its package is installed; -1 otherwise.
double ajv_ms(const std::string& body, const nlohmann::ordered_json& schema) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  const std::filesystem::path dir = std::filesystem::path(root ? root : ".") / "bench/contract";
  if (!std::filesystem::exists(dir / "node_modules/ajv")) return -1;
  const molvek::test::TempDir folder;
  const std::filesystem::path tmp = folder.path;
  std::ofstream(tmp / "body.json") << body;
  std::ofstream(tmp / "schema.json") << schema.dump();
  const std::string cmd = "node " + (dir / "ajv_bench.js").string() + " " + tmp.string() + " > " + (tmp / "out.txt").string();
  double ms = -1;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(tmp / "out.txt");
    in >> ms;
  }
  return ms;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

contract::ContractSpec spec_with_schema(const nlohmann::ordered_json& schema) {
  nlohmann::ordered_json doc = {
      {"openapi", "3.1.0"},
      {"paths", {{"/x", {{"get", {{"responses", {{"200", {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/S"}}}}}}}}}}}}}}}}},
      {"components", {{"schemas", {{"S", schema}}}}}};
  return *contract::parse_spec(doc.dump());
}

http::HttpResponse json_response(std::string body) {
  http::HttpResponse response;
  response.status = 200;
  response.headers.emplace_back("content-type", "application/json");
  response.body = std::move(body);
  return response;
}

}  // namespace

int main() {
  std::size_t sink = 0;
  // First, while the peak memory is still low enough to show what they add.
  {
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (int i = 0; i < 50'000; ++i) names.push_back("name-" + std::to_string(i));
    const auto spec = spec_with_schema({{"type", "array"}, {"items", {{"enum", names}}}});
    nlohmann::ordered_json body = nlohmann::ordered_json::array();
    for (int i = 0; i < 200; ++i) body.push_back("unknown-" + std::to_string(i));
    const auto response = json_response(body.dump());
    const long before = peak_kib();
    const double t = best(3, [&] { sink += contract::verify_response(spec, "GET", "/x", response).errors; });
    const long grown = peak_kib() - before;
    const auto found = contract::verify_response(spec, "GET", "/x", response);
    std::printf("%-44s %8.2f ms, peak +%ld KiB, %llu errors (goal under 25 ms and 16384 KiB) %s\n",
                "enum of 50,000 names, 200 failing elements", t * 1e3, grown, static_cast<unsigned long long>(found.errors),
                t < 0.025 && grown < 16384 && found.errors == 200 ? "ok" : "MISSED");
  }
  {
    const auto spec = spec_with_schema({{"allOf", {{{"$ref", "#/components/schemas/S"}}, {{"$ref", "#/components/schemas/S"}}}},
                                        {"type", "integer"}});
    const auto response = json_response(R"("x")");
    const double t = best(3, [&] { sink += contract::verify_response(spec, "GET", "/x", response).errors; });
    const auto found = contract::verify_response(spec, "GET", "/x", response);
    std::printf("%-44s %8.2f ms, %llu errors (goal 1) %s\n", "allOf: [S, S] inside S, one mismatch", t * 1e3,
                static_cast<unsigned long long>(found.errors), found.errors == 1 ? "ok" : "MISSED");
  }
  {
    nlohmann::ordered_json doc = {
        {"openapi", "3.0.3"},
        {"info", {{"title", "Bench"}, {"version", "1"}}},
        {"paths", {{"/items", {{"get", {{"responses", {{"200", {{"content", {{"application/json", {{"schema", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Item"}}}}}}}}}}}}}}}}}}},
        {"components", {{"schemas", {{"Item", row_schema("f", true)}, {"Row", row_schema("c", false)}}}}}};
    auto spec = contract::parse_spec(doc.dump());
    if (!spec) return 1;
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // 280 items of 24 nested rows: a little over 5 MB of JSON.
    const int kItems = bench::sized(280, 10);
    for (int i = 0; i < kItems; ++i) items.push_back(row_value("f", i, true));
    http::HttpResponse response;
    response.status = 200;
    response.headers.emplace_back("content-type", "application/json");
    response.body = items.dump();
    const auto first = contract::verify_response(*spec, "GET", "http://h/items", response);
    std::printf("Response body: %zu bytes, %zu objects of 50 properties; %zu issues found (expected 0)\n", response.body.size(),
                static_cast<std::size_t>(kItems) * 25, first.issues.size());
    if (!first.bodyChecked || !first.issues.empty()) return 1;
    const double plain = best(5, [&] { sink += nlohmann::json::parse(response.body).size(); });
    const double ours = best(5, [&] { sink += contract::verify_response(*spec, "GET", "http://h/items", response).issues.size() + 1; });
    report("verify_response vs json parse", ours, plain, 2);
    // ajv reads a JSON schema without OpenAPI's wrapper: the item schema with its definitions.
    nlohmann::ordered_json schema = {{"type", "array"}, {"items", {{"$ref", "#/definitions/Item"}}},
                                     {"definitions", {{"Item", row_schema("f", true)}, {"Row", row_schema("c", false)}}}};
    schema["definitions"]["Item"]["properties"]["rows"]["items"]["$ref"] = "#/definitions/Row";
    const double ajv = ajv_ms(response.body, schema);
    if (ajv >= 0) std::printf("  (ajv in Node, compiled schema, JSON.parse included: %.2f ms)\n", ajv);
    else std::printf("  (ajv not installed in bench/contract: run scripts/npm-deps.sh)\n");
  }
  {
    const int operations = bench::sized(2000, 40);
    const auto doc = bench::openapi_document(operations);
    const std::string yaml_text = bench::to_yaml(doc);
    std::printf("OpenAPI document: %zu bytes as YAML, %d operations\n", yaml_text.size(), operations);
    auto parsed = contract::parse_spec(yaml_text);
    if (!parsed || parsed->operations.size() != static_cast<std::size_t>(operations)) return 1;
    const double plain = best(3, [&] { sink += YAML::Load(yaml_text).size(); });
    const double ours = best(3, [&] { sink += contract::parse_spec(yaml_text)->operations.size(); });
    report("parse_spec (YAML) vs yaml-cpp load", ours, plain, 2);

    auto changed = doc;
    for (int s = 0; s < 50; s += 5) changed["components"]["schemas"]["S" + std::to_string(s)]["properties"]["field0"]["type"] = "string";
    changed["paths"].erase("/resources7/{id}");
    auto other = contract::parse_spec(changed.dump());
    if (!other) return 1;
    const auto drift = contract::diff_documents(*parsed, *other);
    const double diff = best(3, [&] { sink += contract::diff_documents(*parsed, *other).changes.size(); });
    std::printf("diff_documents of two such documents: %.2f ms (%zu changes, %zu removed, %llu breaking)\n", diff * 1e3,
                drift.changes.size(), drift.removed.size(), static_cast<unsigned long long>(drift.breaking));
  }
  return sink == 0 ? 1 : 0;
}
