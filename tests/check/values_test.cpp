#include <gtest/gtest.h>

#include "core/check/check.hpp"

namespace molvek::check {
namespace {

using model::ValueSource;

http::HttpResponse body_response(std::string body) {
  http::HttpResponse r;
  r.status = 200;
  r.body = std::move(body);
  return r;
}

constexpr const char* kItems = R"({"items":[{"id":1},{"id":2},{"id":3}],"a.b":"dot","obj":{"2":"two","-1":"minus","1":"one"},)"
                               R"("it's":"apostrophe","q\"k":"quote","back\\slash":"bs","a]b":"bracket","n":null,)"
                               R"("big":1e3,"nums":[12,1.5,-7,true,null,[1,2]],"s":"line\nbreak \u00e9","nested":{"z":1,"a":[1e20,0.1]}})";

TEST(BodyPath, EveryRule) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"$.items[-1].id", "3"},
      {"$.items[-3].id", "1"},
      {"$.items[-4].id", std::nullopt},
      {"$.items.0.id", "1"},
      {"$.items.+1.id", "2"},
      {"$.items.-1.id", std::nullopt},  // a key is an unsigned index on an array
      {"$.items[+0].id", "1"},
      {"$.items[ 2 ].id", "3"},
      {"$.items[3]", std::nullopt},
      {"$.items[x]", std::nullopt},
      {"$.items[]", std::nullopt},
      {"$.items[0", std::nullopt},
      {"$.items[0].id.more", std::nullopt},
      {"$.items.99999999999999999999", std::nullopt},
      {"$['a.b']", "dot"},
      {"$[\"a.b\"]", "dot"},
      {"$[ 'a.b' ]", "dot"},
      {"$.obj[2]", "two"},
      {"$.obj[-1]", "minus"},
      {"$.obj[+1]", "one"},
      {"$.obj.2", "two"},
      {"$..items..0.id.", "1"},
      {"  $.big  ", "1000.0"},
      {"$.n", "null"},
      {"$.n.x", std::nullopt},
      {"$.nums", "[12,1.5,-7,true,null,[1,2]]"},
      {"$.nums[5][-1]", "2"},
      {"$.s", "line\nbreak \xC3\xA9"},
      {"$.nested", R"({"z":1,"a":[1e20,0.1]})"},
      {"items[1].id", "2"},  // the leading "$" is optional
      {"$.Items", std::nullopt},
      // Quoted keys: a backslash escapes the quote or a backslash; the closing quote is the one
      // before "]".
      {R"($['it\'s'])", "apostrophe"},
      {"$['it's']", "apostrophe"},
      {R"($["q\"k"])", "quote"},
      {R"($['back\\slash'])", "bs"},
      {R"($['back\slash'])", "bs"},
      {"$['a]b']", "bracket"},
      {"$[']", std::nullopt},
      {"$['a.b\"]", std::nullopt},
  };
  const auto response = body_response(kItems);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extract_value(response, ValueSource::body, c.path), c.want);
  }
}

TEST(BodyPath, RootAndRawBody) {
  const std::string raw = "  {\"a\" : 1e3}\n";
  const auto response = body_response(raw);
  EXPECT_EQ(extract_value(response, ValueSource::body, ""), raw);
  EXPECT_EQ(extract_value(response, ValueSource::body, " $ "), raw);
  EXPECT_EQ(extract_value(response, ValueSource::body, "$."), R"({"a":1000.0})");

  const auto null_body = body_response("null");
  EXPECT_EQ(extract_value(null_body, ValueSource::body, "$"), "null");
  EXPECT_EQ(extract_value(null_body, ValueSource::body, "$."), "null");
  EXPECT_EQ(extract_value(null_body, ValueSource::body, "$.a"), std::nullopt);

  for (const char* bad : {"not json", "{\"a\":1} trailing", "{\"a\":1e400}", "", "{\"a\":"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(extract_value(body_response(bad), ValueSource::body, "$.a"), std::nullopt);
  }
  auto base64 = body_response("eyJhIjoxfQ==");
  base64.bodyIsBase64 = true;
  for (const char* path : {"", "$", "$.", "$.a"}) EXPECT_EQ(extract_value(base64, ValueSource::body, path), std::nullopt);
}

TEST(BodyPath, DeepNestingIsBounded) {
  const std::size_t depth = JsonDocument::kMaxDepth;
  const std::string ok = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(JsonDocument::parse(ok));
  const std::string deep = std::string(depth + 1, '[') + std::string(depth + 1, ']');
  EXPECT_FALSE(JsonDocument::parse(deep));
  EXPECT_EQ(extract_value(body_response(deep), ValueSource::body, "$[0]"), std::nullopt);
}

TEST(LookupJsonPath, OrderedValues) {
  const auto doc = json::Value::parse(kItems);
  const json::Value* id = lookup_json_path(doc, "$.items[-1].id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, 3);
  EXPECT_EQ(lookup_json_path(doc, "$.obj[2]")->get<std::string>(), "two");
  EXPECT_EQ(lookup_json_path(doc, R"($['it\'s'])")->get<std::string>(), "apostrophe");
  EXPECT_EQ(lookup_json_path(doc, "$"), &doc);
  EXPECT_EQ(lookup_json_path(doc, "$.items[x]"), nullptr);
  EXPECT_EQ(lookup_json_path(doc, "$.items[9223372036854775807]"), nullptr);
  EXPECT_EQ(lookup_json_path(doc, "$.items[-9223372036854775808]"), nullptr);
}

TEST(OtherSources, StatusTimeAndHeaders) {
  http::HttpResponse r;
  r.status = 404;
  r.timeMs = 120;
  r.headers = {{"content-type", "application/json"}, {"Content-Type", "text/plain"}, {"X-Empty", ""}};
  EXPECT_EQ(extract_value(r, ValueSource::status, "ignored"), "404");
  EXPECT_EQ(extract_value(r, ValueSource::time, ""), "120");
  EXPECT_EQ(extract_value(r, ValueSource::header, "  Content-Type \t"), "application/json");
  EXPECT_EQ(extract_value(r, ValueSource::header, "x-empty"), "");
  EXPECT_EQ(extract_value(r, ValueSource::header, "x-missing"), std::nullopt);
}

}  // namespace
}  // namespace molvek::check
