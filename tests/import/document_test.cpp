// The foreign-document loader: JSON with order kept, YAML into the same values, and its bounds.

#include <gtest/gtest.h>

#include "core/import/document.hpp"

namespace molvek::import {
namespace {

// Runs text through load_document and checks its three outcomes: a value, no document, or an error
// for input past a bound. load() unwraps the result and the optional inside it; when either is
// missing it returns a placeholder string, so the caller's comparison fails instead of reading
// nothing. Tests of refusals call load_document themselves, since they need the error message or
// the empty optional.
json::Value load(std::string_view text) {
  auto r = load_document(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  if (!r || !*r) return json::Value("<not a document>");
  return (*r)->value;
}

TEST(LoadDocument, JsonKeepsMemberOrder) {
  auto v = load(R"({"z":1,"a":2,"m":3})");
  EXPECT_EQ(v.dump(), R"({"z":1,"a":2,"m":3})");
}

TEST(LoadDocument, YamlGivesTheSameValueAsItsJsonTwin) {
  const auto json_doc = load(R"({"openapi":"3.0.0","info":{"title":"T","version":"1"},"paths":{"/a":{"get":{"x":[1,2.5,true,null]}}}})");
  const auto yaml_doc = load("openapi: 3.0.0\ninfo:\n  title: T\n  version: '1'\npaths:\n  /a:\n    get:\n      x: [1, 2.5, true, ~]\n");
  EXPECT_EQ(yaml_doc, json_doc);
  EXPECT_EQ(yaml_doc.dump(), json_doc.dump());
}

TEST(CoreSchema, ResolvesPlainScalars) {
  struct Case {
    const char* yaml;
    const char* json;
  };
  // Only core schema spellings convert: yes, off and 1_000 stay strings. A leading zero does not
  // mean octal, so 012 is 12, while 0o17 is 1*8+7 = 15 and 0x1F is 16+15 = 31. Quotes, a block
  // scalar or !!str keep a value a string, and the key 1 becomes "1".
  const Case cases[] = {
      {"a: null", R"({"a":null})"},       {"a: Null", R"({"a":null})"},       {"a:", R"({"a":null})"},
      {"a: ~", R"({"a":null})"},          {"a: TRUE", R"({"a":true})"},       {"a: yes", R"({"a":"yes"})"},
      {"a: off", R"({"a":"off"})"},       {"a: 012", R"({"a":12})"},          {"a: 0o17", R"({"a":15})"},
      {"a: 0x1F", R"({"a":31})"},         {"a: -7", R"({"a":-7})"},           {"a: +7", R"({"a":7})"},
      {"a: 1.5e3", R"({"a":1500.0})"},    {"a: .5", R"({"a":0.5})"},          {"a: 1_000", R"({"a":"1_000"})"},
      {"a: '1'", R"({"a":"1"})"},         {"a: \"true\"", R"({"a":"true"})"}, {"a: 'null'", R"({"a":"null"})"},
      {"a: 3.0.0", R"({"a":"3.0.0"})"},   {"a: |\n  12\n", R"({"a":"12\n"})"},
      {"a: !!str 12", R"({"a":"12"})"},   {"1: x", R"({"1":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(load(c.yaml).dump(), c.json);
  }
  // JSON has no literal for infinity or NaN, so these go straight to the scalar function; NaN is
  // unequal even to itself, hence isnan.
  EXPECT_TRUE(core_schema_scalar(".inf").get<double>() > 1e308);
  EXPECT_TRUE(std::isnan(core_schema_scalar(".NaN").get<double>()));
}

TEST(LoadDocument, NeitherJsonNorYamlIsNoDocument) {
  for (const char* text : {"a: b: c", "key: [unclosed", "{\"a\": 1,"}) {
    SCOPED_TRACE(text);
    auto r = load_document(text);
    // Text that parses as neither is not an error: the result is ok and holds an empty optional.
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
  }
}

TEST(LoadDocument, DeepNestingIsAnErrorNotACrash) {
  const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
  auto j = load_document(deep_json);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().message, "the document is nested too deeply");
  std::string deep_yaml;
  // Line i is indented by i spaces, so each key is the child of the one above, 400 levels deep.
  for (int i = 0; i < 400; ++i) deep_yaml += std::string(static_cast<std::size_t>(i), ' ') + "a:\n";
  auto y = load_document(deep_yaml);
  ASSERT_FALSE(y.ok());
  EXPECT_EQ(y.error().message, "the document is nested too deeply");
  auto flow = load_document("a: " + std::string(50000, '[') + std::string(50000, ']'));
  ASSERT_FALSE(flow.ok());
  EXPECT_EQ(flow.error().message, "the document is nested too deeply");
}

TEST(LoadDocument, AliasExplosionIsBounded) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    // Each list names the one before it ten times: a0 holds 10 items, a1 stands for 100 and a9 for
    // 10^10, from under a kilobyte of text.
    for (int k = 0; k < 10; ++k) text += (k ? ", *a" : "*a") + std::to_string(i - 1);
    text += "]\n";
  }
  auto r = load_document(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the document is too large");
  // A few shared anchors stay well within the budget.
  auto small = load_document("base: &b {x: 1}\none: *b\ntwo: *b\n");
  ASSERT_TRUE(small.ok() && small->has_value());
  EXPECT_EQ((*small)->value.dump(), R"({"base":{"x":1},"one":{"x":1},"two":{"x":1}})");
}

TEST(LoadDocument, OversizedTextIsRefused) {
  DocumentLimits limits;
  limits.maxBytes = 10;
  // Valid JSON, but 17 bytes long against a limit of 10.
  auto r = load_document("{\"a\": 1234567890}", limits);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the document is too large");
}

}  // namespace
}  // namespace molvek::import
