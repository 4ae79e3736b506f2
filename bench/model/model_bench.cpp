// Reads and writes a workspace of 10,000 requests in 500 folders, and resolves every request's
// effective form. Prints requests per second, the ratio of our typed JSON text read to a plain
// nlohmann parse of the same text (goal: at most 3x), and effective_request over whole trees of
// 1,000 and 10,000 requests (goal: linear, so about 10x between them).

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/quick.hpp"
#include "bench/support/timing.hpp"
#include "core/model/model.hpp"

using namespace molvek;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a synthetic collection whose contents depend only on the two counts, then times
// conversions and lookups over it. The text written by the first timing is the input of the typed
// and plain parses, and the built value is the input of the value read, so each write has to run
// before its reads. The whole-tree timing works on the collection itself and is repeated on one a
// tenth the size to show how the cost grows.
model::Collection workspace(int requests, int folders) {
  model::Collection c;
  c.id = "ws";
  c.name = "Workspace";
  c.auth = model::AuthBearer{"{{token}}"};
  c.headers = {{"Accept", "application/json", true}, {"X-Trace", "on", true}};
  for (int f = 0; f < folders; ++f) {
    model::Folder folder;
    folder.id = "f" + std::to_string(f);
    folder.name = "Folder " + std::to_string(f);
    // Folders 0, 10, 20 and so on are roots; folder 19 hangs below 18 and so on up to 10, nine
    // ancestors in all. A parent is added before its children.
    if (f % 10 != 0) folder.parentId = "f" + std::to_string(f - 1);  // chains of ten levels
    if (f % 3 == 0) folder.auth = model::AuthBasic{"user", "secret"};
    // Same name as the collection's "Accept" except for case, with the flag true in even folders
    // only.
    folder.headers = {{"X-Folder", folder.id, true}, {"accept", "text/plain", f % 2 == 0}};
    c.folders.push_back(std::move(folder));
  }
  for (int r = 0; r < requests; ++r) {
    model::HttpRequest req;
    req.id = "r" + std::to_string(r);
    req.name = "Request " + std::to_string(r);
    req.method = r % 2 ? "POST" : "GET";
    req.url = "{{base}}/items/" + std::to_string(r);
    // Two-byte UTF-8 and embedded quotes, so the JSON text contains escapes and not just plain
    // ASCII.
    req.params = {{"page", "1", true}, {"q", "caf\xC3\xA9 \"x\"", true}};
    req.headers = {{"Content-Type", "application/json", true}, {"X-Trace", "off", false}};
    req.body = model::BodyJson{R"({"id":)" + std::to_string(r) + R"(,"tags":["a","b"]})"};
    // Both branches are wrapped in Auth because the conditional operator needs one common type.
    // Requests 0, 4, 8 and so on carry their own key.
    req.auth = r % 4 ? model::Auth(model::AuthInherit{}) : model::Auth(model::AuthApiKey{"k", "v", model::ApiKeyLocation::query});
    req.assertions = {{model::ValueSource::status, "", model::AssertionOp::eq, "200", true}};
    // Spreads requests evenly: 10,000 over 500 folders gives 20 each. The folder count must not be
    // zero.
    req.folderId = "f" + std::to_string(r % folders);
    c.requests.push_back(std::move(req));
  }
  return c;
}

double best(int runs, const std::function<void()>& f) { return bench::best_secs(runs, f); }

double effective_all(const model::Collection& c) {
  std::size_t sink = 0;
  double s = best(5, [&] {
    // Built inside the timed call, so each run pays for indexing as well as for the lookups.
    model::TreeIndex index(c);
    for (const auto& r : c.requests) sink += model::effective_request(index, r).headers.size();
  });
  // Reading the sum gives the loop's result a use, so the compiler can't drop the work as dead.
  if (sink == 0) std::puts("");
  return s;
}

}  // namespace

int main() {
  const int kRequests = bench::sized(10000, 200), kFolders = bench::sized(500, 10);
  model::Collection c = workspace(kRequests, kFolders);

  std::string text;
  double write_text = best(5, [&] { text = c.to_json(); });
  double read_text = best(5, [&] {
    auto r = model::Collection::from_json_str(text);
    if (!r) std::printf("read failed: %s\n", r.error().message.c_str());
  });
  // The parsed tree is destroyed as the lambda ends, so its release is timed, as in the typed
  // read.
  double plain_parse = best(5, [&] { auto v = nlohmann::json::parse(text); });
  double ordered_parse = best(5, [&] { auto v = json::Value::parse(text); });
  json::Value value;
  double write_value = best(5, [&] { value = c.to_value(); });
  double read_value = best(5, [&] {
    auto r = model::Collection::from_value(value);
    if (!r) std::printf("read failed: %s\n", r.error().message.c_str());
  });

  auto per_s = [&](double s) { return kRequests / s; };
  std::printf("workspace: %d requests, %d folders, %.1f MB of JSON text\n", kRequests, kFolders, text.size() / 1e6);
  std::printf("JSON text write:  %10.0f requests/s\n", per_s(write_text));
  std::printf("JSON text read:   %10.0f requests/s\n", per_s(read_text));
  std::printf("JSON value write: %10.0f requests/s\n", per_s(write_value));
  std::printf("JSON value read:  %10.0f requests/s\n", per_s(read_value));
  std::printf("typed text read / nlohmann::json::parse: %.2fx (goal <= 3x); / ordered_json::parse: %.2fx\n",
              read_text / plain_parse, read_text / ordered_parse);

  const int kSmall = kRequests / 10;
  // Dividing both counts by ten keeps 20 requests a folder, so only size differs between the
  // trees. Fewer than ten folders would give zero here and break the modulo in workspace.
  model::Collection small = workspace(kSmall, kFolders / 10);
  double e_small = effective_all(small);
  double e_large = effective_all(c);
  std::printf("effective_request, whole tree: %d requests %.2f ms, %d requests %.2f ms, ratio %.1fx (linear: ~10x)\n",
              kSmall, e_small * 1e3, kRequests, e_large * 1e3, e_large / e_small);
  std::printf("effective_request: %10.0f requests/s\n", per_s(e_large));
  return 0;
}
