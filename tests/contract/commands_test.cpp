// The four contract commands through the command layer, with a document file and snapshots in
// a temporary data directory.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "app/contract/contracts.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib::contract {
namespace {

namespace fs = std::filesystem;

// Google Test builds a new Fixture for each test, so every test starts with an empty data
// directory, a new host and the same first document. The data directory variable is set before
// Contracts is registered, so snapshots land under the temporary directory whenever the path is
// read.
struct Fixture : ::testing::Test {
  Fixture() {
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    EXPECT_TRUE(host.registry.manage<Contracts>());
    // Four operations: GET and POST on /pets, GET and DELETE on /pets/{petId}. The counts and
    // uncovered lists in the tests rest on this set.
    write(R"({"openapi": "3.0.0", "info": {"title": "Shop", "version": "1"}, "paths": {
      "/pets": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"type": "array"}}}}}}, "post": {}},
      "/pets/{petId}": {"get": {"summary": "One"}, "delete": {}}}})");
  }
  // Replaces the whole document. The unnamed stream closes at the end of its statement, so the
  // time set afterwards is not overwritten by a late flush.
  void write(const std::string& text) {
    fs::create_directories(dir / "shop");
    std::ofstream(dir / "shop" / "openapi.json") << text;
    // A new modification time each write, so the cache never mistakes two versions.
    static long tick = 1000;
    // The access time is left alone and the modification time becomes a made-up second: 1001 for
    // the first write in the process, then 1002, and so on across tests.
    struct timespec times[2] = {{0, UTIME_OMIT}, {++tick, 0}};
    ::utimensat(AT_FDCWD, (dir / "shop" / "openapi.json").c_str(), times, 0);
  }

  // Runs one command and blocks until its answer is recorded. The text starts with "ok " or "error
  // ", which is why callers cut three characters before parsing a success.
  std::string call(const std::string& name, const std::string& payload) {
    auto record = std::make_shared<testing::CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(testing::make_call(host, record, name, payload)));
    return testing::show(record->wait());
  }

  // Members without the outer braces, which callers add. The spaces around the file name check
  // that the source is trimmed before it is joined to the collection path.
  std::string common() const { return R"("source": " openapi.json ", "collectionPath": ")" + (dir / "shop").string() + R"(", "options": {})"; }

  // Declared before host, so the directory outlives the host on teardown.
  molvek::test::TempDir dir;
  testing::FakeHost host;
};

// Covers two of the four operations. The variable {{id}} in r2 still matches {petId}, since the
// names need not agree.
constexpr const char* kRequests =
    R"("requests": [{"id": "r1", "name": "", "method": "GET", "url": "{{baseUrl}}/pets"}, {"id": "r2", "name": "Drop", "method": "DELETE", "url": "{{baseUrl}}/pets/{{id}}"}])";

TEST_F(Fixture, StatusAcceptsFirstThenReportsDrift) {
  auto first = call("contract_status", "{" + common() + R"(, "collectionId": "c/1", )" + kRequests + "}");
  ASSERT_TRUE(first.starts_with("ok ")) << first;
  auto status = commands::json::parse(first.substr(3));
  EXPECT_EQ(status["spec"], "Shop 1");
  EXPECT_EQ(status["endpoints"], 4);
  EXPECT_TRUE(status["drift"].is_null());
  // An operation without a summary has no such key, rather than an empty one.
  EXPECT_EQ(status["uncovered"].dump(), R"([{"method":"POST","path":"/pets"},{"method":"GET","path":"/pets/{petId}","summary":"One"}])");
  int files = 0;
  // One snapshot per collection. The slash in "c/1" becomes an underscore, so the id cannot create
  // a subdirectory.
  for (const auto& e : fs::directory_iterator(dir / "data" / "com.tarnwell.molvek" / "contracts")) {
    ++files;
    EXPECT_TRUE(e.path().filename().string().starts_with("c_1-")) << e.path();
  }
  EXPECT_EQ(files, 1);

  // Drops DELETE, renames {petId} to {id} and turns the list response into an object. Only the
  // dropped operation counts as breaking below; the rename and the change at the schema root add
  // nothing.
  write(R"({"openapi": "3.0.0", "info": {"title": "Shop", "version": "2"}, "paths": {
    "/pets": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"type": "object"}}}}}}, "post": {}},
    "/pets/{id}": {"get": {"summary": "One"}}}})");
  auto second = commands::json::parse(call("contract_status", "{" + common() + R"(, "collectionId": "c/1", )" + kRequests + "}").substr(3));
  ASSERT_FALSE(second["drift"].is_null()) << second.dump();
  EXPECT_EQ(second["drift"]["breaking"], 1);
  EXPECT_EQ(second["affected"].dump(),
            R"([{"requestId":"r2","name":"Drop","method":"DELETE","path":"/pets/{petId}","removed":true,"breaking":true}])");
  // Asking for the status again keeps the old baseline; only contract_accept moves it.
  EXPECT_EQ(second["acceptedAtMs"], status["acceptedAtMs"]);

  EXPECT_EQ(call("contract_accept", "{" + common() + R"(, "collectionId": "c/1"})"), "ok null");
  auto third = commands::json::parse(call("contract_status", "{" + common() + R"(, "collectionId": "c/1", )" + kRequests + "}").substr(3));
  EXPECT_TRUE(third["drift"].is_null());
  // Not strictly greater, because both acceptances can fall within the same millisecond.
  EXPECT_GE(third["acceptedAtMs"].get<std::uint64_t>(), status["acceptedAtMs"].get<std::uint64_t>());
}

