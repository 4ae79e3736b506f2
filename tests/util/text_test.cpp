/*
 * Pins the byte-level behaviour of the text helpers: checking, repairing and cutting UTF-8,
 * trimming, ASCII case, escaping, and assigning a string from a view. Most tests walk a table of
 * inputs and exact outputs. Non-ASCII input is spelled in hex escapes, and ill-formed input has
 * rows of its own because it must give a defined result too.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

using namespace molvek;

namespace {

// Has to stay above kUtf8Cases, which concatenates it: these namespace-scope objects are
// initialised in the order they are written.
const std::string R = std::string(util::kReplacementChar);

// In a valid row lossy equals bytes; in an invalid one it shows how many replacement characters
// come out and where.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;  // what lossy_utf8 makes of the bytes
};

// ED A0 80 gives three replacements, since A0 may not follow ED and neither byte left can start a
// sequence. E2 82 gives one, since both bytes begin a proper sequence that is merely cut. The
// literal "\xC0\xAF" "b" is split because the hex escape would otherwise take the b as another
// digit.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true, ""},
    {"ascii", "plain text, long enough to take the eight-byte path", true,
     "plain text, long enough to take the eight-byte path"},
    {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"overlong slash in two bytes", "a\xC0\xAF" "b", false, "a" + R + R + "b"},
    {"overlong in three bytes", "\xE0\x80\xAF", false, R + R + R},
    {"overlong in four bytes", "\xF0\x8F\xBF\xBF", false, R + R + R + R},
    {"high surrogate", "\xED\xA0\x80", false, R + R + R},
    {"low surrogate", "x\xED\xBF\xBFy", false, "x" + R + R + R + "y"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
    {"lead bytes that never start a sequence", "\xF5\xFE\xFF", false, R + R + R},
    {"lone continuation byte", "a\x80", false, "a" + R},
    // A cut sequence is one maximal ill-formed part: one replacement, as browsers decode.
    {"truncated three-byte at the end", "ok\xE2\x82", false, "ok" + R},
    {"truncated four-byte at the end", "\xF0\x9F\x98", false, R},
    {"truncated sequence before ascii", "\xE2\x82z", false, R + "z"},
    {"truncated sequence before another", "\xF0\x9F\xC3\xA9", false, R + "\xC3\xA9"},
    {"invalid after sixteen ascii bytes", "0123456789abcdef\xFF", false, "0123456789abcdef" + R},
};

}  // namespace

TEST(Utf8, ValidatesAndReplacesIllFormedParts) {
  for (const auto& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::is_utf8(c.bytes), c.valid);
    EXPECT_EQ(util::lossy_utf8(c.bytes), c.lossy);
    EXPECT_TRUE(util::is_utf8(util::lossy_utf8(c.bytes)));
  }
}

TEST(Utf8, DecodesOneCodePoint) {
  // length is the number of bytes read, and 0 means that no well-formed sequence starts there. C3
  // A9 gives 3 * 64 + 41 = 233, which is U+00E9.
  struct Case {
    std::string bytes;
    std::size_t length;
    char32_t code;
  } cases[] = {{"A", 1, U'A'}, {"\xC3\xA9", 2, U'\u00E9'}, {"\xE2\x80\xAF", 3, U'\u202F'},
               {"\xF0\x9F\x98\x80", 4, U'\U0001F600'}, {"\xC3", 0, 0}, {"\xED\xA0\x80", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    char32_t got = 0;
    EXPECT_EQ(util::decode_utf8_at(c.bytes, 0, got), c.length);
    if (c.length) {
      EXPECT_EQ(got, c.code);
    }
  }
}

TEST(Utf8, PrefixNeverCutsASequence) {
  // The euro sign takes bytes 2 to 4, so limits 3 and 4 fall inside it and give 2, while limit 5
  // takes it whole. A limit past the end gives the full length, 7.
  const std::string s = "ab\xE2\x82\xAC" "cd";  // a, b, euro sign, c, d
  struct Case {
    std::size_t limit, length;
  } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 6}, {100, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(util::utf8_prefix_length(s, c.limit), c.length);
  }
  // Stray continuation bytes are not a sequence to keep whole: the cut stays at the limit.
  EXPECT_EQ(util::utf8_prefix_length("\x80\x80\x80\x80\x80\x80", 5), 5u);
}

TEST(Trim, UnicodeAndAsciiWhiteSpace) {
  // The last two columns are the results of trim_unicode and trim_ascii; they differ where the
  // outer space is not ASCII, such as C2 A0. Only a whole space character counts: a lone A0 stays,
  // and in "v \xE3\x80" the cut tail also keeps the plain space before it.
  struct Case {
    const char* name;
    std::string text, unicode, ascii;
  } cases[] = {
      {"nothing to trim", "a b", "a b", "a b"},
      {"all ascii space kinds", " \t\r\n\v\fa b\f\v\n\r\t ", "a b", "a b"},
      {"empty", "", "", ""},
      {"only space", " \t ", "", ""},
      {"em space and line separator", "\xE2\x80\x83x\xE2\x80\xA8", "x", "\xE2\x80\x83x\xE2\x80\xA8"},
      {"e acute is no space", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"no-break space and ideographic space", "\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x\xE3\x80\x80"},
      {"next line, en quad, narrow no-break", "\xC2\x85\xE2\x80\x80y\xE2\x80\xAF", "y", "\xC2\x85\xE2\x80\x80y\xE2\x80\xAF"},
      {"line and paragraph separators", "\xE2\x80\xA8z\xE2\x80\xA9", "z", "\xE2\x80\xA8z\xE2\x80\xA9"},
      {"zero width space is not white space", "\xE2\x80\x8Bw", "\xE2\x80\x8Bw", "\xE2\x80\x8Bw"},
      {"inner space kept", " a \xC2\xA0 b ", "a \xC2\xA0 b", "a \xC2\xA0 b"},
      {"ill-formed bytes are not space", "\xA0v\xC2", "\xA0v\xC2", "\xA0v\xC2"},
      {"a cut space at the end stays", "v \xE3\x80", "v \xE3\x80", "v \xE3\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::trim_unicode(c.text), c.unicode);
    EXPECT_EQ(util::trim_ascii(c.text), c.ascii);
  }
}

TEST(AsciiCase, LowersAndComparesOnlyAsciiLetters) {
  // The characters @ [ ` { sit right before and after A-Z and a-z, so a range off by one would
  // change them.
  EXPECT_EQ(util::lower_ascii("Content-TYPE: \xC3\x89t\xC3\xA9 @[`{"), "content-type: \xC3\x89t\xC3\xA9 @[`{");
  EXPECT_TRUE(util::iequals_ascii("X-Api-Key", "x-api-KEY"));
  EXPECT_FALSE(util::iequals_ascii("\xC3\x89", "\xC3\xA9"));  // no Unicode case folding
  EXPECT_FALSE(util::iequals_ascii("a", "ab"));
  EXPECT_FALSE(util::iequals_ascii("@", "`"));  // 0x40 and 0x60 differ by the case bit but are not letters
}

TEST(Escapes, HtmlAndRustQuoted) {
  // The html form escapes & < > and both quotes and leaves controls alone. The rust form adds
  // outer quotes and escapes backslash, double quote and controls, but not the apostrophe. Text
  // that is already escaped is escaped again: "&amp;" becomes "&amp;amp;".
  struct Case {
    const char* name;
    std::string text, html, rust;
  } cases[] = {
      {"plain", "plain text", "plain text", "\"plain text\""},
      {"empty", "", "", "\"\""},
      {"markup in a title", "Orders <API> & \"Co\" 's", "Orders &lt;API&gt; &amp; &quot;Co&quot; &#39;s",
       "\"Orders <API> & \\\"Co\\\" 's\""},
      {"an entity stays text", "&amp;", "&amp;amp;", "\"&amp;\""},
      {"each special at either end", "'a<", "&#39;a&lt;", "\"'a<\""},
      {"backslash and the named escapes", "a\\b\n\r\t", "a\\b\n\r\t", "\"a\\\\b\\n\\r\\t\""},
      {"nul, other controls and DEL", std::string("\0\x01\x1f\x7f", 4), std::string("\0\x01\x1f\x7f", 4),
       "\"\\0\\u{1}\\u{1f}\\u{7f}\""},
      {"bytes above ASCII kept", "\xC3\xA9\xFF", "\xC3\xA9\xFF", "\"\xC3\xA9\xFF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::escape_html(c.text), c.html);
    EXPECT_EQ(util::rust_quoted(c.text), c.rust);
  }
  // The load report's fixed bytes keep the apostrophe; nothing else changes.
  EXPECT_EQ(util::escape_html("'&'\"", util::Apostrophe::kept), "'&amp;'&quot;");
  std::string out = "<p>";
  // Appends to what is there, so the markup already in out is not escaped.
  util::append_html_escaped(out, "x>y'");
  EXPECT_EQ(out, "<p>x&gt;y&#39;");
}

// The replaced text in every shape the readers hand it over: longer than the room, fitting,
// and a piece of the string itself (which copying in after clearing would spoil).
TEST(AssignText, ReplacesWithAnyTextEvenAPieceOfItself) {
  struct Case {
    const char* name;
    std::string before;
    std::size_t from, count;  // the piece of `before` itself, when `text` is null
    const char* text;
    std::string after;
  };
  const Case cases[] = {
      {"longer than the room", "ab", 0, 0, "a text well past the short string's room", "a text well past the short string's room"},
      {"fits", "a text well past the short string's room", 0, 0, "short", "short"},
      {"empty", "abc", 0, 0, "", ""},
      {"its own tail", "leading words, then the tail", 0, 0, nullptr, "the tail"},
      {"its own head", "the head, then more words after it", 0, 8, nullptr, "the head"},
      {"itself whole", "all of it", 0, 9, nullptr, "all of it"},
  };
  for (const Case& c : cases) {
    // The views below must point into out itself, not into c.before, or source and target would
    // not overlap.
    std::string out = c.before;
    std::string_view text;
    // A null text picks a piece of out: count bytes from `from`, or, when count is 0, all from the
    // last "the ". In "leading words, then the tail" the word "then" does not match, as no space
    // follows its e.
    if (c.text) text = c.text;
    else if (c.count) text = std::string_view(out).substr(c.from, c.count);
    else text = std::string_view(out).substr(out.rfind("the "));
    util::assign_text(out, text);
    EXPECT_EQ(out, c.after) << c.name;
  }
}
