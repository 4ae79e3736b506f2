/*
 * Checks read_value<T>, which converts an already parsed Value into a C++ type, and the helpers
 * that word its errors. Since there is no text at this stage, messages carry no line or column.
 * The describe function words what was found and expected_names what was allowed, and the reader's
 * messages use the same wording. On top of that, read_arg puts the argument and command names in
 * front.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace molvek::json {
namespace {

// The order must match the list of names below, which is matched to the enumerators by position.
enum class Color { red, green, blue };
// The parameter has no name because only its type matters: it selects this overload for Color. The
// array is static so that it outlives the call.
Names json_enum_names(Color) {
  static constexpr std::string_view n[] = {"red", "green", "blue"};
  return n;
}

TEST(Describe, FoundValuesAreWordedForPeople) {
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {5u, "integer `5`"},
      {-5, "integer `-5`"},
      {2.5, "floating point `2.5`"},
      {100.0, "floating point `100.0`"},
      {1e20, "floating point `1e20`"},
      {1.5e-7, "floating point `1.5e-7`"},
      {123456.789, "floating point `123456.789`"},
      {"a\"b\\\n\x01", "string \"a\\\"b\\\\\\n\\u{1}\""},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(c.v), c.text);
  }
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  // Two names are joined by "or"; from three on the wording changes to "one of" with commas.
  EXPECT_EQ(expected_names(two), "`a` or `b`");
  EXPECT_EQ(expected_names(three), "one of `a`, `b`, `c`");
}

TEST(Describe, LibraryExceptionsLoseOnlyTheirTag) {
  try {
    const Value parsed = Value::parse("[1,");
    // Reached only if the broken text was accepted; without it the test would pass when nothing is
    // thrown.
    FAIL() << "the text parsed: " << parsed.dump();
  } catch (const Value::exception& e) {
    EXPECT_EQ(library_text(e),
              "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; expected "
              "'[', '{', or a literal");
  }
  // Only a complete [json.exception...] tag at the start is removed. A tag that never closes, or
  // another bracketed word, is part of the message and stays.
  EXPECT_EQ(library_text(std::runtime_error("[json.exception without a close")), "[json.exception without a close");
  EXPECT_EQ(library_text(std::runtime_error("[other] text")), "[other] text");
}

// Nothing is converted on the way: 200.0 is refused although it is whole, and "200" although it
// spells a number. An integer outside 0 to 65535 has the right type, so it is an invalid value
// rather than an invalid type.
TEST(ValueReader, ScalarsRefuseOtherTypesAndRanges) {
  struct Case {
    Value v;
    const char* u16_error;
  } cases[] = {
      {65535u, ""},
      {65536u, "invalid value: integer `65536`, expected u16"},
      {-1, "invalid value: integer `-1`, expected u16"},
      {200.0, "invalid type: floating point `200.0`, expected u16"},
      {"200", "invalid type: string \"200\", expected u16"},
      {nullptr, "invalid type: null, expected u16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.dump());
    auto r = read_value<std::uint16_t>(c.v);
    if (std::string(c.u16_error).empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.u16_error);
    }
  }
  EXPECT_EQ(read_value<bool>(Value("true")).error().message, "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_value<std::vector<std::string>>(Value::object()).error().message, "invalid type: map, expected a sequence");
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(read_value<Map>(Value::array()).error().message, "invalid type: sequence, expected a map");
  // The star opens the result, so the check is on the optional inside, which null leaves empty.
  EXPECT_FALSE(*read_value<std::optional<std::string>>(Value(nullptr)));
}

// A name may stand alone or as the only key of an object whose value is null. Names are
// case-sensitive, and an object with no key or with two is refused before any name is looked at.
TEST(ValueReader, EnumerationsAcceptNameOrSingleKeyObject) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"("green")", ""},
      {R"({"blue":null})", ""},
      {R"("Green")", "unknown variant `Green`, expected one of `red`, `green`, `blue`"},
      {R"({"blue":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"red":null,"blue":null})", "invalid value: map, expected map with a single key"},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read_value<Color>(Value::parse(c.json));
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // The table does not check which enumerator was read, so the object form is checked here.
  // Writing gives the plain string form.
  EXPECT_EQ(*read_value<Color>(Value::parse(R"({"blue":null})")), Color::blue);
  EXPECT_EQ(to_text(Color::green), "\"green\"");
  EXPECT_EQ(enum_name(Color::red), "red");
}

// A value of the wrong type and a missing key get the same prefix, so the caller can see which
// argument of which command failed. The reason follows after the colon.
TEST(ValueReader, ArgumentsAreWrappedWithTheirNames) {
  Value args = Value::parse(R"({"count":"x"})");
  auto bad = read_arg<std::uint64_t>(args, "count", "load_test_start");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid args `count` for command `load_test_start`: invalid type: string \"x\", expected u64");
  auto absent = read_arg<std::uint64_t>(args, "other", "load_test_start");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "invalid args `other` for command `load_test_start`: command load_test_start missing required key other");
}

TEST(ValueReader, FreeFormValuesObeyTheNestingLimit) {
  auto nested = [](std::size_t depth) {
    Value root = Value::array();
    // Points at the innermost array so far. Each pass adds one empty array and steps into it,
    // starting from 1 because the root is already the first level: depth 3 gives [[[]]]. Each
    // array receives just one element, so the pointer stays valid.
    Value* cur = &root;
    for (std::size_t i = 1; i < depth; ++i) {
      cur->push_back(Value::array());
      cur = &cur->back();
    }
    return root;
  };
  EXPECT_TRUE(read_value<Value>(nested(kDepthLimit - 1)));
  auto r = read_value<Value>(nested(kDepthLimit));
  ASSERT_FALSE(r);
  // The same limit as for text, but with no position after the message.
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(ValueReader, MessagesStayValidUtf8) {
  // A value built in code may hold invalid bytes; the message quoting them must still be writable.
  auto r = read_value<Color>(Value(std::string("r\xFF")));
  ASSERT_FALSE(r);
  // The byte 0xFF is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(r.error().message, "unknown variant `r\xEF\xBF\xBD`, expected one of `red`, `green`, `blue`");
  // By default dump() throws on invalid UTF-8, so this would fail if the raw byte had reached the
  // message.
  EXPECT_NO_THROW((void)Value(r.error().message).dump());
}

}  // namespace
}  // namespace molvek::json
