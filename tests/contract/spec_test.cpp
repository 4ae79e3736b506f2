/*
 * Checks how spec text becomes a list of operations, a label and base paths, and tests the helpers
 * for URLs, path segments and references on their own. Most tests are tables of input and expected
 * result. Malformed parts inside a document are skipped, whereas text that is no spec at all gives
 * an error with a fixed message.
 */
#include "core/contract/spec.hpp"

#include <gtest/gtest.h>

#include "tests/contract/support.hpp"

namespace molvek::contract {
namespace {

using test::spec_of;

struct ParseFailure {
  const char* text;
  const char* error;
};

TEST(ParseSpec, RefusesWhatIsNoDocument) {
  // The list and the plain words are valid YAML, so they get past parsing and fail on the missing
  // version field. A paths value that is an array is treated like an absent one.
  const ParseFailure cases[] = {
      {"- a\n- b\n", "not an OpenAPI or Swagger document (no \"openapi\" or \"swagger\" field)"},
      {"{\"info\": {}}", "not an OpenAPI or Swagger document (no \"openapi\" or \"swagger\" field)"},
      {"{\"openapi\": \"3.0.0\", \"paths\": []}", "the document has no paths"},
      {"{\"openapi\": \"3.0.0\"}", "the document has no paths"},
      {"plain words", "not an OpenAPI or Swagger document (no \"openapi\" or \"swagger\" field)"},
  };
  for (const auto& c : cases) {
    auto spec = parse_spec(c.text);
    ASSERT_FALSE(spec) << c.text;
    EXPECT_EQ(spec.error().message, c.error) << c.text;
  }
}

TEST(ParseSpec, TextThatIsNeitherJsonNorYamlNamesTheYamlFault) {
  auto spec = parse_spec("{\"openapi\": [1, 2\n  - : : {");
  ASSERT_FALSE(spec);
  EXPECT_TRUE(spec.error().message.starts_with("not JSON or YAML: ")) << spec.error().message;
  // The parser's own detail must follow the prefix.
  EXPECT_GT(spec.error().message.size(), std::string("not JSON or YAML: ").size());
}

TEST(ParseSpec, InvalidUtf8IsNoCrash) {
  auto spec = parse_spec("openapi: 3.0.0\ninfo: {title: \"\xff\xfe\"}\npaths: {}\n");
  // Either outcome is accepted, an error or a spec without operations.
  if (spec) {
    EXPECT_TRUE(spec->operations.empty());
  }
}

TEST(ParseSpec, OperationsInPathOrderAndFixedMethodOrder) {
  // Upper-case GET and parameters are not operations, and /nowhere and /notobject yield none. With
  // both version fields present the document counts as Swagger.
  auto spec = spec_of(R"({"swagger": "2.0", "openapi": "3.0.0", "paths": {
    "/pets": {"post": {}, "get": {}, "GET": {}, "parameters": []},
    "/a~b/c": {"get": {}},
    "/ref": {"$ref": "#/components/pathItems/pets"},
    "/root": {"$ref": "#"},
    "/nowhere": {"$ref": "#/missing"},
    "/notobject": 5},
    "components": {"pathItems": {"pets": {"delete": {}}}},
    "get": {"summary": "root get"}})");
  EXPECT_TRUE(spec.swagger);
  std::vector<std::string> seen;
  for (const auto& op : spec.operations) seen.push_back(op.method + " " + op.path + " " + op.pointer);
  // GET precedes POST although the document lists them the other way round. Pointers escape ~ as
  // ~0 and / as ~1, so /a~b/c becomes ~1a~0b~1c. A path reached through $ref keeps its own path,
  // but its pointer names the place where the operation really stands; "#" is the document root,
  // hence /get.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /pets /paths/~1pets/get",
                      "POST /pets /paths/~1pets/post",
                      "GET /a~b/c /paths/~1a~0b~1c/get",
                      "DELETE /ref /components/pathItems/pets/delete",
                      "GET /root /get",
                  }));
}

TEST(ParseSpec, EmptyPathsLoadsWithNoOperations) {
  EXPECT_TRUE(spec_of(R"({"openapi": "3.0.0", "paths": {}})").operations.empty());
}

struct LabelCase {
  const char* info;
  const char* label;
};

