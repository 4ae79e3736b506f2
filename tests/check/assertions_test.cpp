/*
 * Checks how one assertion is judged against a response: whether it passes, which actual value is
 * reported and how the message reads. Most tests go through the local evaluate helper, which wraps
 * a single value in a response; the not-found test builds its own response and the describe test
 * needs none. The wildcard operator is held against three sources: a stored table of cases, a slow
 * reference matcher fed with random texts, and megabyte inputs whose answers can be worked out by
 * hand. The tests share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "core/check/check.hpp"

namespace molvek::check {
namespace {

using model::Assertion;
using model::AssertionOp;
using model::ValueSource;

// The actual value travels in a header, so every text (also one with spaces) reaches the operator.
AssertionResult evaluate(const std::string& actual, AssertionOp op, const std::string& expected) {
  // The header and the assertion's path have the same name, so the lookup finds a value even when
  // that value is empty, and the messages expected from this helper start with "header v".
  http::HttpResponse r;
  r.headers = {{"v", actual}};
  return evaluate_assertion(Assertion{ValueSource::header, "v", op, expected, true}, r);
}

// Equality ignores outer spaces and compares as numbers when both sides read as numbers, otherwise
// as text with case kept. Orderings such as lt need two numbers and fail without them. Wildcards
// see the raw text, so " x" does not match x. The message quotes the expected text untrimmed and
// adds the actual value only on failure.
TEST(Operators, ComparisonsAndMessages) {
  using enum AssertionOp;
  struct Case {
    std::string actual;
    AssertionOp op;
    std::string expected;
    bool passed;
    std::string message;
  };
  // "10" lt "9" fails and "9" lt "10" passes, the reverse of text order. 1e400 is too large for a
  // double, so it becomes infinity and equals inf, while 1e-400 becomes 0. NaN equals nothing,
  // itself included, so eq fails and ne passes. 1_000 and 0x10 do not read as numbers and stay
  // text.
  const Case kCases[] = {
      {"42", eq, " 42.0 ", true, "header v ==  42.0 "},
      {"abc", eq, "ABC", false, "header v == ABC: got abc"},
      {" abc ", eq, "abc", true, "header v == abc"},
      {"01", eq, "1", true, "header v == 1"},
      {"1.0", eq, "1", true, "header v == 1"},
      {"1e3", eq, "1000", true, "header v == 1000"},
      {".5", eq, "0.5", true, "header v == 0.5"},
      {"5.", eq, "5", true, "header v == 5"},
      {"+5", eq, "5", true, "header v == 5"},
      {"1_000", eq, "1000", false, "header v == 1000: got 1_000"},
      {"0x10", eq, "16", false, "header v == 16: got 0x10"},
      {"1e", eq, "1", false, "header v == 1: got 1e"},
      {".", eq, ".", true, "header v == ."},  // no number: compared as text
      {"1e400", eq, "inf", true, "header v == inf"},
      {"1e400", gt, "1e308", true, "header v > 1e308"},
      {"-1e400", eq, "-Infinity", true, "header v == -Infinity"},
      {"1e-400", eq, "0", true, "header v == 0"},
      {"nan", eq, "nan", false, "header v == nan: got nan"},
      {"NaN", ne, "NaN", true, "header v != NaN"},
      {"nan", ne, "1", true, "header v != 1"},
      {"nan", lt, "1", false, "header v < 1: got nan"},
      {"INF", gte, "1e308", true, "header v >= 1e308"},
      {"abc", ne, "abd", true, "header v != abd"},
      {"1", ne, "1.0", false, "header v != 1.0: got 1"},
      {"10", lt, "9", false, "header v < 9: got 10"},
      {"10", lt, "x", false, "header v < x: got 10"},
      {"9", lt, "10", true, "header v < 10"},
      {"10", lte, "10.0", true, "header v <= 10.0"},
      {"10", gt, "9.5", true, "header v > 9.5"},
      {"10", gte, "11", false, "header v >= 11: got 10"},
      {"10", lt, "", false, "header v < : got 10"},
      {"ab", contains, " b a", false, "header v contains  b a: got ab"},
      {" a b ", contains, "a b", true, "header v contains a b"},
      {"abc", contains, "", true, "header v contains "},
      {"abc", notContains, "", false, "header v does not contain : got abc"},
      {"abc", notContains, "x", true, "header v does not contain x"},
      {"", exists, "ignored", true, "header v exists"},
      {"x", notExists, "", false, "header v does not exist: got x"},
      {"user-17", matches, "user-*", true, "header v matches user-*"},
      {"", matches, "?", false, "header v matches ?: got "},
      {"", matches, "", true, "header v matches "},
      {"a", matches, "", false, "header v matches : got a"},
      {"a*b", matches, "a*", true, "header v matches a*"},  // a star is always a wildcard
      {"\xC3\xA9t\xC3\xA9", matches, "?t?", true, "header v matches ?t?"},
      {" x", matches, "x", false, "header v matches x: got  x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.actual + " | " + c.expected);
    const auto r = evaluate(c.actual, c.op, c.expected);
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.message, c.message);
    // The reported value is the raw one: " abc " keeps its spaces although the comparison ignored
    // them, and an empty header counts as present, not as missing.
    EXPECT_EQ(r.actual, c.actual);
  }
}

// A missing value is not an empty one: eq and exists fail with "value not found" and no actual
// value, and notExists passes.
TEST(Operators, NotFound) {
  http::HttpResponse r;
  r.body = R"({"user":{}})";
  // The response is captured by reference, so setting its base64 flag further down affects the
  // later checks.
  auto check = [&](std::string path, AssertionOp op) {
    return evaluate_assertion(Assertion{ValueSource::body, std::move(path), op, "Ann", true}, r);
  };
  // The spaces around the path are dropped both for the lookup and in the message.
  const auto missing = check(" $.user.name ", AssertionOp::eq);
  EXPECT_FALSE(missing.passed);
  EXPECT_EQ(missing.actual, std::nullopt);
  EXPECT_EQ(missing.message, "$.user.name == Ann: value not found");
  const auto absent = check("$.user.name", AssertionOp::notExists);
  EXPECT_TRUE(absent.passed);
  EXPECT_EQ(absent.message, "$.user.name does not exist");

  // The body still holds JSON text, but once it is flagged as base64 neither a path into it nor
  // the whole body yields a value.
  r.bodyIsBase64 = true;
  EXPECT_EQ(check("$", AssertionOp::exists).message, "$ exists: value not found");
  // An empty path stands for the whole body, which the message calls "body".
  EXPECT_EQ(check("", AssertionOp::exists).message, "body exists: value not found");
}

TEST(Operators, LongValuesAreCutAt120Characters) {
  const std::string e120(120, 'e');
  // Exactly 120 characters are shown whole; the 121st brings the cut and the ellipsis.
  EXPECT_EQ(evaluate(e120, AssertionOp::eq, "x").message, "header v == x: got " + e120);
  EXPECT_EQ(evaluate(e120 + "f", AssertionOp::eq, "x").message, "header v == x: got " + e120 + "…");
  // Characters, not bytes: 121 two-byte letters show 120 of them.
  std::string wide;
  for (int i = 0; i < 121; ++i) wide += "\xC3\xA9";
  const auto r = evaluate(wide, AssertionOp::eq, "x");
  // 120 letters of two bytes each are 240 bytes, so the cut falls between letters and leaves valid
  // UTF-8.
  EXPECT_EQ(r.message, "header v == x: got " + wide.substr(0, 240) + "…");
  EXPECT_EQ(r.actual, wide);  // the result keeps the whole value
}

TEST(Describe, SubjectsAndOperators) {
  using enum AssertionOp;
  struct Case {
    Assertion a;
    const char* want;
  };
  // Status and time ignore the path. Header names and body paths are trimmed but the expected text
  // is not, so " json " leaves two spaces after "contains". The exists pair leaves the expected
  // text out.
  const Case kCases[] = {
      {{ValueSource::status, "ignored", eq, "200", true}, "status == 200"},
      {{ValueSource::time, "", lt, "500", true}, "time (ms) < 500"},
      {{ValueSource::header, " Content-Type ", contains, " json ", true}, "header Content-Type contains  json "},
      {{ValueSource::body, "  ", exists, "x", true}, "body exists"},
      {{ValueSource::body, " $.a ", notExists, "", true}, "$.a does not exist"},
      {{ValueSource::body, "$.a", ne, "", true}, "$.a != "},
      {{ValueSource::body, "$.a", lte, "1", true}, "$.a <= 1"},
      {{ValueSource::body, "$.a", gt, "1", true}, "$.a > 1"},
      {{ValueSource::body, "$.a", gte, "1", true}, "$.a >= 1"},
      {{ValueSource::body, "$.a", notContains, "x", true}, "$.a does not contain x"},
      {{ValueSource::body, "$.a", matches, "a*", true}, "$.a matches a*"},
  };
  for (const auto& c : kCases) EXPECT_EQ(describe_assertion(c.a), c.want);
}

// The reference is Python's fnmatch.fnmatchcase (tests/check/wildcard_cases.py wrote the table);
// patterns hold no "[", which fnmatch reads as a character class.
TEST(Matches, AgreesWithFnmatch) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/golden/check/wildcard_cases.tsv");
  // Without this stop a missing table would run no comparisons at all.
  ASSERT_TRUE(in) << "wildcard_cases.tsv not found";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("#")) continue;
    // A line is pattern, tab, text, tab, verdict. For "a*", "abc", "1" the tabs sit at 2 and 6, so
    // the text is the 6 - 2 - 1 = 3 characters from index 3, and the verdict starts at 7. A
    // pattern beginning with "#" would be skipped as a comment.
    const auto t1 = line.find('\t');
    const auto t2 = line.find('\t', t1 + 1);
    const std::string pattern = line.substr(0, t1), text = line.substr(t1 + 1, t2 - t1 - 1);
    const bool want = line.substr(t2 + 1) == "1";
    EXPECT_EQ(evaluate(text, AssertionOp::matches, pattern).passed, want) << "pattern '" << pattern << "' text '" << text << "'";
    ++cases;
  }
  // Guards against a truncated table, which would otherwise pass with few cases.
  EXPECT_GT(cases, 4000);
}

// An independent matcher for the cross-check below: whole-text dynamic programming over
// characters, "?" one character, "*" any run. Quadratic, for short texts only.
bool reference_match(const std::u32string& p, const std::u32string& t) {
  // row[j] says whether the pattern read so far matches the first j characters of the text. For
  // "a*" on "ab" it goes from 1,0,0 to 0,1,0 and then 0,1,1; the last cell is the answer.
  std::vector<char> row(t.size() + 1, 0), next(t.size() + 1, 0);
  row[0] = 1;
  for (char32_t pc : p) {
    std::fill(next.begin(), next.end(), 0);
    if (pc == U'*') {
      bool any = false;
      // A star may take nothing or more, so once some shorter prefix matched, each longer one does
      // too.
      for (std::size_t j = 0; j <= t.size(); ++j) next[j] = any = any || row[j];
    } else {
      // Starts at 1 because a letter or "?" must consume a character; next[0] stays 0 from the
      // fill.
      for (std::size_t j = 1; j <= t.size(); ++j) next[j] = row[j - 1] && (pc == U'?' || pc == t[j - 1]);
    }
    row.swap(next);
  }
  return row[t.size()];
}

// The reference counts characters while the operator gets UTF-8, so a "?" has to cover both bytes
// of the accented letter.
std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) out += static_cast<char>(c);
    else out += "\xC3\xA9";  // the only other character used: é
  }
  return out;
}

// Pieces longer than one machine word between the stars, with and without "?", where a
// matcher that keeps one word per piece or places pieces wrongly goes astray.
TEST(Matches, LongPiecesAgreeWithAReferenceMatcher) {
  // The fixed seed gives the same rounds on each run, so a failure can be repeated.
  std::mt19937 rng(35);
  const char32_t alphabet[] = {U'a', U'b', U'\u00e9'};
  int matched = 0;
  for (int round = 0; round < 3000; ++round) {
    std::u32string text, pattern;
    const std::size_t n = 50 + rng() % 300;
    // Odd rounds use only a and b, even rounds add the two-byte letter.
    for (std::size_t i = 0; i < n; ++i) text += alphabet[rng() % (round % 2 ? 2 : 3)];
    // The pattern is cut from the text (so it often matches), then disturbed.
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t len = std::min<std::size_t>(text.size() - at, 1 + rng() % 150);
      for (std::size_t k = 0; k < len; ++k) pattern += rng() % 9 == 0 ? U'?' : text[at + k];
      at += len;
      const std::size_t skip = rng() % 20;
      // The star has to absorb the 0 to 19 characters skipped next. After a piece that reaches the
      // end of the text it is added only half the time, so both pinned and open endings occur.
      if (at < text.size() || rng() % 2) pattern += U'*';
      at += skip;
    }
    // The overwritten place may be a star, and the new letter may still fit, so the reference
    // decides the answer. The text has at least 50 characters, so the pattern is not empty here.
    if (rng() % 3 == 0) pattern[rng() % pattern.size()] = alphabet[rng() % 3];
    SCOPED_TRACE(utf8(pattern) + " / " + utf8(text));
    const bool want = reference_match(pattern, text);
    matched += want;
    ASSERT_EQ(evaluate(utf8(text), AssertionOp::matches, utf8(pattern)).passed, want);
  }
  EXPECT_GT(matched, 300);  // the table reaches both answers
}

// A 1 MB body with a 2 KB pattern held the window 11 s (10 KB: 61 s); every star
// moved back one character and compared the whole piece again. Both answers of each shape.
TEST(Matches, LargeTextsAndPatterns) {
  // With a text of one repeated letter, a pattern piece fits almost everywhere and only its last
  // letter or the end of the text decides.
  const std::string mb(1 << 20, 'a');
  const std::string run2k(2048, 'a'), run10k(10240, 'a');
  std::string qs;  // "a?" repeated: a piece with "?" spread over many machine words
  for (int i = 0; i < 1024; ++i) qs += "a?";
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    bool passed;
  } cases[] = {
      {"star, long run, a letter the text lacks", "*" + run2k + "b", mb, false},
      {"star, long run that ends the text", "*" + run2k, mb, true},
      {"10 KB run after a star, text ends otherwise", "*" + run10k + "b*", mb, false},
      {"10 KB run after a star, found", "*" + run10k + "*", mb, true},
      {"pieces with ? over many words, no b", "*" + qs + "b", mb, false},
      {"pieces with ? over many words, at the end", "*" + qs, mb, true},
      {"many stars, each a short piece", [] { std::string p; for (int i = 0; i < 4000; ++i) p += "*a"; return p + "*b"; }(), mb, false},
      {"many stars, all found", [] { std::string p; for (int i = 0; i < 4000; ++i) p += "*a"; return p + "*"; }(), mb, true},
      {"first piece pinned to the start", "b*", mb, false},
      {"last piece pinned to the end", "*" + run2k + "ab", mb + "b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate(c.text, AssertionOp::matches, c.pattern).passed, c.passed);
  }
}

}  // namespace
}  // namespace molvek::check
