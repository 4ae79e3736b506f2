// The one-pass printer under read_text's rule: wherever it writes a text, that text is what
// read_text<Value> and dump(2) give (a documentation page colours exactly that), and text the
// reader refuses is never written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/pretty.hpp"

namespace molvek::json {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PrettyText, UnderReadTextsRuleWritesWhatTheReaderAndDumpGive) {
  // Written by the pass, byte for byte as the reader's value dumps.
  const std::vector<std::string> kWritten = {
      "{}", "[]", R"({"a":{},"b":[],"c":[{}],"d":[[]]})", " { \"a\" :\t[ 1 ,\r\n2 ] } ",
      R"({"id":0,"name":"Item \"0\"","price":12.5,"tags":["a","b"],"ok":true,"none":null})",
      R"([-0,0,-17,18446744073709551615,-9223372036854775808])",
      R"({"f":1.5,"g":-0.0,"h":1e5,"i":2.5E-7,"j":1e300,"k":0.1,"l":100.0})",
      R"({"s":"\" \\ \/ \b \f \n \r \t","u":"\u0000\u001f\u00e9\ud83d\ude00"})", "{\"raw\":\"caf\xc3\xa9\"}",
      nested(kDepthLimit / 2),
  };
  // Left to the reader: what the pass would not write the same, and what the reader refuses.
  const std::vector<std::string> kLeft = {
      R"({"a":1,"a":2})", R"({"key":1,"k\u0065y":2})", "18446744073709551616", "1e400", "[1,]", "{\"a\" 1}",
      "\"\xc3\"", nested(kDepthLimit / 2 + 1), nested(kDepthLimit),
  };
  for (const auto& text : kWritten) {
    SCOPED_TRACE(text);
    const auto pretty = pretty_text(text, PrettyRule::of_read_text());
    const auto read = read_text<Value>(text);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, read->dump(2, ' ', false, Value::error_handler_t::replace));
  }
  for (const auto& text : kLeft) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(pretty_text(text, PrettyRule::of_read_text()));
  }
}

}  // namespace
}  // namespace molvek::json