// The method is sent in lower case and the host appears nowhere in the document, yet the call
// resolves to GET /pets. The body {} is an object where an array is declared, giving one error at
// the root.
TEST_F(Fixture, CheckAnswersTheReport) {
  const std::string response =
      R"("response": {"status": 200, "statusText": "OK", "headers": [["content-type", "application/json"]], "body": "{}", "bodyIsBase64": false, "sizeBytes": 2, "timeMs": 1, "finalUrl": "", "traceId": null, "sentAtMs": 0})";
  auto answer = call("contract_check", "{" + common() + R"(, "method": "get", "url": "http://h/pets", )" + response + "}");
  EXPECT_EQ(answer, R"(ok {"spec":"Shop 1","operation":{"method":"GET","path":"/pets"},"response":"200","bodyChecked":true,)"
                    R"("issues":[{"path":"$","kind":"type","severity":"error","expected":"array","actual":"object","message":"Expected array, got object","count":1}],)"
                    R"("errors":1,"warnings":0,"infos":0})");
}

// Four endpoints are asked for and two come back: the repeated GET collapses into one and the
// unknown PUT /gone is skipped without an error.
TEST_F(Fixture, NewRequestsInImporterOrderWithoutFolder) {
  auto answer = call("contract_new_requests", "{" + common() +
                                                  R"(, "endpoints": [{"method": "post", "path": "/pets"}, {"method": "GET", "path": "/pets/{petId}"}, {"method": "GET", "path": "/pets/{petId}"}, {"method": "PUT", "path": "/gone"}]})");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  auto list = commands::json::parse(answer.substr(3));
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // The importer's order (the document's), not the order chosen.
  EXPECT_EQ(list[0]["method"], "POST");
  EXPECT_EQ(list[0]["url"], "{{baseUrl}}/pets");
  EXPECT_EQ(list[1]["method"], "GET");
  // The path parameter {petId} turns into a request variable of the same name.
  EXPECT_EQ(list[1]["url"], "{{baseUrl}}/pets/{{petId}}");
  EXPECT_FALSE(list[0].contains("folderId"));
  EXPECT_EQ(call("contract_new_requests", "{" + common() + R"(, "endpoints": []})"), "ok []");
}

TEST_F(Fixture, Failures) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want;
  };
  // A source of only spaces counts as none. A missing file is reported with its full joined path.
  // Arguments of the wrong shape or absent are named in the message together with the command.
  const Case cases[] = {
      {"contract_status", R"({"source": "  ", "collectionId": "c", "requests": [], "options": {}})", R"(error "no spec set")"},
      {"contract_accept", R"({"source": "missing.json", "collectionId": "c", "collectionPath": ")" + dir.path + R"(", "options": {}})",
       "error \"" + dir.path + "/missing.json: No such file or directory (os error 2)"},
      {"contract_new_requests", "{" + common() + R"(, "endpoints": {"method": "GET"}})",
       "error \"invalid args `endpoints` for command `contract_new_requests`: "},
      {"contract_check", R"({"source": "x"})", "error \"invalid args `method` for command `contract_check`: "},
  };
  // Only the start is compared, so the parser's own wording after the colon stays free to change.
  for (const auto& c : cases) {
    auto got = call(c.name, c.payload);
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }
}

}  // namespace
}  // namespace molvek_lib::contract
