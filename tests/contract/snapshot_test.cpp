/*
 * Checks how a contract snapshot file is named, written, read back and compared with the spec now
 * loaded. Tests that need drift first store kV1 with write_snapshot and then pass a changed
 * document to compute_status. That order matters, because compute_status accepts the loaded
 * document silently when no usable snapshot exists. Tests that touch the disk have a temporary
 * directory each, so the constant documents are all they share.
 */
#include "core/contract/snapshot.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/util/files.hpp"
#include "tests/contract/support.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::contract {
namespace {

namespace fs = std::filesystem;

// Uses the system clock because acceptedAtMs is checked against it as milliseconds since the
// epoch.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

using Dir = molvek::test::TempDir;

// Holds four operations: GET and POST on /pets, GET and DELETE on /pets/{petId}. The endpoint
// counts expected below depend on that number.
const char* kV1 = R"({"openapi": "3.0.0", "info": {"title": "Shop", "version": "1"}, "paths": {
  "/pets": {"get": {"summary": "List"}, "post": {}},
  "/pets/{petId}": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"properties": {"id": {"type": "integer"}}}}}}}},
                    "delete": {}}}})";
// /pets/{petId} renamed to /pets/{id} with a changed field; DELETE gone; PUT new.
const char* kV2 = R"({"openapi": "3.0.0", "info": {"title": "Shop", "version": "2"}, "paths": {
  "/pets": {"get": {"summary": "List"}, "post": {}},
  "/pets/{id}": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"properties": {"id": {"type": "string"}}}}}}}},
                 "put": {}}}})";

// Keeps the exact source text beside the parsed spec, since the text is what a snapshot stores and
// what the tests compare after reading it back.
LoadedSpec loaded(const char* text) {
  auto spec = parse_spec(text);
  EXPECT_TRUE(spec);
  return {std::make_shared<const ContractSpec>(std::move(*spec)), std::make_shared<const std::string>(text)};
}

model::HttpRequest request(std::string id, std::string name, std::string method, std::string url) {
  model::HttpRequest r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

TEST(SnapshotFileName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"0b5c-ABC-9", "0b5c-ABC-9.json"},
      {"", "collection.json"},
  };
  // An id made only of letters, digits and dashes is kept as it is, and an empty one falls back to
  // a fixed name.
  for (auto [id, name] : cases) EXPECT_EQ(snapshot_file_name(id), name);
  // Replaced characters make the name carry a digest of the id, so these never share a file.
  EXPECT_TRUE(snapshot_file_name("a/b c").starts_with("a_b_c-"));
  EXPECT_TRUE(snapshot_file_name("x.y_z").starts_with("x_y_z-"));
  // In UTF-8 é takes two bytes, yet it leaves a single underscore.
  EXPECT_TRUE(snapshot_file_name("é9").starts_with("_9-"));
  EXPECT_NE(snapshot_file_name("a/b"), snapshot_file_name("a_b"));
  // Both ids reduce to a_b, so only the digest of the original id tells them apart.
  EXPECT_NE(snapshot_file_name("a/b"), snapshot_file_name("a.b"));
  // The name must be the same on each call, or a stored snapshot would not be found again.
  EXPECT_EQ(snapshot_file_name("a/b"), snapshot_file_name("a/b"));
}

TEST(Snapshot, FirstStatusAcceptsSilently) {
  Dir dir;
  // The contracts directory is not created here, so accepting the first spec has to create it.
  const fs::path file = dir / "contracts" / "c1.json";
  const std::uint64_t before = now_ms();
  auto status = compute_status(loaded(kV1), "spec.json", file, {});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_FALSE(status->drift);
  EXPECT_TRUE(status->affected.empty());
  EXPECT_GE(status->acceptedAtMs, before);
  EXPECT_LE(status->acceptedAtMs, now_ms());
  EXPECT_EQ(status->endpoints, 4u);
  // With no requests passed in, none of the four endpoints is covered.
  EXPECT_EQ(status->uncovered.size(), 4u);
  auto stored = read_snapshot(file);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->source, "spec.json");
  EXPECT_EQ(stored->text, kV1);
  EXPECT_FALSE(fs::exists(util::temp_sibling(file, "json.tmp")));
  auto text = util::read_file(file);
  // Pins the start of the file: source comes first, then savedAtMs, with no whitespace between
  // them.
  EXPECT_EQ(text->find(R"({"source":"spec.json","savedAtMs":)"), 0u);
}

