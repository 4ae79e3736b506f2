// Hostile inputs of a few kilobytes to tens of megabytes, each in a child process of its own so
// that its peak memory is its own (peak RSS from wait4; PSS read in the child right after the
// work, with the result still held). A child that runs past 30 s is ended and shown as such.
//
// Goals, measured in the same run:
// - "matches" of a 1 MB body: at most 20x one std::string_view::find of the longest piece over it;
// - a gRPC message template of a type with 50 or 70 fields of its own type: at most 256 KiB;
// - a schema check of nested oneOf/anyOf (ten members seven deep; two members 40 deep): at most 20x
//   one plain JSON parse of the same document;
// - a contract document of 200,000 paths: at most 2x four times the time of 50,000 (linear);
// - import_file of a 35 MB Postman collection of 10^6 items and read_data_file of an 18 MB and a
//   60 MB CSV: peak memory under 1 GB, and a trivial command invoked right after them answers
//   within 100 ms (the command runs off the calling thread).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <google/protobuf/descriptor.h>
#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.hpp"
#include "bench/support/child.hpp"
#include "bench/support/pss.hpp"
#include "bench/support/quick.hpp"
#include "core/check/check.hpp"
#include "core/contract/schema.hpp"
#include "core/contract/spec.hpp"
#include "core/grpc/grpc.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/temp_dir.hpp"

using namespace molvek;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs `work` in a child; the child prints its own line, the parent adds the peak memory.
void in_child(const char* label, const std::function<void()>& work, int limit_s = 30) {
  const auto child = bench::run_in_child([&] {
    alarm(static_cast<unsigned>(limit_s));
    // Other work shares the machine: a child that would take more than 5 GB fails instead.
    const rlimit as{std::uint64_t{5} << 30, std::uint64_t{5} << 30};
    setrlimit(RLIMIT_AS, &as);
    try {
      work();
    } catch (const std::exception& e) {
      std::printf("%-58s failed: %s\n", label, e.what());
    }
    return std::string();
  });
  const int status = child.status;
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGALRM) std::printf("%-58s ended by signal %d\n", label, WTERMSIG(status));
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    std::printf("%-58s ended after %d s (did not finish)\n", label, limit_s);
  std::printf("%-58s   peak RSS %7.1f MB\n", "", child.peakRssKib / 1024.0);
}

void wildcard() {
  http::HttpResponse r;
  r.headers = {{"v", std::string(1 << 20, 'a')}};
  for (std::size_t piece : {2048u, 10240u}) {
    const std::string run(piece, 'a');
    const std::string pattern = "*" + run + "b";
    std::string label = "matches: 1 MB body, *" + std::to_string(piece / 1024) + " KB run + b";
    in_child(label.c_str(), [&] {
      auto t0 = Clock::now();
      volatile std::size_t found = std::string_view(r.headers[0].second).find(run + "b");
      const double plain = std::max(seconds_since(t0), 1e-6);
      t0 = Clock::now();
      const bool passed = check::evaluate_assertion({model::ValueSource::header, "v", model::AssertionOp::matches, pattern, true}, r).passed;
      const double s = seconds_since(t0);
      std::printf("%-58s %8.3f s  (%.1fx find, goal <= 20x)%s\n", label.c_str(), s, s / plain, passed ? " WRONG" : "");
      (void)found;
    });
  }
}

void grpc_templates(const fs::path& dir) {
  for (int fields : {50, 70}) {
    const fs::path file = dir / ("wide" + std::to_string(fields) + ".proto");
    {
      std::ofstream out(file);
      out << "syntax = \"proto3\";\npackage bomb;\nmessage Wide {\n  string label = 1;\n";
      for (int i = 0; i < fields; ++i) out << "  Wide f" << i << " = " << i + 2 << ";\n";
      out << "}\n";
    }
    std::string label = "gRPC template: " + std::to_string(fields) + " fields of its own type";
    in_child(label.c_str(), [&] {
      auto pool = grpc::compile_protos({file.string()}, {}, {});
      if (!pool) return (void)std::printf("%s: %s\n", label.c_str(), pool.error().message.c_str());
      const auto t0 = Clock::now();
      const std::string t = grpc::message_template(*(*pool)->pool->FindMessageTypeByName("bomb.Wide"));
      const double s = seconds_since(t0);
      std::printf("%-58s %8.3f s  %10.1f KB (goal <= 256 KB)  PSS %.0f MB\n", label.c_str(), s, t.size() / 1024.0,
                  bench::pss_kib() / 1024.0);
    });
  }
}

