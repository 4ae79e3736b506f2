// json::parse_value: the same value as nlohmann's parser gives, also for repeated names and
// large objects, without scanning an object's members for every name.
#include "core/json/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace molvek::json {
namespace {

std::string large_object(int members, bool repeat_first) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  if (repeat_first) text += ",\"k0\":\"last\"";
  return text + "}";
}

TEST(ParseValue, SameValueAsTheLibraryParser) {
  const std::string cases[] = {
      "null", " true ", "-0.5e3", "18446744073709551615", "-9223372036854775808", "\"\\u00e9\\n\"", "[]", "{}",
      R"({"b": 1, "a": [1, {"z": null, "y": 2}], "c": {}})",
      R"({"a": 1, "b": 2, "a": 3})",  // a repeated name keeps its first place and its last value
      R"([{"x": 1, "x": {"y": 1, "y": 2}}])",
      large_object(40, true),  // past the size at which the index is built
      large_object(16, true), large_object(15, true),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto got = parse_value(text);
    ASSERT_TRUE(got);
    const Value want = Value::parse(text);
    EXPECT_EQ(*got, want);
    EXPECT_EQ(got->dump(), want.dump());  // member order too
  }
}

TEST(ParseValue, RefusesWhatIsNotOneJsonValue) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "1 2", "nul", "1e400", "{\"a\":1}}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_value(text));
  }
}

// A "paths" object of 200,000 members took more than 20 s to read, each name looked up
// by a scan of the members before it. Every name of a large object is still found once, in order.
TEST(ParseValue, LargeObjectKeepsEveryMemberInOrder) {
  auto got = parse_value(large_object(200'000, true));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 200'000u);
  EXPECT_EQ(got->begin().key(), "k0");
  EXPECT_EQ(got->front(), "last");
  EXPECT_EQ((*got)["k199999"], 199'999);
}

}  // namespace
}  // namespace molvek::json
