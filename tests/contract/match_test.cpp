/*
 * Checks which declared operation a request belongs to, and how that operation is written as JSON.
 * A table gives match_operation a set of paths with one method and URL, where the URL may hold
 * unresolved {{variables}}, a base address or a query. The second test covers endpoint_of and the
 * reading of an Endpoint.
 */
#include "core/contract/match.hpp"

#include <gtest/gtest.h>

#include "tests/contract/support.hpp"

namespace molvek::contract {
namespace {

using test::spec_of;

struct MatchCase {
  const char* paths;  // JSON object of path items
  const char* method;
  const char* url;
  const char* expected;  // "GET /pets/{id}" or "" for none
};

TEST(MatchOperation, Table) {
  // A literal segment wins over a parameter (/pets/mine over /pets/{id}), and between equal
  // templates the first declared wins. Leading segments such as /api/beta may be left over. A
  // {{variable}} fits a parameter but not the literal "mine", and a parameter needs at least one
  // character, so "/files/.pdf" fails. The method ignores case but is not trimmed: "get" matches,
  // " GET" does not.
  const MatchCase cases[] = {
      {R"({"/pets/{petId}": {"get": {}}})", "GET", "{{baseUrl}}/pets/{{petId}}", "GET /pets/{petId}"},
      {R"({"/pets/mine": {"get": {}}})", "GET", "{{baseUrl}}/pets/{{petId}}", ""},
      {R"({"/pets/{id}": {"get": {}}, "/pets/mine": {"get": {}}})", "GET", "{{baseUrl}}/pets/mine", "GET /pets/mine"},
      {R"({"/pets/{id}": {"get": {}}, "/pets/mine": {"get": {}}})", "GET", "/pets/7", "GET /pets/{id}"},
      {R"({"/pets/{a}": {"get": {}}, "/pets/{b}": {"get": {}}})", "GET", "/pets/1", "GET /pets/{a}"},
      {R"({"/pets/{id}": {"get": {}}})", "GET", "scheme://host/api/beta/pets/7", "GET /pets/{id}"},
      {R"({"/pets/{id}": {"get": {}}})", "GET", "/pets/:id", "GET /pets/{id}"},
      {R"({"/files/{name}.pdf": {"get": {}}})", "GET", "/files/report.pdf", "GET /files/{name}.pdf"},
      {R"({"/files/{name}.pdf": {"get": {}}})", "GET", "/files/.pdf", ""},
      {R"({"/pets": {"get": {}}})", "get", "/pets", "GET /pets"},
      {R"({"/pets": {"get": {}}})", "grpc", "/pets", ""},
      {R"({"/pets": {"get": {}}})", " GET", "/pets", ""},
      {R"({"/pets": {"get": {}}, "/": {"get": {}}})", "GET", "{{baseUrl}}", "GET /"},
      {R"({"/pets": {"get": {}}, "/": {"get": {}}})", "GET", "/", "GET /"},
      {R"({"/pets": {"get": {}}})", "GET", "{{baseUrl}}", ""},
      {R"({"/pets": {"get": {}}})", "GET", "/pets?limit={{n}}", "GET /pets"},
      {R"({"/v{n}/pets": {"get": {}}})", "GET", "/v{{n}}/pets", "GET /v{n}/pets"},
      {R"({"/{x}/pets": {"get": {}}})", "GET", "/{{v}}x/pets", "GET /{x}/pets"},
  };
  for (const auto& c : cases) {
    auto spec = spec_of(std::string(R"({"openapi": "3.0.0", "paths": )") + c.paths + "}");
    model::HttpRequest r;
    r.method = c.method;
    r.url = c.url;
    auto found = match_operation(spec, r);
    std::string got = found ? found->method + " " + found->path : "";
    EXPECT_EQ(got, c.expected) << c.method << " " << c.url << " in " << c.paths;
  }
}

TEST(Endpoint, JsonLeavesOutEmptyIdAndSummary) {
  // The summary is a number, not a string, so it is left out like a missing one.
  auto spec = spec_of(R"({"openapi": "3.0.0", "paths": {"/a": {"get": {}, "post": {"operationId": "make", "summary": 5}}}})");
  EXPECT_EQ(json::to_text(endpoint_of(spec, spec.operations[0])), R"({"method":"GET","path":"/a"})");
  EXPECT_EQ(json::to_text(endpoint_of(spec, spec.operations[1])), R"({"method":"POST","path":"/a","operationId":"make"})");
  // Reading is stricter than writing: without a method there is no Endpoint.
  auto read = json::read_text<Endpoint>(R"({"path": "/a"})");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("missing field `method`"), std::string::npos);
}

}  // namespace
}  // namespace molvek::contract
