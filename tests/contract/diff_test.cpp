/*
 * Checks how two API documents are compared and how a schema is flattened into fields keyed by
 * path. Documents are assembled as JSON text, parsed into specs and passed to the comparison, old
 * one first. The resulting changes are turned into lines of text, so wording, order and the
 * breaking flag are checked together. Added and removed operations are kept apart from those
 * changes and are asserted on their own. The last tests call the flattening and the endpoint label
 * directly, to pin down limits that the comparison relies on.
 */
#include "core/contract/diff.hpp"

#include <gtest/gtest.h>

#include "tests/contract/support.hpp"

namespace molvek::contract {
namespace {

using test::spec_of;

// One line per change, in the order the comparison produced them, so a reordering fails the tests
// too. Removed and added operations do not show up here.
std::vector<std::string> messages(const Drift& d) {
  std::vector<std::string> out;
  for (const auto& c : d.changes) out.push_back(c.method + " " + c.path + ": " + c.message + (c.breaking ? " [breaking]" : ""));
  return out;
}

// Wraps raw JSON for the paths and, if given, the named schemas that $ref entries point to. The
// fixed title and version give the label "Pets 1".
std::string doc(const std::string& paths, const std::string& schemas = "{}") {
  return R"({"openapi": "3.0.0", "info": {"title": "Pets", "version": "1"}, "paths": )" + paths +
         R"(, "components": {"schemas": )" + schemas + "}}";
}

TEST(DiffDocuments, WorkedExample) {
  const std::string old_text = doc(R"({
    "/pets": {"get": {"parameters": [{"name": "limit", "in": "query"}],
      "responses": {"200": {"content": {"application/json": {"schema": {"type": "array", "items": {"$ref": "#/components/schemas/Pet"}}}}}}}},
    "/pets/{petId}": {"delete": {"responses": {"204": {}}}}})",
      R"({"Pet": {"type": "object", "required": ["id", "name"], "properties": {"id": {"type": "integer"}, "name": {"type": "string"}, "tag": {"type": "string"}}}})");
  // Against the old text, limit becomes required, DELETE disappears, id changes type, name may be
  // null and is no longer required, and tag is gone.
  const std::string new_text = doc(R"({
    "/pets": {"get": {"parameters": [{"name": "limit", "in": "query", "required": true}],
      "responses": {"200": {"content": {"application/json": {"schema": {"type": "array", "items": {"$ref": "#/components/schemas/Pet"}}}}}}}}})",
      R"({"Pet": {"type": "object", "required": ["id"], "properties": {"id": {"type": "string"}, "name": {"type": ["string", "null"]}}}})");
  Drift d = diff_documents(spec_of(old_text), spec_of(new_text));
  EXPECT_TRUE(d.added.empty());
  ASSERT_EQ(d.removed.size(), 1u);
  EXPECT_EQ(d.removed[0].method + " " + d.removed[0].path, "DELETE /pets/{petId}");
  // Parameters come before responses, and fields follow in path order. One field can yield several
  // lines, as name does here. The [*] step stands for the items of the array.
  EXPECT_EQ(messages(d), (std::vector<std::string>{
                             "GET /pets: Parameter query limit is now required [breaking]",
                             "GET /pets: Response 200: $[*].id changed from integer to string [breaking]",
                             "GET /pets: Response 200: $[*].name may now be null [breaking]",
                             "GET /pets: Response 200: $[*].name is no longer required [breaking]",
                             "GET /pets: Response 200: field $[*].tag removed [breaking]",
                         }));
  // The five breaking changes above plus the removed DELETE operation, which has no line of its
  // own.
  EXPECT_EQ(d.breaking, 6u);
  EXPECT_EQ(d.from, "Pets 1");
}

// The two strings are the paths objects of the old and new document. An empty expected list means
// the edit must be reported as no change at all.
struct DiffCase {
  const char* old_paths;
  const char* new_paths;
  std::vector<std::string> expected;
};

