// Word splitting of pasted command lines, with bash itself as the oracle for the POSIX form.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/import/curl.hpp"
#include "tests/import/support.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::import::curl {
namespace {

using Strings = std::vector<std::string>;

// An unterminated quote is turned into a single marker word, so one table can hold both splits and
// errors.
Strings words(std::string_view text) {
  auto r = split_words(text);
  if (auto* e = std::get_if<UnterminatedQuote>(&r)) return {"<unterminated " + e->kind + ">"};
  return std::get<Strings>(r);
}

TEST(SplitWords, EdgeCases) {
  struct Case {
    const char* text;
    Strings expected;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"curl 'a b' c\\\nd", {"curl", "a b", "cd"}},
      {"curl \\\n  -H 'x: 1' \\\n  https://h", {"curl", "-H", "x: 1", "https://h"}},
      {"curl \\\r\n  -v", {"curl", "-v"}},
      {"a^b", {"a^b"}},
      {"a^b ^\"c^\"", {"ab", "c"}},
      {"$'\\x41\\u00e9\\101'", {"A\xC3\xA9" "A"}},
      {"$'\\q'", {"\\q"}},
      {"$'a\\ud800b'", {"ab"}},
      {"$'\\x' $'\\uZ'", {"\\x", "\\uZ"}},
      {"$'\\n\\t\\e'", {"\n\t\x1B"}},
      {"$'\\U0001F600'", {"\xF0\x9F\x98\x80"}},
      {"\"a\\nb\"", {"a\\nb"}},
      {"\"a\\\"b\\$c\\\\d\"", {"a\"b$c\\d"}},
      {"''", {""}},
      {"x ''", {"x", ""}},
      {"'a'\"b\"c", {"abc"}},
      {"a#b #c", {"a#b", "#c"}},
      {"$HOME $", {"$HOME", "$"}},
      {"a\\", {"a"}},
      {"a\xC2\xA0" "b", {"a", "b"}},  // no-break space separates words
      {"\"open", {"<unterminated double>"}},
      {"'open", {"<unterminated single>"}},
      {"$'open", {"<unterminated $'>"}},
      {"^\"open ^\n", {"<unterminated cmd>"}},
      {"x ^\"a\\^\"b^\\^\"c^\"", {"x", "a\"b\"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(words(c.text), c.expected);
  }
}

// What bash passes to a program for the same text (no expansions in the fixtures).
Strings bash_words(const std::string& command) {
  const molvek::test::TempDir dir;
  // The text goes into a script file, so no second shell gets to interpret its quotes. printf
  // repeats its format for each argument and ends each with NUL, the one byte an argument cannot
  // contain, so words with line feeds or no characters survive.
  dir.write("words.sh", "printf '%s\\0' " + command + "\n");
  Strings out;
  const auto ran = molvek::test::run_shell("bash " + (dir / "words.sh").string());
  if (ran.status == -1) return {"<no bash>"};
  const std::string& all = ran.out;
  std::size_t start = 0;
  // Every word ends in NUL, so the loop loses nothing when no further one is found.
  for (std::size_t z; (z = all.find('\0', start)) != std::string::npos; start = z + 1) out.push_back(all.substr(start, z - start));
  return out;
}

TEST(SplitWords, AgreesWithBashAndCaretTwinsAgreeWithPosix) {
  for (const char* name : {"get", "post_json", "form", "multipart"}) {
    SCOPED_TRACE(name);
    const std::string posix = testing::fixture(std::string("curl/") + name + ".bash");
    const std::string cmd = testing::fixture(std::string("curl/") + name + ".cmd");
    ASSERT_FALSE(posix.empty());
    EXPECT_EQ(words(posix), bash_words(posix));
    // As the POSIX form was just checked against bash, this equality extends that check to the cmd
    // form, which bash itself cannot read.
    EXPECT_EQ(words(cmd), words(posix));
  }
  // These add what the browser copies may not have: a line continuation, empty words, octal
  // escapes and quotes joined within one word.
  for (const char* text : {"curl 'a b' c\\\nd", "x \"a\\nb\" '' $'\\x41\\101' \"q\\\"\\$\\\\\"", "a'b'\"c\"d e\\ f"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(words(text), bash_words(text));
  }
}

}  // namespace
}  // namespace molvek::import::curl
