// The documentation page of a 5,000-request collection (time and page size; goal under 1 s),
// and every code target for a request with a 1 MB JSON body (time per target).

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/support/quick.hpp"
#include "core/codegen/codegen.hpp"
#include "core/docs/docs.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Appends whole items until the text reaches `bytes`, so the result overshoots by up to one item
// and the closing brackets. With 600, nine items make 630 characters and the closing "]}" brings
// it to 632. The names hold escaped quotes, so a generator that embeds the body has characters to
// escape.
std::string json_body(std::size_t bytes) {
  std::string s = "{\"items\":[";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ",";
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"Item \\\"" + std::to_string(i) + "\\\"\",\"price\":12.5,\"tags\":[\"a\",\"b\"],\"ok\":true}";
  }
  return s + "]}";
}

molvek::model::Collection big_collection() {
  using namespace molvek::model;
  Collection c;
  c.id = "c";
  c.name = "Bench API";
  c.description = "# Intro\nThe **bench** collection with `code` and [a link](https://example.test).";
  c.variables = {{"baseUrl", "https://api.test", true}, {"apiToken", "secret-value", true}};
  c.auth = AuthBearer{"{{apiToken}}"};
  for (int f = 0; f < 50; ++f) {
    Folder folder;
    folder.id = "f" + std::to_string(f);
    folder.name = "Folder " + std::to_string(f);
    // Folders whose number divides by 5 stay at the top level and the next four go under them: f7
    // gets 7 - 7 % 5, so f5 is its parent. A parent is therefore in the list before its children.
    if (f % 5) folder.parentId = "f" + std::to_string(f - f % 5);
    folder.description = "Requests of folder " + std::to_string(f) + ".";
    c.folders.push_back(folder);
  }
  const std::string body = json_body(600);
  for (int i = 0; i < molvek::bench::sized(5000, 100); ++i) {
    HttpRequest r;
    r.id = "r" + std::to_string(i);
    r.name = "Request number " + std::to_string(i);
    // Numbers that divide by 3 become POST (r0, r3, r6) and carry the JSON body below; the others
    // are GET and keep the default body.
    r.method = i % 3 ? "GET" : "POST";
    r.url = "{{baseUrl}}/items/:id/{{orderId}}?page=" + std::to_string(i);
    r.folderId = "f" + std::to_string(i % 50);
    r.params = {{"limit", "10", true}, {"api_key", "abc", true}};
    r.headers = {{"Accept", "application/json", true}, {"X-Trace", "{{$guid}}", true}};
    r.auth = AuthInherit{};
    r.description = "Gets **item** " + std::to_string(i) + ".\n- one\n- two";
    if (r.method == "POST") r.body = BodyJson{body};
    Example e;
    e.id = "e";
    e.name = "OK";
    e.status = 200;
    e.headers = {{"Content-Type", "application/json", true}};
    e.body = body;
    r.examples = {e};
    c.requests.push_back(std::move(r));
  }
  return c;
}

}  // namespace

int main() {
  auto collection = big_collection();
  molvek::docs::DocsOptions options;
  options.generatedAt = "1 Jan 2026";
  // The result is dropped: this run takes the first-call costs, so the timed run below doesn't
  // include them.
  molvek::docs::render_html(collection, options);  // warm-up
  auto t0 = Clock::now();
  std::string page = molvek::docs::render_html(collection, options);
  double ms = millis(Clock::now() - t0);
  std::printf("docs_html, 5,000 requests: %.1f ms, page %.1f MB (goal: under 1000 ms)\n", ms, page.size() / 1e6);

  molvek::resolve::ResolvedRequest r;
  r.method = "POST";
  r.url = "https://api.test/items";
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}};
  // 1 MiB of JSON, or 16 KiB in the quick mode.
  r.body = molvek::resolve::BodyText{json_body(molvek::bench::sized(1 << 20, 16 << 10))};
  for (std::size_t i = 0; i < molvek::codegen::code_targets().size(); ++i) {
    // The index serves both as enum value and as position in code_targets(), so the enumerators
    // must count up from 0 in that list's order, or a time is printed under another target's id.
    auto target = static_cast<molvek::codegen::CodeTarget>(i);
    auto s = Clock::now();
    std::string code = molvek::codegen::generate(target, r);
    std::printf("generate_code %-20s 1 MB JSON body: %7.1f ms, %.1f MB\n", std::string(molvek::codegen::code_targets()[i].id).c_str(),
                millis(Clock::now() - s), code.size() / 1e6);
  }
  return 0;
}