std::string layered(const char* keyword, int width, int levels) {
  nlohmann::ordered_json schemas = nlohmann::ordered_json::object();
  for (int l = 0; l < levels; ++l) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int w = 0; w < width; ++w) list.push_back({{"$ref", "#/components/schemas/L" + std::to_string(l + 1)}});
    schemas["L" + std::to_string(l)] = {{keyword, list}};
  }
  schemas["L" + std::to_string(levels)] = {{"type", "object"}, {"required", {"id"}}};
  return nlohmann::ordered_json{{"components", {{"schemas", schemas}}}}.dump();
}

void contract_schemas() {
  struct Shape {
    const char* label;
    const char* keyword;
    int width, levels;
  } shapes[] = {{"schema check: ten oneOf members seven deep", "oneOf", 10, 7},
                {"schema check: two anyOf members 40 deep", "anyOf", 2, 40}};
  for (const auto& shape : shapes) {
    in_child(shape.label, [&] {
      const std::string text = layered(shape.keyword, shape.width, shape.levels);
      auto t0 = Clock::now();
      const json::Value doc = json::Value::parse(text);
      const double parse = std::max(seconds_since(t0), 1e-6);
      const json::Value schema = {{"$ref", "#/components/schemas/L0"}};
      auto value = check::JsonDocument::parse("\"x\"");
      std::vector<contract::Issue> issues;
      t0 = Clock::now();
      contract::validate_schema(doc, schema, value->root(), "$", issues, 0, true);
      const double s = seconds_since(t0);
      std::printf("%-58s %8.3f s  (%.0fx the parse, goal <= 20x), %zu findings\n", shape.label, s, s / parse, issues.size());
    });
  }
}

std::string openapi_paths(int n) {
  std::string out = R"({"openapi": "3.0.0", "info": {"title": "t", "version": "1"}, "paths": {)";
  for (int i = 0; i < n; ++i)
    out += (i ? "," : "") + std::string("\"/p") + std::to_string(i) + "/{id}\": {\"get\": {\"responses\": {\"200\": {\"description\": \"ok\"}}}}";
  return out + "}}";
}