// What breaks depends on the direction of the data. For requests, a new demand breaks: a required
// parameter or a required body field. For responses, a loss breaks: a 2xx status that goes away or
// a field that may now be null. Losing 404 or default does not break, and neither does dropping a
// parameter or a request body.
TEST(DiffDocuments, Table) {
  // Several rows expect silence. A path parameter that vanishes from the list is not reported, a
  // parameter set on the path is the same as one set on the operation, and a new optional request
  // field is skipped. A field that had no type and gains one is no change, nor is a response that
  // gains its first schema. New response fields are listed one by one, nested ones included: $.o,
  // $.o.x and $.o.y.
  const DiffCase cases[] = {
      // a renamed path parameter: same endpoint, changes carry the new template
      {R"({"/pets/{petId}": {"get": {"parameters": [{"name": "x", "in": "query"}]}}})",
       R"({"/pets/{id}": {"get": {}}})", {"GET /pets/{id}: Parameter query x removed"}},
      {R"({"/a": {"get": {"parameters": [{"name": "X-Trace", "in": "header"}, {"name": "id", "in": "path", "required": true}]}}})",
       R"({"/a": {"get": {"parameters": [{"name": "n", "in": "query", "required": true}, {"name": "o", "in": "query"}]}}})",
       {"GET /a: New required parameter query n [breaking]", "GET /a: New optional parameter query o",
        "GET /a: Parameter header X-Trace removed"}},
      {R"({"/a": {"parameters": [{"name": "p", "in": "query"}], "get": {"parameters": [{"name": "p", "in": "query", "required": true}]}}})",
       R"({"/a": {"get": {"parameters": [{"name": "p", "in": "query", "required": true}]}}})", {}},
      {R"({"/a": {"post": {"requestBody": {"content": {"application/json": {"schema": {"properties": {"age": {"type": "integer"}}}}}}}}})",
       R"({"/a": {"post": {"requestBody": {"content": {"application/json": {"schema": {"required": ["age", "n"], "properties": {"age": {"type": "string"}, "n": {}, "o": {}}}}}}}}})",
       {"POST /a: Request body: $.age is now required [breaking]", "POST /a: Request body: new required field $.n [breaking]"}},
      {R"({"/a": {"post": {"requestBody": {"content": {"text/plain": {"schema": {"properties": {"gone": {}}}}}}}}})",
       R"({"/a": {"post": {}}})", {"POST /a: Request body removed"}},
      {R"({"/a": {"post": {"requestBody": {"content": {"application/json": {"schema": {"properties": {"gone": {}}}}}}}}})",
       R"({"/a": {"post": {"requestBody": {"content": {"application/json": {"schema": {"properties": {}}}}}}}})",
       {"POST /a: Request body: field $.gone removed"}},
      {R"({"/a": {"get": {"responses": {"200": {}, "404": {}, "default": {}}}}})", R"({"/a": {"get": {"responses": {"201": {}}}}})",
       {"GET /a: Response 200 removed [breaking]", "GET /a: Response 404 removed", "GET /a: Response default removed",
        "GET /a: Response 201 added"}},
      {R"({"/a": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"properties": {"name": {"type": "string"}}}}}}}}}})",
       R"({"/a": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"properties": {"name": {"type": ["string", "null"]}, "o": {"properties": {"x": {}, "y": {}}}}}}}}}}}})",
       {"GET /a: Response 200: $.name may now be null [breaking]", "GET /a: Response 200: new field $.o",
        "GET /a: Response 200: new field $.o.x", "GET /a: Response 200: new field $.o.y"}},
      {R"({"/a": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"properties": {"v": {}}}}}}}}}})",
       R"({"/a": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"properties": {"v": {"type": "string"}}}}}}}}}})",
       {}},
      {R"({"/a": {"get": {"responses": {"200": {}}}}})",
       R"({"/a": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"properties": {"v": {}}}}}}}}}})", {}},
      {R"({"/a": {"get": {}}})", R"({"/a": {"get": {}}, "/b": {"post": {}}})", {}},
  };
  for (const auto& c : cases) {
    Drift d = diff_documents(spec_of(doc(c.old_paths)), spec_of(doc(c.new_paths)));
    EXPECT_EQ(messages(d), c.expected) << c.old_paths << " → " << c.new_paths;
    // Holds for the renamed parameter too: /pets/{petId} and /pets/{id} pair up instead of
    // counting as one removal and one addition.
    EXPECT_TRUE(d.removed.empty()) << c.old_paths;
  }
}

