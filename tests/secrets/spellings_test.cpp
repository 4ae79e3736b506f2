#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/secrets/secrets.hpp"
#include "tests/secrets/echo_spellings.hpp"

namespace molvek::secrets {
namespace {

bool has(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The whole forms encoders write, each one a row: what `spellings` must hold.
TEST(SecretSpellings, FormsEncodersWrite) {
  struct Case {
    const char* name;
    const char* secret;
    const char* spelling;
  };
  const Case cases[] = {
      {"raw", "Zq8+Kp2/Vw9=Lr4Tx6N", "Zq8+Kp2/Vw9=Lr4Tx6N"},
      {"percent upper", "Zq8+Kp2/Vw9=Lr4Tx6N", "Zq8%2BKp2%2FVw9%3DLr4Tx6N"},
      {"percent lower", "Zq8+Kp2/Vw9=Lr4Tx6N", "Zq8%2bKp2%2fVw9%3dLr4Tx6N"},
      {"space as %20", "open sesame 42", "open%20sesame%2042"},
      {"space as +", "open sesame 42", "open+sesame+42"},
      {"UTF-8 upper", "pässwörd-9", "p%C3%A4ssw%C3%B6rd-9"},
      {"UTF-8 lower", "pässwörd-9", "p%c3%a4ssw%c3%b6rd-9"},
      {"form", "a b&c=d*e", "a+b%26c%3Dd*e"},
      {"json quote and backslash", "ab\"c\\d99", "ab\\\"c\\\\d99"},
      {"json slash", "Kp2/Vw9/Lr4", "Kp2\\/Vw9\\/Lr4"},
      {"json ascii lower", "pässwörd-9", "p\\u00e4ssw\\u00f6rd-9"},
      {"json ascii upper", "pässwörd-9", "p\\u00E4ssw\\u00F6rd-9"},
      {"json surrogate pair", "key\xF0\x9F\x94\x91z9", "key\\ud83d\\udd11z9"},
      {"json every symbol", "k+y=9", "k\\u002by\\u003d9"},
      {"html named", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
      {"html decimal", "k+y=9", "k&#43;y&#61;9"},
      {"html hex", "k+y=9", "k&#x2B;y&#x3D;9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = spellings(c.secret);
    EXPECT_TRUE(has(list, c.spelling)) << c.spelling;
    EXPECT_EQ(list.front(), c.secret);
  }
}

TEST(SecretSpellings, BasicCredential) {
  const auto list = basic_spellings("ann", "pw?>");
  EXPECT_TRUE(has(list, "YW5uOnB3Pz4="));  // standard, with fill
  EXPECT_TRUE(has(list, "YW5uOnB3Pz4"));  // without it
  const auto slashy = basic_spellings("u", "?\?>>");
  EXPECT_TRUE(has(slashy, "dTo/Pz4+"));
  EXPECT_TRUE(has(slashy, "dTo_Pz4-"));
}

// Every spelling of a secret is found whole inside other text, so one table of forms holds the
// matcher to the producer.
TEST(SecretSet, FindsEverySpellingItLists) {
  const char* secrets[] = {"Zq8+Kp2/Vw9=Lr4Tx6N", "open sesame 42", "pässwörd-9", "a<b>&\"c'", "key\xF0\x9F\x94\x91z9",
                           "x/y\\z\"w"};
  for (const char* secret : secrets) {
    SecretSet set;
    set.add(secret);
    for (const auto& spelling : spellings(secret)) {
      SCOPED_TRACE(spelling);
      const std::string text = "404: no page for k=" + spelling + " here";
      EXPECT_EQ(set.mask(text, "<hidden>"), "404: no page for k=<hidden> here");
    }
  }
}

// Echoes as servers write them, also half encoded, and texts that only look alike.
TEST(SecretSet, EchoesInText) {
  struct Case {
    const char* name;
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"partly escaped path echo", "Not found: /k=Zq8%2BKp2/Vw9%3DLr4Tx6N", "Not found: /k=#"},
      {"mixed hex case", "Zq8%2bKp2%2FVw9%3dLr4Tx6N", "#"},
      {"JSON slash only", "{\"echo\":\"Zq8+Kp2\\/Vw9=Lr4Tx6N\"}", "{\"echo\":\"#\"}"},
      {"JSON \\u for +", "\"Zq8\\u002BKp2/Vw9\\u003dLr4Tx6N\"", "\"#\""},
      {"HTML entity mix", "<p>Zq8&plus;Kp2&#x2f;Vw9&#61;Lr4Tx6N</p>", "<p>#</p>"},
      {"form with +", "pw=open+sesame+42&x=1", "pw=#&x=1"},
      {"form with %20", "pw=open%20sesame+42", "pw=#"},
      {"UTF-8 in upper hex", "?q=p%C3%A4ssw%C3%B6rd-9", "?q=#"},
      {"UTF-8 as JSON", "p\\u00e4ssw\\u00f6rd-9", "#"},
      {"UTF-8 as HTML", "p&#228;ssw&#xF6;rd-9", "#"},
      {"basic credential", "Authorization: Basic YW5uOnB3Pz4=", "Authorization: Basic #"},
      {"twice", "Zq8+Kp2/Vw9=Lr4Tx6N,Zq8%2BKp2%2FVw9%3DLr4Tx6N", "#,#"},
      {"cut short", "Zq8%2BKp2/Vw9%3DLr4Tx", "Zq8%2BKp2/Vw9%3DLr4Tx"},
      {"another byte", "Zq8%2CKp2/Vw9=Lr4Tx6N", "Zq8%2CKp2/Vw9=Lr4Tx6N"},
      {"short value only whole", "order 4829 costs 482", "order 4829 costs #"},
      {"short value encoded", "v=%34%38%32.", "v=#."},
  };
  SecretSet set;
  set.add("Zq8+Kp2/Vw9=Lr4Tx6N");
  set.add(" open sesame 42 ");
  set.add("pässwörd-9");
  set.add("482");
  set.add_basic("ann", "pw?>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set.mask(c.text, "#"), c.masked);
    EXPECT_EQ(set.holds_any(c.text), std::string(c.text) != c.masked);
  }
}

// Echoes through layers and forms: each row is masked whole, and nothing else is.
TEST(SecretSet, EchoSpellingsTable) {
  for (const auto& row : testing::echo_spellings()) {
    SCOPED_TRACE(row.name);
    SecretSet set;
    if (row.client) set.add_client_secret_basic(testing::kEchoClientId, row.secret);
    else set.add(row.secret);
    EXPECT_EQ(set.mask(row.echo, "#"), row.masked);
    EXPECT_TRUE(set.contains(row.echo));
  }
}

// Which secret stands where, for a gate that asks where each one may go.
TEST(SecretSet, HitsNameTheirSecret) {
  SecretSet set;
  set.add("Zq8+Kp2/Vw9=Lr4Tx6N");
  set.add_basic("ann", "Pw-9?>Kq~z");
  const std::string text = "a=Zq8%2BKp2%2FVw9%3DLr4Tx6N b=YW5uOlB3LTk/Pktxfno=";
  const auto hits = set.hits(text);
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits.front().secret, "Zq8+Kp2/Vw9=Lr4Tx6N");
  EXPECT_EQ(text.substr(hits.front().span.begin, hits.front().span.end - hits.front().span.begin), "Zq8%2BKp2%2FVw9%3DLr4Tx6N");
  EXPECT_EQ(hits.back().secret, "Pw-9?>Kq~z");
  EXPECT_FALSE(set.contains("a=Zq8%2BKp2%2FVw9%3DLr4Tx6 b=YW5uOlB3LTk"));
}

// Texts with a layer too many, or only alike, stay as they are.
TEST(SecretSet, LayersAreBounded) {
  SecretSet set;
  set.add("Zq8+Kp2/Vw9=Lr4Tx6N");
  // Four layers of percent are read; a fifth is not.
  EXPECT_EQ(set.mask("Zq8%2525252BKp2/Vw9=Lr4Tx6N", "#"), "#");
  EXPECT_EQ(set.mask("Zq8%252525252BKp2/Vw9=Lr4Tx6N", "#"), "Zq8%252525252BKp2/Vw9=Lr4Tx6N");
  EXPECT_FALSE(set.contains("Zq8+Kp2/Vw9=Lr4Tx6"));
  EXPECT_FALSE(set.contains("Zq8+Kp2/Vw9:Lr4Tx6N"));
}

TEST(SecretSet, LongestSecretWinsAndBlanksAreLeftOut) {
  SecretSet set;
  set.add("abcd");
  set.add("abcdefgh");
  set.add("   ");
  set.add("");
  EXPECT_EQ(set.values().size(), 2u);
  EXPECT_EQ(set.mask("abcdefgh abcd", "#"), "# #");
  EXPECT_TRUE(SecretSet().find("anything").empty());
  EXPECT_FALSE(SecretSet().holds_any("anything"));
}

// Escape openers everywhere and no ";" to end an entity: each byte is looked at a bounded number
// of times per secret.
TEST(SecretSet, HostileTextIsReadInBoundedSteps) {
  SecretSet set;
  set.add("Zq8+Kp2/Vw9=Lr4Tx6N");
  set.add("&&&&");
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "&%\\u&#";
  text += "Zq8%2BKp2%2FVw9%3DLr4Tx6N";
  const auto hits = set.find(text);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.back().end, text.size());
}

}  // namespace
}  // namespace molvek::secrets
