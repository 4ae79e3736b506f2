/*
 * Checks read_text<T>, which reads JSON text straight into a C++ type, mostly by the exact wording
 * and position of its errors. Tables of cases go through expect_text, which reads each text as the
 * type under test and compares the message. A table entry that succeeds proves only that the text
 * was accepted, so decoded values are checked separately after the tables. Columns count bytes
 * from 1, and column 0 means that nothing had been consumed yet.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace molvek::json {
namespace {

struct Case {
  const char* name;
  std::string text;
  const char* error;  // "" when the read succeeds
};

// T cannot be deduced from the arguments, so each caller names it. A failed ASSERT returns from
// this function only, and the caller's loop goes on with the next case.
template <class T>
void expect_text(const Case& c) {
  SCOPED_TRACE(std::string(c.name) + ": " + c.text);
  auto r = read_text<T>(c.text);
  // Compares the contents: a const char* compared with "" would compare addresses.
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(r) << r.error().message;
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    // The position is also data: the numbers the text ends with.
    EXPECT_GE(r.error().line, 1u);
    // Rebuilds the tail of the message from the two fields, so the wording and the data cannot
    // drift apart.
    EXPECT_TRUE(std::string_view(c.error).ends_with(" at line " + std::to_string(r.error().line) + " column " +
                                                    std::to_string(r.error().column)));
  }
}

TEST(TextReader, StringsAndTheirFaults) {
  const Case cases[] = {
      {"plain", R"("abc")", ""},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", ""},
      {"eof in string", R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"control character", "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"bad escape", R"("a\x")", "invalid escape at line 1 column 4"},
      {"bad hex", R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"lone trailing surrogate", R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"lead without trail", R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {"invalid utf8", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"number", "12", "invalid type: integer `12`, expected a string at line 1 column 2"},
      {"array", "  [1]", "invalid type: sequence, expected a string at line 1 column 2"},
      {"bad literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"wrong literal", "nulx", "expected ident at line 1 column 4"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"garbage", "@", "expected value at line 1 column 1"},
      {"trailing characters", R"("a" "b")", "trailing characters at line 1 column 5"},
      {"white space after", "\"a\" \n\t ", ""},
  };
  for (const auto& c : cases) expect_text<std::string>(c);
  // The surrogate pair d83d de00 must join into the single code point U+1F600, four bytes in
  // UTF-8, and \n must become one real newline byte.
  auto decoded = read_text<std::string>(R"("\u00e9\ud83d\ude00\n")");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, "\xC3\xA9\xF0\x9F\x98\x80\n");
}

// The spelling decides the type before the range is looked at. A negative integer is an invalid
// value for u64, while 1e20 and -0 count as floating point and are an invalid type. Too large an
// exponent is an error, but 1e-999 quietly becomes 0.0.
TEST(TextReader, NumbersAndTheirFaults) {
  const Case u64_cases[] = {
      {"zero", "0", ""},
      {"max", "18446744073709551615", ""},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"minus alone", "-", "invalid number at line 1 column 1"},
      {"negative", "-3", "invalid value: integer `-3`, expected u64 at line 1 column 2"},
      {"fraction", "1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"dot without digits", "1.", "EOF while parsing a value at line 1 column 2"},
      {"dot then letter", "1.x", "invalid number at line 1 column 3"},
      {"exponent without digits", "1e+", "EOF while parsing a value at line 1 column 3"},
      {"huge exponent", "1e999", "number out of range at line 1 column 5"},
      {"tiny exponent", "1e-999", "invalid type: floating point `0.0`, expected u64 at line 1 column 6"},
      {"negative zero", "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"big float", "1e20", "invalid type: floating point `1e20`, expected u64 at line 1 column 4"},
      {"small float", "0.00012", "invalid type: floating point `0.00012`, expected u64 at line 1 column 7"},
      {"string", R"("5")", "invalid type: string \"5\", expected u64 at line 1 column 3"},
  };
  for (const auto& c : u64_cases) expect_text<std::uint64_t>(c);
  // Both ends of the signed range: the lowest value is read, and one above the highest is refused
  // after its 19 digits.
  const Case i64_cases[] = {
      {"min", "-9223372036854775808", ""},
      {"above max", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
  };
  for (const auto& c : i64_cases) expect_text<std::int64_t>(c);
  auto f = read_text<double>("-2.5e-3");
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(*f, -2.5e-3);
}

// Where the text ends decides the message: after a comma a value is still due, while after a
// complete element the list or object itself is unfinished. A wrong element is reported with its
// own type error, at its own column.
TEST(TextReader, ContainersAndTheirFaults) {
  using List = std::vector<std::string>;
  const Case list_cases[] = {
      {"empty", "[]", ""},
      {"two", R"([ "a" , "b" ])", ""},
      {"missing comma", R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {"trailing comma", R"(["a",])", "trailing comma at line 1 column 6"},
      {"eof", R"(["a",)", "EOF while parsing a value at line 1 column 5"},
      {"eof after element", R"(["a")", "EOF while parsing a list at line 1 column 4"},
      {"map", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"bad element", R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
  };
  for (const auto& c : list_cases) expect_text<List>(c);
  using Map = std::map<std::string, std::string>;
  const Case map_cases[] = {
      {"empty", "{}", ""},
      {"last repeated key wins", R"({"a":"1","a":"2"})", ""},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"missing colon", R"({"a" "b"})", "expected `:` at line 1 column 6"},
      {"missing comma", R"({"a":"b" "c":"d"})", "expected `,` or `}` at line 1 column 10"},
      {"trailing comma", R"({"a":"b",})", "trailing comma at line 1 column 10"},
      {"eof", R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"eof in object", R"({"a":"b")", "EOF while parsing an object at line 1 column 8"},
  };
  for (const auto& c : map_cases) expect_text<Map>(c);
  // The table shows only that a repeated key is accepted; this shows that the later value replaces
  // the earlier one.
  auto m = read_text<Map>(R"({"a":"1","a":"2"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("a"), "2");
}

TEST(TextReader, NestingLimitOnBothSidesAndFreeFormValues) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The deepest nesting still allowed is kDepthLimit - 1 arrays; one more is refused.
  EXPECT_TRUE(read_text<Value>(nested(kDepthLimit - 1)));
  auto too_deep = read_text<Value>(nested(kDepthLimit));
  ASSERT_FALSE(too_deep);
  // The column counts opening brackets, so the error comes at the 128th, before any closing one.
  // The number is written out and has to change along with kDepthLimit.
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 128");
  // A million levels: a clear error, no stack overflow.
  auto huge = read_text<Value>(nested(1000000));
  ASSERT_FALSE(huge);
  // rfind from position 0 tests for a prefix, which leaves the reported position open.
  EXPECT_EQ(huge.error().message.rfind("recursion limit exceeded", 0), 0u);
  auto v = read_text<Value>(R"({"b":[1,-2,2.5,true,null,"s"],"a":{}})");
  ASSERT_TRUE(v);
  // Comparing the dump also checks that b stays before a, so members keep the order of the text.
  EXPECT_EQ(v->dump(), R"({"b":[1,-2,2.5,true,null,"s"],"a":{}})");
}

TEST(TextReader, OptionalsAndEnumerations) {
  // Two layers: the result says whether the read succeeded, and the optional inside says whether
  // there was a value. A null is a successful read of an empty optional.
  auto none = read_text<std::optional<std::string>>(" null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some = read_text<std::optional<std::string>>(R"("x")");
  ASSERT_TRUE(some);
  EXPECT_EQ(**some, "x");
}

}  // namespace
}  // namespace molvek::json