TEST(DiffDocuments, IdenticalDocumentsGiveNothing) {
  const std::string text = doc(R"({"/a": {"get": {"responses": {"200": {}}}}})");
  Drift d = diff_documents(spec_of(text), spec_of(text));
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.breaking, 0u);
}

// A new operation is listed in added but leaves the breaking count at zero, unlike a removed one.
TEST(DiffDocuments, AddedOperationsCountNothing) {
  Drift d = diff_documents(spec_of(doc(R"({"/a": {"get": {}}})")), spec_of(doc(R"({"/a": {"get": {}, "post": {}}})")));
  ASSERT_EQ(d.added.size(), 1u);
  EXPECT_EQ(d.breaking, 0u);
}

TEST(FlattenSchema, RecursionAndDepthAreBounded) {
  auto spec = spec_of(doc("{}", R"({"Node": {"type": "object", "properties": {"child": {"$ref": "#/components/schemas/Node"}, "v": {"type": "integer"}}}})"));
  // Entering through the reference marks Node as already being expanded, so child, which points
  // back to it, is left out while v stays.
  FlatFields byref = flatten_schema(spec, json::Value::parse(R"({"$ref": "#/components/schemas/Node"})"));
  EXPECT_FALSE(byref.count("$.child"));
  EXPECT_TRUE(byref.count("$.v"));
  // Starting from the schema body, Node has not been entered by reference yet. So child is
  // expanded once, giving $.child and $.child.v, and the cycle is cut at $.child.child.
  FlatFields inline_ = flatten_schema(spec, spec.document["components"]["schemas"]["Node"]);
  EXPECT_TRUE(inline_.count("$.child"));
  EXPECT_FALSE(inline_.count("$.child.child"));
  EXPECT_TRUE(inline_.count("$.child.v"));

  std::string deep = R"({"type": "string"})";
  // Wraps from the inside out, giving ten nested objects with a string at the innermost n.
  for (int i = 0; i < 10; ++i) deep = R"({"properties": {"n": )" + deep + "}}";
  FlatFields nested = flatten_schema(spec, json::Value::parse(deep));
  std::string path = "$";
  for (int i = 0; i < 8; ++i) path += ".n";
  // Eight levels of properties are kept and the ninth is dropped, even without any reference
  // involved.
  EXPECT_TRUE(nested.count(path));
  EXPECT_FALSE(nested.count(path + ".n"));
}

TEST(FlattenSchema, TypesSortedNullDroppedAllOfTypesUsed) {
  auto spec = spec_of(doc("{}"));
  FlatFields f = flatten_schema(spec, json::Value::parse(
      R"({"properties": {"a": {"type": ["string", "integer", "null"]}, "b": {"allOf": [{"type": "number"}]}, "c": {}}})"));
  // The listed order string, integer, null becomes a sorted "integer|string", so reordering types
  // in a document is not a change. The null is taken out of the type and kept as the nullable
  // flag.
  EXPECT_EQ(f["$.a"].type, "integer|string");
  EXPECT_TRUE(f["$.a"].nullable);
  // With no type of its own, the field takes the one found in its allOf parts.
  EXPECT_EQ(f["$.b"].type, "number");
  EXPECT_EQ(f["$.c"].type, "");
}

TEST(EndpointLabel, LeavesOutParameterNames) {
  auto spec = spec_of(doc(R"({"/pets/{petId}": {"get": {}}, "/files/{name}.json": {"get": {}}})"));
  // Blanking the name gives /pets/{petId} and /pets/{id} the same label. The indexes also show
  // that operations keep document order, as /files would sort before /pets.
  EXPECT_EQ(endpoint_label(spec.operations[0]), "GET /pets/{}");
  // Only the braces' content is dropped; text in the same segment, such as .json, stays.
  EXPECT_EQ(endpoint_label(spec.operations[1]), "GET /files/{}.json");
}

}  // namespace
}  // namespace molvek::contract
