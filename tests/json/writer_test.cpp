/*
 * Checks the two ways of writing: to_text makes JSON text directly, while to_value builds a Value
 * first. The dump of that Value must equal the direct text, including member order and the
 * replacement of invalid UTF-8. Sample serves as the record for both, and its text is also read
 * back.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace molvek::json {
namespace {

struct Sample {
  std::string text;
  std::uint64_t count = 0;
  std::optional<std::string> maybe;
  std::vector<std::string> tags;
  double ratio = 0.5;
  static const RecordDef<Sample>& json_record() {
    // The order of these calls is the order of members in the output. The definition is static, so
    // it is built once and can be returned by reference.
    static const auto def = RecordDef<Sample>("Sample")
                                .required("text", &Sample::text)
                                .field("count", &Sample::count)
                                .optional("maybe", &Sample::maybe)
                                .field_unless_empty("tags", &Sample::tags)
                                .field("ratio", &Sample::ratio);
    return def;
  }
};

// A cut-off sequence gives one U+FFFD, but an encoded surrogate (ED A0 80) gives three, one per
// byte. The slash and 0x7F are written as they are.
TEST(Writer, EscapesAsJsonRequiresAndReplacesInvalidUtf8) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t\x01\x1f\x7f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(to_text(c.in), c.out);
    EXPECT_EQ(to_value(c.in).dump(), c.out);  // the value writer's strings never make dump() throw
  }
}

TEST(Writer, BothWritersGiveTheSameMembersInDeclarationOrder) {
  // The absent maybe and the empty tags are both left out of the text.
  Sample s{"t\xFF", 7, std::nullopt, {}, 0.25};
  EXPECT_EQ(to_text(s), "{\"text\":\"t\xEF\xBF\xBD\",\"count\":7,\"ratio\":0.25}");
  EXPECT_EQ(to_value(s).dump(), to_text(s));
  // An empty string is still a value, so maybe is now written; only nullopt leaves it out.
  s.maybe = "";
  s.tags = {"a"};
  EXPECT_EQ(to_text(s), R"({"text":"t�","count":7,"maybe":"","tags":["a"],"ratio":0.25})");
  EXPECT_EQ(to_value(s).dump(), to_text(s));
  Value bad = Value::object();
  bad["k"] = std::string("\xFF");
  EXPECT_EQ(to_text(bad), "{\"k\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(to_value(bad).dump(), "{\"k\":\"\xEF\xBF\xBD\"}");
  std::map<std::string, std::uint64_t> m{{"b", 2}, {"a", 1}};
  EXPECT_EQ(to_text(m), R"({"a":1,"b":2})");
}

TEST(Writer, RecordsReadBackFromTheirOwnText) {
  // The count is the largest 64-bit value, which a detour through double would change.
  Sample s{"x", 18446744073709551615ull, "m", {"a", "b"}, 1e21};
  std::string text = to_text(s);
  EXPECT_EQ(text, R"({"text":"x","count":18446744073709551615,"maybe":"m","tags":["a","b"],"ratio":1e21})");
  auto back = read_text<Sample>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(to_text(*back), text);
  auto missing = read_text<Sample>(R"({"count":1})");
  ASSERT_FALSE(missing);
  // A missing required field shows only once the object ends, hence column 11, the closing brace.
  EXPECT_EQ(missing.error().message, "missing field `text` at line 1 column 11");
}

}  // namespace
}  // namespace molvek::json