TEST(Snapshot, DriftListsAffectedRequestsByEndpointKey) {
  Dir dir;
  const fs::path file = dir / "c.json";
  // Makes kV1 the accepted version. Without this the call below would store kV2 and report no
  // drift.
  ASSERT_TRUE(write_snapshot(file, "spec.json", kV1));
  // r1 hits an endpoint that did not change and r4 hits none at all, so only r2 and r3 can be
  // affected. r2 has no name and is therefore listed by its method and URL.
  const std::vector<model::HttpRequest> requests = {
      request("r1", "List", "GET", "{{baseUrl}}/pets"),
      request("r2", "", "GET", "{{baseUrl}}/pets/{{petId}}"),
      request("r3", "Remove", "DELETE", "{{baseUrl}}/pets/{{petId}}"),
      request("r4", "Elsewhere", "GET", "{{baseUrl}}/owners"),
  };
  auto status = compute_status(loaded(kV2), "spec.json", file, requests);
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_TRUE(status->drift);
  EXPECT_EQ(status->drift->from, "Shop 1");
  EXPECT_EQ(status->drift->to, "Shop 2");
  ASSERT_EQ(status->affected.size(), 2u);
  // The change of GET carries the new template /pets/{id}; the request is found by the key.
  EXPECT_EQ(status->affected[0], (AffectedRequest{"r2", "GET {{baseUrl}}/pets/{{petId}}", "GET", "/pets/{petId}", false, true}));
  // The last two fields are removed and breaking. DELETE is gone from kV2, so both are true, while
  // the changed GET above is breaking but not removed.
  EXPECT_EQ(status->affected[1], (AffectedRequest{"r3", "Remove", "DELETE", "/pets/{petId}", true, true}));
  std::vector<std::string> uncovered;
  for (const auto& e : status->uncovered) uncovered.push_back(e.method + " " + e.path);
  // Coverage is judged against the new document: r1 covers GET /pets, and r2 covers GET /pets/{id}
  // although its variable is called petId. r3 covers nothing, because kV2 has no DELETE.
  EXPECT_EQ(uncovered, (std::vector<std::string>{"POST /pets", "PUT /pets/{id}"}));
}

TEST(Snapshot, NonBreakingChangesAffectWithoutBreaking) {
  Dir dir;
  const fs::path file = dir / "c.json";
  // Differs from kV1 only by an added query parameter that is not marked required. The version
  // stays 1, so the difference has to be found in the operations and not in the label.
  const char* v2 = R"({"openapi": "3.0.0", "info": {"title": "Shop", "version": "1"}, "paths": {
    "/pets": {"get": {"summary": "List", "parameters": [{"name": "q", "in": "query"}]}, "post": {}},
    "/pets/{petId}": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"properties": {"id": {"type": "integer"}}}}}}}},
                      "delete": {}}}})";
  ASSERT_TRUE(write_snapshot(file, "spec.json", kV1));
  // The lower-case method and the URL without a base variable must still match GET /pets.
  auto status = compute_status(loaded(v2), "spec.json", file, {request("r1", "List", "get", "/pets")});
  ASSERT_TRUE(status);
  ASSERT_EQ(status->affected.size(), 1u);
  EXPECT_FALSE(status->affected[0].removed);
  EXPECT_FALSE(status->affected[0].breaking);
}

TEST(Snapshot, StatesOfTheFile) {
  Dir dir;
  const fs::path file = dir / "c.json";
  struct Case {
    const char* content;  // nullptr: no file
    const char* source;
    // True when compute_status overwrites the file with the loaded spec, false when it keeps what
    // is there.
    bool replaced;
  };
  // A missing file, absent fields, broken JSON, a repeated key and a different source all lead to
  // a fresh snapshot. An unknown extra key does not, and neither does stored text that is no spec:
  // that file is kept and no drift is reported.
  const Case cases[] = {
      {nullptr, "spec.json", true},
      {"{}", "spec.json", true},
      {"not json", "spec.json", true},
      {R"({"source":"spec.json","savedAtMs":5,"text":"x","source":"spec.json"})", "spec.json", true},
      {R"({"source":"other.json","savedAtMs":5,"text":"x"})", "spec.json", true},
      {R"({"source":"spec.json","savedAtMs":5,"text":"no document","extra":1})", "spec.json", false},
  };
  for (const auto& c : cases) {
    // Clears the file left by the previous case; removing a path that does not exist is no error.
    fs::remove(file);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // compute_status reads it.
    if (c.content) std::ofstream(file) << c.content;
    auto status = compute_status(loaded(kV1), c.source, file, {});
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_FALSE(status->drift);
    // The time 5 in the table serves as a marker: it survives only if the stored file was kept.
    EXPECT_EQ(status->acceptedAtMs != 5, c.replaced) << (c.content ? c.content : "(none)");
    EXPECT_EQ(read_snapshot(file)->text == kV1, c.replaced);
  }
}

TEST(Snapshot, AcceptThenUnchangedHasNoDrift) {
  Dir dir;
  const fs::path file = dir / "c.json";
  ASSERT_TRUE(write_snapshot(file, "spec.json", kV1));
  ASSERT_TRUE(compute_status(loaded(kV2), "spec.json", file, {})->drift);
  auto saved = write_snapshot(file, "spec.json", kV2);
  ASSERT_TRUE(saved);
  auto status = compute_status(loaded(kV2), "spec.json", file, {});
  EXPECT_FALSE(status->drift);
  // write_snapshot returns the save time it stored, and a later status must report that same
  // value.
  EXPECT_EQ(status->acceptedAtMs, *saved);
}

TEST(Snapshot, AFailedWriteNamesTheFileAndKeepsTheOldOne) {
  Dir dir;
  const fs::path file = dir / "c.json";
  ASSERT_TRUE(write_snapshot(file, "spec.json", kV1));
  fs::create_directories(util::temp_sibling(file, "json.tmp"));  // the sibling cannot be written
  auto written = write_snapshot(file, "spec.json", kV2);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message.starts_with(file.string() + ": ")) << written.error().message;
  // The write fails at the sibling, before the real file is touched, so the old snapshot stays
  // readable.
  EXPECT_EQ(read_snapshot(file)->text, kV1);
  // A different source forces compute_status to replace the snapshot, which runs into the same
  // blocked sibling and must come back as an error.
  auto status = compute_status(loaded(kV2), "other.json", file, {});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message.starts_with(file.string() + ": "));
}

}  // namespace
}  // namespace molvek::contract