void contract_paths() {
  double at50k = 0;
  const int base = bench::sized(50'000, 500);
  for (int n : {base, 4 * base}) {
    const std::string text = openapi_paths(n);
    std::string label = "contract document: " + std::to_string(n) + " paths (" + std::to_string(text.size() >> 20) + " MB)";
    // The child prints; the 50k figure is measured here too, for the ratio.
    const auto t0 = Clock::now();
    in_child(label.c_str(), [&] {
      const auto c0 = Clock::now();
      auto spec = contract::parse_spec(text);
      std::printf("%-58s %8.3f s  %zu operations\n", label.c_str(), seconds_since(c0), spec ? spec->operations.size() : 0);
    });
    const double s = seconds_since(t0);
    if (n == base) at50k = s;
    else std::printf("%-58s %8.2fx four times the first time (goal <= 2x)\n", "  four times the paths", s / (4 * at50k));
  }
}

// The command through the real dispatcher, then a trivial one: how long the second waited.
void command_then_trivial(const char* label, const std::string& command, const nlohmann::json& args) {
  in_child(label, [&] {
    molvek_lib::testing::FakeHost host;
    auto warm = std::make_shared<molvek_lib::testing::CallRecord>();
    // The program's runtime is running long before any import: start it, as a first call does.
    molvek_lib::commands::invoke_handler(molvek_lib::testing::make_call(host, warm, "import_text", R"({"text":"curl a"})"));
    warm->wait();
    auto heavy = std::make_shared<molvek_lib::testing::CallRecord>();
    auto trivial = std::make_shared<molvek_lib::testing::CallRecord>();
    const auto t0 = Clock::now();
    molvek_lib::commands::invoke_handler(molvek_lib::testing::make_call(host, heavy, command, args.dump()));
    const auto t1 = Clock::now();
    molvek_lib::commands::invoke_handler(molvek_lib::testing::make_call(host, trivial, "code_targets", "{}"));
    trivial->wait();
    const double waited = seconds_since(t1);
    const bool still_running = !heavy->now();
    std::optional<molvek_lib::commands::Answer> answer;
    while (!(answer = heavy->wait())) {
    }
    const double s = seconds_since(t0);
    const long pss = bench::pss_kib();
    std::string outcome = !answer ? "no answer" : answer->ok() ? "ok" : "refused: " + answer->value().get<std::string>();
    std::printf("%-58s %8.3f s  %s\n%-58s trivial command answered in %.1f ms%s (goal <= 100 ms)  PSS %.0f MB\n", label, s,
                outcome.c_str(), "", waited * 1000, still_running ? " while it ran" : "", pss / 1024.0);
  }, 120);
}

void imports(const fs::path& dir) {
  const fs::path postman = dir / "huge.postman_collection.json";
  const int items = bench::sized(1'000'000, 2'000);
  {
    std::ofstream out(postman);
    out << R"({"info": {"name": "huge", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}, "item": [)";
    for (int i = 0; i < items; ++i) out << (i ? "," : "") << R"({"name":"r)" << i << R"(","request":"http://a.test/)" << i << "\"}";
    out << "]}";
  }
  const std::string size = std::to_string(fs::file_size(postman) >> 20);
  command_then_trivial(("import_file: Postman " + size + " MB, " + std::to_string(items) + " items").c_str(), "import_file", {{"path", postman.string()}});
  // Short rows past the row bound (refused), and 100,000 wide rows at it (read).
  struct Csv {
    int mb;
    int columns;
  } csvs[] = {{18, 3}, {60, 3}, {18, 10}, {60, 20}};
  for (Csv c : csvs) {
    c.mb = bench::sized(c.mb, 1);
    const fs::path csv = dir / ("rows" + std::to_string(c.mb) + "-" + std::to_string(c.columns) + ".csv");
    std::size_t rows = 0;
    {
      std::ofstream out(csv);
      for (int k = 0; k < c.columns; ++k) out << (k ? ",c" : "c") << k;
      out << "\n";
      const std::size_t target = static_cast<std::size_t>(c.mb) << 20;
      const std::size_t width = c.columns == 3 ? 0 : target / 100'000 / static_cast<std::size_t>(c.columns);
      const std::size_t most = c.columns == 3 ? SIZE_MAX : 100'000;
      for (std::size_t bytes = 0; bytes < target && rows < most; ++rows) {
        std::string line;
        for (int k = 0; k < c.columns; ++k) {
          std::string cell = "v" + std::to_string(rows);
          if (cell.size() < width) cell.resize(width - 1, 'x');
          line += (k ? "," : "") + cell;
        }
        out << line << "\n";
        bytes += line.size() + 1;
      }
    }
    const std::string label = "read_data_file: CSV " + std::to_string(c.mb) + " MB, " + std::to_string(rows) + " rows of " +
                              std::to_string(c.columns);
    command_then_trivial(label.c_str(), "read_data_file", {{"path", csv.string()}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string only = argc > 1 ? argv[1] : "";  // "core" or "commands": one half alone
  const molvek::test::TempDir folder;
  const fs::path dir = folder.path;
  if (only != "commands") {
    wildcard();
    grpc_templates(dir);
    contract_schemas();
    contract_paths();
  }
  if (only != "core") imports(dir);
}
