/*
 * Checks how `KeyValue` rows are read and written, then two helpers built on such rows. The table
 * goes to `run_read_cases`, which puts the JSON through both the value reader and the text reader,
 * then writes successful reads out and reads them back. The remaining tests call
 * `list_from_value`, `enabled_map` and the two URL splitters directly. They share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "tests/model/cases.hpp"

namespace molvek::model {
namespace {

using molvek::testing::ReadCase;

// Text columns count from 1 and point at the last character consumed: in `{"key":5,...` the 5 is
// character 8, so the error says column 8. An empty `error` together with a `text_error` means the
// text reader alone must fail, and the value reader is not run. With an `error` but no
// `text_error`, the position is left open.
const ReadCase kRowCases[] = {
    {"object", R"({"key":"a","value":"b"})", "", nullptr, R"({"key":"a","value":"b","enabled":true})"},
    {"disabled", R"({"key":"a","value":"b","enabled":false})", "", nullptr, R"({"key":"a","value":"b","enabled":false})"},
    {"enabled null", R"({"key":"a","value":"b","enabled":null})", "invalid type: null, expected a boolean",
     "invalid type: null, expected a boolean at line 1 column 37"},
    {"only key", R"({"key":"a"})", "missing field `value`", "missing field `value` at line 1 column 11"},
    {"empty object", "{}", "missing field `key`"},
    {"case and unknown members skipped", R"({"Key":"x","key":"a","value":"b","other":[1,{"z":2}]})", "", nullptr,
     R"({"key":"a","value":"b","enabled":true})"},
    {"key integer", R"({"key":5,"value":"b"})", "invalid type: integer `5`, expected a string",
     "invalid type: integer `5`, expected a string at line 1 column 8"},
    {"enabled integer", R"({"key":"a","value":"b","enabled":1})", "invalid type: integer `1`, expected a boolean"},
    {"enabled string", R"({"key":"a","value":"b","enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
    {"array", R"(["a","b"])", "", nullptr, R"({"key":"a","value":"b","enabled":true})"},
    {"array disabled", R"(["a","b",false])", "", nullptr, R"({"key":"a","value":"b","enabled":false})"},
    {"array short", R"(["a"])", "invalid length 1, expected struct KeyValue with 3 elements",
     "invalid length 1, expected struct KeyValue with 3 elements at line 1 column 5"},
    {"array empty", "[]", "invalid length 0, expected struct KeyValue with 3 elements"},
    {"array long", R"(["a","b",true,1])", "invalid length 4, expected fewer elements in array",
     "trailing characters at line 1 column 15"},
    {"array trailing comma", R"(["a","b",true,])", "", "trailing comma at line 1 column 15"},
    {"string", R"("a")", "invalid type: string \"a\", expected struct KeyValue"},
    {"duplicate key in text", R"({"key":"a","key":"b","value":"c"})", "", "duplicate field `key` at line 1 column 16"},
};

TEST(KeyValue, ReadsEveryFormWithTheExactTexts) { molvek::testing::run_read_cases<KeyValue>(kRowCases); }

// Parsing to a value has already dropped the first `key`, so the reader sees just "b". The text
// reader meets both and refuses the same row.
TEST(KeyValue, CommandArgumentKeepsTheLastRepeatedKey) {
  auto rows = KeyValue::list_from_value(json::Value::parse(R"([{"key":"a","key":"b","value":"c"}])"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).key, "b");
}

// Null and `{}` are errors here, not other spellings of an empty list.
TEST(KeyValue, ListsRefuseNonArraysAndNull) {
  for (const char* text : {"null", "{}", "\"x\"", "1"}) {
    SCOPED_TRACE(text);
    auto r = KeyValue::list_from_value(json::Value::parse(text));
    ASSERT_FALSE(r);
    // `rfind` with position 0 is a starts-with test; the middle of the message differs with the
    // type found.
    EXPECT_EQ(r.error().message.rfind("invalid type: ", 0), 0u);
    EXPECT_NE(r.error().message.find(", expected a sequence"), std::string::npos);
  }
  EXPECT_EQ(json::to_text(std::vector<KeyValue>{}), "[]");
}

TEST(EnabledMap, LaterEnabledRowWinsAndEmptyKeysAreLeftOut) {
  // The disabled `y` row must not overwrite the "1" before it. `x` and `X` stay separate keys,
  // which with `y` makes three entries.
  auto m = enabled_map({{"x", "1", true}, {"x", "2", true}, {"y", "1", true}, {"y", "2", false}, {"", "e", true}, {"X", "up", true}});
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m["x"], "2");
  EXPECT_EQ(m["y"], "1");
  EXPECT_EQ(m["X"], "up");
}

// The fragment goes first, so the "?" in `/p#x?a=1` starts no query. Pieces split at the first "="
// alone: `e=f=g` gives `e` and `f=g`. An empty piece, as in `&&` or after a last `&`, gives no
// row, while `=d` keeps its empty key.
TEST(SplitUrl, CutsFragmentAndQueryWithoutDecoding) {
  struct Case {
    const char* url;
    const char* base;
    std::vector<KeyValue> rows;
  } cases[] = {
      {"/p?a=1&b=&c&=d&&e=f=g#frag", "/p", {{"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}, {"e", "f=g"}}},
      {"/p#x?a=1", "/p", {}},
      {"/p?", "/p", {}},
      {"?k=v", "", {{"k", "v"}}},
      {"/plain", "/plain", {}},
      {"/p?a%20b=c+d&", "/p", {{"a%20b", "c%20d"}}},  // a row's "+" is a plus; the URL's is a space
      {"/p?+a++=b+c+", "/p", {{"%20a%20%20", "b%20c%20"}}},  // every plus, at either end and side by side
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto s = split_url(c.url);
    EXPECT_EQ(s.base, c.base);
    EXPECT_EQ(s.params, c.rows);
    // Into a record's own members: what they held before is replaced, not added to.
    std::string base = "https://old.test/long-enough-to-be-on-the-heap";
    // Starts with a disabled row that no case expects, so a leftover would show.
    std::vector<KeyValue> params = {{"old", "row", false}};
    split_url_into(c.url, base, params);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(params, c.rows);
  }
}

}  // namespace
}  // namespace molvek::model
