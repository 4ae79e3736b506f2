// OpenAPI 3 and Swagger 2: schema samples, golden results, and the bounds on recursive schemas.

#include <gtest/gtest.h>

#include <chrono>

#include "core/import/document.hpp"
#include "core/import/formats.hpp"
#include "core/import/openapi.hpp"
#include "tests/import/support.hpp"

namespace molvek::import::openapi {
namespace {

using model::KeyValue;

// Loading can fail outright, or succeed without finding a document, and both are checked before
// the value is taken. In either case the test is marked failed and a null value is returned, so
// the caller does not read through an empty optional.
json::Value doc_of(const std::string& text) {
  auto d = load_document(text);
  EXPECT_TRUE(d.ok() && d->has_value());
  return d.ok() && d->has_value() ? (*d)->value : json::Value();
}

// The schema is passed both as the document root and as the schema to sample, so a $ref in a row
// is looked up inside that same schema. The walk starts at depth 0, which the depth test below
// counts from.
std::string sample(const std::string& schema_json) {
  const auto schema = json::Value::parse(schema_json);
  return value_text(sample_from_schema(schema, schema, 0));
}

TEST(SampleFromSchema, EdgeCases) {
  struct Case {
    const char* schema;
    const char* text;
  };
  // The first rows fix the priority: example, then default, then the first enum value, then a
  // value made from type and format. Missing or empty parts fall through instead of failing: an
  // empty allOf or anyOf and a $ref that leads nowhere leave the rest of the schema in force. In
  // the allOf row a later part wins, so a is the integer 0 and not a string. A schema with items
  // but no type counts as an array.
  const Case cases[] = {
      {R"({"type":"string","example":"e","default":"d","enum":["x"]})", "e"},
      {R"({"type":"string","default":"d","enum":["x"]})", "d"},
      {R"({"type":"string","enum":["x"],"allOf":[]})", "x"},
      {R"({"type":["null","integer"]})", "0"},
      {R"({"type":["null"]})", ""},
      {R"({"type":"number"})", "0.0"},
      {R"({"type":"integer"})", "0"},
      {R"({"type":"boolean"})", "true"},
      {R"({"allOf":[{"properties":{"a":{"type":"string"}}},{"properties":{"a":{"type":"integer"},"b":{"type":"boolean"}}}]})", R"({"a":0,"b":true})"},
      {R"({"oneOf":[{"type":"integer"},{"type":"string"}]})", "0"},
      {R"({"anyOf":[],"type":"string","format":"date-time"})", "2024-01-01T00:00:00Z"},
      {R"({"type":"array","items":{"type":"string"}})", R"(["string"])"},
      {R"({"items":{"type":"string","format":"uuid"}})", R"(["00000000-0000-0000-0000-000000000000"])"},
      {R"({"type":"string","format":"email"})", "user@example.com"},
      {R"({"type":"string","format":"uri"})", "https://example.com/"},
      {R"({"$ref":"#/nowhere","type":"integer"})", "0"},
      {R"({"properties":{"a":{"type":"object"}}})", R"({"a":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(sample(c.schema), c.text);
  }
}

TEST(SampleFromSchema, RecursiveSchemasStayWithinBudget) {
  // A schema citing itself: the reference on the current path gives null.
  const auto self = json::Value::parse(R"({"components":{"schemas":{"Node":{"type":"object","properties":{
      "name":{"type":"string"},"next":{"$ref":"#/components/schemas/Node"},"kids":{"type":"array","items":{"$ref":"#/components/schemas/Node"}}}}}}})");
  EXPECT_EQ(value_text(sample_from_schema(self, json::Value::parse(R"({"$ref":"#/components/schemas/Node"})"), 0)),
            R"({"name":"string","next":null,"kids":[null]})");
  // Mutual references through many properties: without the path rule this grows as k^9.
  json::Value wide = json::Value::parse(R"({"components":{"schemas":{}}})");
  // S0 points to S1, S1 to S2 and S2 back to S0, each through 12 properties. With the path rule
  // the walk ends at the second S0, so there are at most 12 * 12 * 12 = 1728 nulls; without it,
  // nine levels would give 12^9, about five thousand million.
  for (int s = 0; s < 3; ++s) {
    json::Value props = json::Value::object();
    for (int k = 0; k < 12; ++k) props["p" + std::to_string(k)] = {{"$ref", "#/components/schemas/S" + std::to_string((s + 1) % 3)}};
    wide["components"]["schemas"]["S" + std::to_string(s)] = {{"type", "object"}, {"properties", props}};
  }
  // The steady clock cannot be moved by a change of the system time, so only the walk itself
  // counts towards the two seconds.
  const auto start = std::chrono::steady_clock::now();
  const json::Value big = sample_from_schema(wide, json::Value::parse(R"({"$ref":"#/components/schemas/S0"})"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_LE(big.dump().size(), 200000u);
  // Inline nesting without references still stops at depth 9.
  std::string nested = R"({"type":"string"})";
  // The string ends up inside 12 arrays. Depths 0 to 8 open an array each and depth 9 gives null,
  // so nine brackets appear and the string is never reached.
  for (int i = 0; i < 12; ++i) nested = R"({"type":"array","items":)" + nested + "}";
  EXPECT_EQ(sample(nested), "[[[[[[[[[null]]]]]]]]]");
}

TEST(ExampleForMedia, Priorities) {
  const auto doc = json::Value::parse(R"({"x":{"value":{"v":1}}})");
  // A named example without a value does not count as one, and with no schema either the result is
  // an empty object. The same fallback covers a media entry that is not an object, as in the call
  // with 3.
  EXPECT_EQ(value_text(example_for_media(doc, json::Value::parse(R"({"examples":{"one":{"summary":"x"}}})"))), "{}");
  // The example is a reference, followed in doc, and the value member of its target is used, not
  // the whole target.
  EXPECT_EQ(value_text(example_for_media(doc, json::Value::parse(R"({"examples":{"one":{"$ref":"#/x"}}})"))), R"({"v":1})");
  // A direct example wins over the schema, which would have given "string".
  EXPECT_EQ(value_text(example_for_media(doc, json::Value::parse(R"({"example":5,"schema":{"type":"string"}})"))), "5");
  EXPECT_EQ(value_text(example_for_media(doc, json::Value(3))), "{}");
  // A binary string becomes a file field with an empty value, because a spec cannot know a local
  // path. An array becomes a text field holding its sample as JSON.
  const auto fields = form_fields(doc, json::Value::parse(R"({"f":{"type":"string","format":"binary"},"t":{"type":"array","items":{"type":"string"}}})"));
  EXPECT_EQ(fields, (std::vector<model::FormField>{{"f", "", true, true}, {"t", "[\"string\"]", false, true}}));
}

// The two members refer to each other, so following them has no natural end. After the hop limit
// resolve_ref returns the node it has reached, still a reference, and callers must cope with that:
// sampling it gives empty text rather than looping.
TEST(ResolveRef, LoopsEndAfterSixteenHops) {
  const auto doc = json::Value::parse(R"({"a":{"$ref":"#/b"},"b":{"$ref":"#/a"}})");
  const json::Value& end = resolve_ref(doc, doc["a"]);
  EXPECT_TRUE(end.contains("$ref"));
  EXPECT_EQ(value_text(sample_from_schema(doc, doc["a"], 0)), "");
}

TEST(Golden, OpenApiResults) {
  for (const char* name : {"petstore.yaml", "petstore-expanded.yaml", "link-callback.yaml", "swagger-petstore.json"}) {
    SCOPED_TRACE(name);
    auto r = import_any(testing::fixture(std::string("openapi/") + name), std::string(name));
    // The assertion leaves the whole test, so a failed import here also skips the fixtures after
    // it, and the result is not read when there is none.
    ASSERT_TRUE(r.ok()) << r.error().message;
    const std::string actual = testing::golden_text(*r);
    EXPECT_EQ(actual, testing::golden(std::string("openapi/") + name + ".result.json", actual));
    // Every request is addressable by the contract checker: upper-case method, url of the template.
    for (const auto& q : r->collection.requests) {
      // Calling rfind with position 0 matches only at the start of the string, so this checks the
      // prefix. Query parameters belong in params, hence the check that the url has no question
      // mark.
      EXPECT_EQ(q.url.rfind("{{baseUrl}}/", 0), 0u) << q.url;
      EXPECT_EQ(q.url.find('?'), std::string::npos);
    }
  }
}

TEST(OpenApi, JsonAndYamlGiveOneResult) {
  auto a = import_any(testing::fixture("openapi/petstore.yaml"), std::nullopt);
  auto b = import_any(testing::fixture("openapi/petstore.json"), std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(testing::golden_text(*a), testing::golden_text(*b));
}

TEST(OpenApi, EdgeCases) {
  // The text is loaded and given straight to import_openapi, without the choice of format that
  // import_any makes.
  auto run = [](const std::string& text) { return import_openapi(doc_of(text)); };
  // A document without a paths member is an error, while an empty paths object below is a valid
  // import with a warning. That second case still gets a collection name and a baseUrl, since
  // generated urls start with that variable.
  EXPECT_EQ(run(R"({"openapi":"3.0.0"})").error().message, "the document has no paths");
  auto empty = run(R"({"openapi":"3.0.0","paths":{}})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->warnings, std::vector<std::string>{"no operations found under paths"});
  EXPECT_EQ(empty->environments[0].variables, (std::vector<KeyValue>{{"baseUrl", "http://localhost", true}}));
  EXPECT_EQ(empty->collection.name, "OpenAPI");
  // With no schemes listed, https is used. A basePath of "/" adds nothing, so the urls do not get
  // a double slash.
  auto swagger = run(R"({"swagger":"2.0","host":"h.test","basePath":"/","paths":{}})");
  EXPECT_EQ(swagger->environments[0].variables[0].value, "https://h.test");
  // The default of the server variable replaces {stage} and the final slash is dropped, because
  // request paths bring their own: /api/{stage}/ becomes /api/beta.
  auto stage = run(R"({"openapi":"3.0.0","servers":[{"url":"/api/{stage}/","variables":{"stage":{"default":"beta"}}}],"paths":{}})");
  EXPECT_EQ(stage->environments[0].variables[0].value, "/api/beta");
  // The get of /p/{id} comes first although post is written before it. It has no summary and is
  // named by method and path, not by the summary of the path item, while an empty summary on post
  // is taken as it is and gives an empty name.
  auto order = run(R"({"openapi":"3.0.0","paths":{"/p/{id}":{"summary":"s","parameters":[],"post":{"summary":""},"get":{}},
      "/q":{"delete":{"parameters":[{"name":"id","in":"path","example":2},{"name":"n","in":"query","required":true}]}},
      "/r":{"get":{"parameters":[{"name":"id","in":"path","example":1}]}}}})");
  ASSERT_EQ(order->collection.requests.size(), 4u);
  EXPECT_EQ(order->collection.requests[0].name, "GET /p/{id}");
  EXPECT_EQ(order->collection.requests[0].url, "{{baseUrl}}/p/{{id}}");
  EXPECT_EQ(order->collection.requests[1].name, "");
  // The path parameter id goes to the environment, so only the query parameter is left here. It
  // has no example and is kept with an empty value.
  EXPECT_EQ(order->collection.requests[2].params, (std::vector<KeyValue>{{"n", "", true}}));
  // Both /q and /r give an example for id, and the first one met, 2, is kept over the later 1.
  EXPECT_EQ(order->environments[0].variables, (std::vector<KeyValue>{{"baseUrl", "http://localhost", true}, {"id", "2", true}}));
  // A path parameter without an example or default gets no empty variable (the request would go
  // to "/users/"): its url keeps {{id}} and a note says to fill it in; a value met later counts.
  auto unfilled = run(R"({"openapi":"3.0.0","paths":{"/users/{id}":{"get":{"parameters":[{"name":"id","in":"path","required":true}]}},
      "/teams/{team}":{"get":{"parameters":[{"name":"team","in":"path","schema":{"type":"string"}}]},
        "put":{"parameters":[{"name":"team","in":"path","schema":{"default":"core"}}]}}}})");
  ASSERT_TRUE(unfilled.ok());
  EXPECT_EQ(unfilled->collection.requests[0].url, "{{baseUrl}}/users/{{id}}");
  // The get of /teams/{team} gives no value, but the put after it has the default core, which
  // fills the variable. The id is left out, as no operation gives it a value.
  EXPECT_EQ(unfilled->environments[0].variables, (std::vector<KeyValue>{{"baseUrl", "http://localhost", true}, {"team", "core", true}}));
  // Only id gets a note. Notes for unfilled parameters therefore have to wait until all operations
  // are read, or team would get one from its get.
  ASSERT_EQ(unfilled->notes.size(), 1u);
  EXPECT_EQ(unfilled->notes[0].item, "Path parameter id");
  EXPECT_EQ(unfilled->notes[0].reason, "the spec gives it no example or default: the requests keep {{id}}; give the variable a value before sending");
  // Of the five keys only 200 and +201 are kept as examples. The words default and 4XX are not
  // numbers, and 70000 is out of range for a status. The plus sign is accepted, so the second
  // example has status 201.
  auto statuses = run(R"({"openapi":"3.0.0","paths":{"/a":{"get":{"responses":{"200":{},"default":{},"4XX":{},"+201":{},"70000":{}}}}}})");
  ASSERT_EQ(statuses->collection.requests[0].examples.size(), 2u);
  EXPECT_EQ(statuses->collection.requests[0].examples[1].status, 201);
}

}  // namespace
}  // namespace molvek::import::openapi