TEST(ParseSpec, Labels) {
  // A missing or non-string title becomes OpenAPI, but an empty one is kept, which leaves the
  // leading space in " 1.0". Numeric versions are printed; empty or boolean ones are dropped
  // together with the space.
  const LabelCase cases[] = {
      {"{}", "OpenAPI"},
      {R"({"title": "Shop", "version": 2})", "Shop 2"},
      {R"({"version": 2})", "OpenAPI 2"},
      {R"({"version": 1.5})", "OpenAPI 1.5"},
      {R"({"title": "", "version": "1.0"})", " 1.0"},
      {R"({"title": "Shop", "version": ""})", "Shop"},
      {R"({"title": 7, "version": true})", "OpenAPI"},
  };
  for (const auto& c : cases) {
    auto spec = spec_of(std::string(R"({"openapi": "3.0.0", "paths": {}, "info": )") + c.info + "}");
    EXPECT_EQ(spec_label(spec), c.label) << c.info;
  }
}

TEST(ParseSpec, BasePaths) {
  auto open = spec_of(R"({"openapi": "3.0.0", "paths": {}, "servers": [
    {"url": "https://host/api"}, {"url": "https://host/"}, {"url": "https://host"}, {"url": 5}, "x", {"url": "/v1/{env}"}]})");
  // Of six servers two remain: those without a path add no base path, and entries without a string
  // url are skipped.
  ASSERT_EQ(open.basePaths.size(), 2u);
  EXPECT_EQ(open.basePaths[0], (Segments{{false, "api", ""}}));
  // The fields of a segment are the parameter flag, the literal or prefix, and the suffix.
  EXPECT_EQ(open.basePaths[1], (Segments{{false, "v1", ""}, {true, "", ""}}));
  auto swagger = spec_of(R"({"swagger": "2.0", "paths": {}, "basePath": "/"})");
  EXPECT_TRUE(swagger.basePaths.empty());
  auto swagger2 = spec_of(R"({"swagger": "2.0", "paths": {}, "basePath": "/v2"})");
  EXPECT_EQ(swagger2.basePaths.size(), 1u);
}

struct OriginCase {
  const char* url;
  const char* path;
};

TEST(StripOrigin, Table) {
  // The port goes with the origin, and the path ends at the first ? or #, whichever comes first. A
  // leading {{baseUrl}} has no scheme and stays in place.
  const OriginCase cases[] = {
      {"scheme://host/api/pets?limit=5", "/api/pets"}, {"scheme://host", "/"}, {"/pets#x", "/pets"},
      {"{{baseUrl}}/pets", "{{baseUrl}}/pets"},         {"http://h:1/a/b#c?d", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_origin(c.url), c.path) << c.url;
}

TEST(SplitPath, DropsEmptyPieces) {
  EXPECT_EQ(split_path("/a//b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_path("/").empty());
  EXPECT_TRUE(split_path("").empty());
}

TEST(SegmentPatterns, LiteralsAndParameters) {
  // Text around a parameter becomes prefix and suffix, so v{major}.json gives "v" and ".json". In
  // {a}-{b} the dash lies between two parameters and is not kept. Braces in the wrong order make a
  // literal.
  EXPECT_EQ(segment_patterns({"users", "{id}", "v{major}.json", "{a}-{b}", "}x{"}),
            (Segments{{false, "users", ""}, {true, "", ""}, {true, "v", ".json"}, {true, "", ""}, {false, "}x{", ""}}));
}

TEST(Resolve, FollowsAtMostSixteenHopsAndStopsAtLoops) {
  auto doc = json::Value::parse(R"({"a": {"$ref": "#/b"}, "b": {"$ref": "#/a"}, "c": {"$ref": "#/d"}, "d": {"type": "string"}})");
  EXPECT_EQ(resolve(doc, doc["c"]), doc["d"]);
  const json::Value& looped = resolve(doc, doc["a"]);
  EXPECT_TRUE(looped.contains("$ref"));  // ends after 16 hops without a crash
  auto external = json::Value::parse(R"({"$ref": "other.json#/Pet"})");
  // Compares addresses, so the very same object must come back, not an equal copy.
  EXPECT_EQ(&resolve(doc, external), &external);  // only references inside the document
}

}  // namespace
}  // namespace molvek::contract
