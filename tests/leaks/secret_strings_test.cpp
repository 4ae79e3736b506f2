#include <gtest/gtest.h>

#include "core/leaks/secret_strings.hpp"

namespace molvek::leaks::detail {
namespace {

// "key=value" per pair, or "not JSON".
std::string pairs(std::string_view text) {
  std::vector<SecretString> out;
  if (!secret_strings(text, out)) return "not JSON";
  std::string s;
  for (const auto& p : out) s += (s.empty() ? "" : " ") + p.key + "=" + p.value;
  return s;
}

TEST(SecretStrings, ReadsStringsUnderSecretKeysOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"member", R"({"password":"pa55word","name":"ann"})", "password=pa55word"},
      {"nested object has its own keys", R"({"token":{"a":"x","apiKey":"k1"}})", "apiKey=k1"},
      {"array under the array's key", R"({"apiKeys":["k1",["k2"],{"b":"no"}]})", "apiKeys=k1 apiKeys=k2"},
      {"numbers, booleans and null are never taken", R"({"password":12,"secret":true,"pwd":null})", ""},
      {"top-level string has no key", R"("pa55word")", ""},
      {"escapes are decoded in keys and values", R"({"pass\u0077ord":"a\"b\\c\/\n\u00e9\ud83d\ude00"})",
       "password=a\"b\\c/\n\xC3\xA9\xF0\x9F\x98\x80"},
      {"white space around everything", " \t\r\n{ \"secret\" : [ \"s\" ] } \n", "secret=s"},
      {"numbers of every form", R"([0,-1,2.5e+3,1E-2,-0.0,{"token":"t"}])", "token=t"},
      {"empty containers", R"({"a":{},"b":[],"token":"t"})", "token=t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairs(c.text), c.expected);
  }
}

TEST(SecretStrings, RefusesWhatIsNotOneJsonValue) {
  const std::string refused[] = {
      "",                                // nothing
      "password=hunter2",                // form text
      R"({"token":"t"} {"token":"u"})",  // two values
      R"({"token":"t",})",               // trailing comma
      R"({"token":'t'})",                // single quotes
      R"({"token":"t")",                 // unclosed
      R"({"token":"a\x"})",              // unknown escape
      R"({"token":"\ud83d"})",           // lone high surrogate
      R"({"token":"\ude00"})",           // lone low surrogate
      R"({"token":"\u12"})",             // short escape
      "{\"token\":\"a\tb\"}",            // raw control character
      "{\"token\":\"\xFF\xFE\"}",        // ill-formed UTF-8
      "{\"token\":\"\xC0\xAF\"}",        // overlong form
      R"([01])", R"([1.])", R"([.5])", R"([1e])", R"([-])", R"([+1])",  // number grammar
      R"([tru])", R"([nul])", "[true false]",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(pairs(text), "not JSON");
  }
}

TEST(SecretStrings, NestingStopsAtTheKitsLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + "\"x\"" + std::string(depth, ']'); };
  EXPECT_EQ(pairs(nested(128)), "");
  EXPECT_EQ(pairs(nested(129)), "not JSON");
  // Far deeper than the limit, and unclosed: refused without going deeper.
  EXPECT_EQ(pairs(std::string(1u << 20, '{')), "not JSON");
}

}  // namespace
}  // namespace molvek::leaks::detail
