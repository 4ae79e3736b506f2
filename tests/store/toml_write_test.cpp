/*
 * Pins the exact text the TOML writer produces, for single strings and for whole documents. One
 * table of texts and expected forms feeds two tests: one compares each form literally, the other
 * puts all the texts into one document and has a separate parser read them back. The layout tests
 * fix the order of values and tables, the blank lines and the shape of arrays.
 */
#include "core/store/toml_write.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/store/folder_util.hpp"

namespace molvek::store {
namespace {

struct StringCase {
  const char* what;
  std::string text, form;
};

// TOML drops a line feed directly after an opening triple quote, so the forms that hold a real
// line feed start with an extra one that is not part of the value. In the row with both quotes,
// the text ends in a double quote that stands unescaped before the closing three, which TOML
// allows. The control character's literal is split because \x01b would be read as one hex escape.
const StringCase kStringCases[] = {
    {"plain", "hello", "\"hello\""},
    {"tab escaped in basic", "a\tb", "\"a\\tb\""},
    {"single quote stays basic", "it's", "\"it's\""},
    {"backslash goes literal", "C:\\dir", "'C:\\dir'"},
    {"double quote goes literal", "say \"hi\"", "'say \"hi\"'"},
    {"pretty JSON goes multi-line basic", "{\n  \"a\": 1\n}", "\"\"\"\n{\n  \"a\": 1\n}\"\"\""},
    {"both quotes, no line feed", "it's \"x\"", "\"\"\"it's \"x\"\"\"\""},
    {"backslash and line feed: multi-line literal", "a\\b\nc", "'''\na\\b\nc'''"},
    {"carriage return: escaped basic", "a\rb", "\"a\\rb\""},
    {"carriage return and line feed: escaped multi-line", "a\r\nb", "\"\"\"\na\\r\nb\"\"\""},
    {"three quotes and backslash", "\"\"\"\\", "'\"\"\"\\'"},
    {"control character", std::string("a\x01") + "b", "\"a\\u0001b\""},
    {"delete character", "a\x7f", "\"a\\u007F\""},
    {"line feed with three quotes and three apostrophes", "\"\"\"'''\n", "\"\"\"\n\"\"\\\"'''\n\"\"\""},
    {"empty", "", "\"\""},
};

TEST(TomlString, FirstFormThatFits) {
  for (const auto& c : kStringCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toml_string(c.text), c.form);
  }
}

TEST(TomlDocumentLayout, TablesInOpeningOrderAfterPlainValues) {
  TomlDocument doc;
  auto& root = doc.root();
  root.put_string("id", "r1");
  root.put_empty_array("params");
  auto& row = doc.array_entry("headers");
  row.put_string("key", "Accept");
  row.put_bool("enabled", true);
  doc.table("body").put_string("type", "formUrlEncoded");
  doc.array_entry("body.fields").put_uint("n", 18446744073709551615ULL);
  doc.table("grpc");  // holds nothing of its own: no header
  doc.array_entry("grpc.saved").put_string("body", "x");
  // Put after tables are open, yet printed before the first header: below a header, TOML would
  // count it as that table's key.
  root.put_string("description", "late plain value");
  root.put_string_array("one", {"a.toml"});
  root.put_string_array("two", {"a.toml", "b.toml"});

  EXPECT_EQ(doc.text(),
            "id = \"r1\"\n"
            "params = []\n"
            "description = \"late plain value\"\n"
            "one = [\"a.toml\"]\n"
            "two = [\n    \"a.toml\",\n    \"b.toml\",\n]\n"
            "\n[[headers]]\nkey = \"Accept\"\nenabled = true\n"
            "\n[body]\ntype = \"formUrlEncoded\"\n"
            "\n[[body.fields]]\nn = 18446744073709551615\n"
            "\n[[grpc.saved]]\nbody = \"x\"\n");
}

TEST(TomlDocumentLayout, FirstHeaderHasNoBlankLineBefore) {
  TomlDocument doc;
  doc.table("auth").put_string("type", "none");
  EXPECT_EQ(doc.text(), "[auth]\ntype = \"none\"\n");
}

// Python's tomllib reads every string form back to the text it was made from.
TEST(TomlString, PythonTomllibReadsEveryForm) {
  molvek::test::TempDir dir;
  TomlDocument doc;
  nlohmann::json expected = nlohmann::json::object();
  std::size_t i = 0;
  for (const auto& c : kStringCases) {
    const std::string key = "s" + std::to_string(i++);
    doc.root().put_string(key, c.text);
    expected[key] = c.text;
  }
  dir.write("strings.toml", doc.text());
  const std::string out = testing::run(
      "python3 -c 'import sys,json,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\"))))' " +
      (dir / "strings.toml").string());
  // Without python3 or its tomllib nothing reaches standard output, and the JSON parser would
  // throw on empty text.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(nlohmann::json::parse(out), expected);
}

}  // namespace
}  // namespace molvek::store
