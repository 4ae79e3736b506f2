/*
 * Checks how ".env" text is read and written, and how "{{secret:NAME}}" references in request
 * fields are read and filled. parse_env turns text into an ordered list of entries (key, value,
 * enabled flag); write_env_lines and env_text go the other way, and several tests feed their
 * output back to parse_env to show that nothing is lost. Given the file's existing text, env_text
 * edits it line by line instead of building a fresh one. The tests work on strings in memory and
 * share no state.
 */
#include "core/store/env.hpp"

#include <gtest/gtest.h>

namespace molvek::store {
namespace {

using model::KeyValue;

// The whole list is compared, so order and repeats count. "export" is a prefix only when a space
// follows, hence "exporter=1" keeps its full key. Escapes are decoded in double quotes only, and a
// backslash pair is not one of them: \\n there reads as a backslash and a line feed. "# off=1"
// gives a disabled entry, while "#A=1", without the space, and a sentence that happens to hold an
// equals sign give none.
TEST(EnvRead, LinesToEntries) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<KeyValue> entries;
  } cases[] = {
      {"export with extra spaces", "export  BASE = one\n", {{"BASE", "one", true}}},
      {"exporter is a key", "exporter=1\n", {{"exporter", "1", true}}},
      {"no equals sign skipped", "junk line\n\n   \n", {}},
      {"empty key kept", "=value\n", {{"", "value", true}}},
      {"double quotes with escapes", "A=\"x\\ny \\\"q\\\" \\\\n\"\n", {{"A", "x\ny \"q\" \\\n", true}}},
      {"single quotes keep backslash-n", "A='x\\ny'\n", {{"A", "x\\ny", true}}},
      {"hash inside unquoted value", "A=a # b\n", {{"A", "a # b", true}}},
      {"unmatched quote stays", "A=\"abc\n", {{"A", "\"abc", true}}},
      {"crlf line ends", "A=1\r\nB=2\r\n", {{"A", "1", true}, {"B", "2", true}}},
      {"repeated keys kept", "A=1\nA=2", {{"A", "1", true}, {"A", "2", true}}},
      {"plain comment skipped", "# just words\n# see http://x?a=b c\n#A=1\n", {}},
      {"commented entry is a disabled variable", "# off=1\n", {{"off", "1", false}}},
      {"managed comment line skipped",
       "# Managed by Molvek: secrets taken out of the request files (never commit this file).\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_env(c.text), c.entries);
  }
}

// Each value is written twice, as an enabled line and as a commented one, because both forms must
// return it byte for byte. Edge spaces, quotes, backslashes and line breaks are where quoting on
// the way out and decoding on the way in have to undo each other.
TEST(EnvWrite, ValuesReadBackExactly) {
  const std::vector<std::string> values = {
      "plain", "", "has space", " lead", "trail ", "\tlead-tab", "x\n y", "a#b", "say \"hi\"", "it's", "C:\\dir\\n",
      "q\\\"x", "{{secret:api}}", "\"quoted\"", "'single'", "back\\", "tab\tinside", "cr\rinside",
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    auto text = write_env_lines({{"K", v, true}, {"D", v, false}});
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(parse_env(*text), (std::vector<KeyValue>{{"K", v, true}, {"D", v, false}})) << *text;
  }
}

// An entry with an empty key is dropped without an error, although parse_env accepts such a line.
// The line feed in C is written as backslash and n, which keeps the entry on one line.
TEST(EnvWrite, LinesAsWritten) {
  auto text = write_env_lines({{"A", "1", true}, {"", "dropped", true}, {"B", "x y", true}, {"C", "l\nf", false}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "A=1\nB=\"x y\"\n# C=\"l\\nf\"\n");
}

// The write fails rather than store something that reads back differently. Key "a=b" with value
// "1" would make "a=b=1", where the key's end can no longer be told. The two bad values hold a
// literal backslash-n, which double quotes would decode to a line feed; single quotes cannot help,
// as one value has an apostrophe and the other a real line feed.
TEST(EnvWrite, RefusesWhatCannotReadBack) {
  const std::vector<KeyValue> bad = {
      {"a=b", "1", true}, {"a\nb", "1", true}, {" a", "1", true}, {"#a", "1", true}, {"export a", "1", true},
      {"K", "it's \\n", true}, {"K", "a\\nb\nc", true},
  };
  for (const auto& kv : bad) {
    SCOPED_TRACE(kv.key + "=" + kv.value);
    EXPECT_FALSE(write_env_lines({kv}));
  }
}

TEST(EnvText, PlainThenManagedSecrets) {
  auto only_plain = env_text({{"a", "1", true}}, {});
  ASSERT_TRUE(only_plain);
  EXPECT_EQ(*only_plain, "a=1\n");
  auto only_secrets = env_text({}, {{"b", "2"}, {"a", "1"}});
  ASSERT_TRUE(only_secrets);
  EXPECT_EQ(*only_secrets,
            "# Managed by Molvek: secrets taken out of the request files (never commit this file).\n"
            "secret:a=1\nsecret:b=2\n");
  // A variable whose key starts with "secret:" moves to the managed block. Where the map names the
  // same secret the map wins, so "old" gives way to "new"; api2 is not in the map and keeps "v".
  auto both = env_text({{"x", "1", true}, {"secret:api", "old", true}, {"secret:api2", "v", true}}, {{"api", "new"}});
  ASSERT_TRUE(both);
  EXPECT_EQ(*both,
            "x=1\n\n# Managed by Molvek: secrets taken out of the request files (never commit this file).\n"
            "secret:api=new\nsecret:api2=v\n");
}

// Saving over an existing ".env" keeps the lines the program does not own where they were.
TEST(EnvText, KeepsForeignLinesInPlace) {
  const std::string managed = "# Managed by Molvek: secrets taken out of the request files (never commit this file).\n";
  // An entry that still exists is rewritten on its own line, one that is gone loses that line, and
  // a new plain one goes after the last plain entry, ahead of the managed block. Lines that yield
  // no entry are copied as they stand.
  struct Case {
    const char* what;
    std::string existing;
    std::vector<KeyValue> variables;
    SecretMap secrets;
    std::string expected;
  } cases[] = {
      {"comments, blank lines and junk stay; a changed value keeps its line",
       "# my notes\n\nA=1\nnot an entry\n  # indented comment\nB=2\n", {{"A", "10", true}, {"B", "2", true}}, {},
       "# my notes\n\nA=10\nnot an entry\n  # indented comment\nB=2\n"},
      {"a removed variable loses only its line", "# head\nA=1\n# about B\nB=2\n", {{"B", "2", true}}, {},
       "# head\n# about B\nB=2\n"},
      {"a new variable joins the plain ones", "A=1\n\n" + managed + "secret:s=v\n", {{"A", "1", true}, {"C", "3", true}},
       {{"s", "v"}}, "A=1\nC=3\n\n" + managed + "secret:s=v\n"},
      {"a new secret joins the managed block", "# mine\nA=1\n", {{"A", "1", true}}, {{"s", "v"}},
       "# mine\nA=1\n\n" + managed + "secret:s=v\n"},
      {"export and quotes keep a line, rewritten", "export A='x y'\n# end\n", {{"A", "x y", true}}, {},
       "A=\"x y\"\n# end\n"},
      {"a disabled variable keeps its line", "# A=1\n# note\n", {{"A", "1", false}}, {}, "# A=1\n# note\n"},
      {"no final line feed", "# c\nA=1", {{"A", "2", true}}, {}, "# c\nA=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = env_text(c.variables, c.secrets, &c.existing);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.expected);
    // Merging may change the layout but not the content, so the merged text must parse to the same
    // entries in the same order as a text built without the old one.
    EXPECT_EQ(parse_env(*text), parse_env(*env_text(c.variables, c.secrets))) << "the same entries as a fresh file";
  }
}

// The reference must be the whole value apart from outer spaces, so "Bearer {{secret:api}}" is
// plain text. The name is kept untrimmed (" api"), and an empty name is still a reference, unlike
// no match at all.
TEST(SecretRefs, LenientReading) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  {{ secret:api }}  ", "api"},
      {"{{secret: api}}", " api"},
      {"{{secret:}}", ""},
      {"{{api}}", std::nullopt},
      {"Bearer {{secret:api}}", std::nullopt},
      {"{{Secret:api}}", std::nullopt},
  };
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_secret_ref(value), name);
  }
}

TEST(SecretRefs, FieldsCollectAndFill) {
  model::OAuth2 o;
  o.clientSecret = "{{secret:cs}}";
  o.password = "{{secret:pw}}";
  o.clientId = "{{secret:not-a-secret-field}}";
  model::Auth auth = o;
  std::set<std::string> names;
  // Only fields that hold secrets are searched: the references in clientId and X-Trace are passed
  // over, while Authorization counts even when disabled.
  collect_secret_refs(auth, {{"X-Trace", "{{secret:trace}}", true}, {"Authorization", "{{secret:h}}", false}}, names);
  EXPECT_EQ(names, (std::set<std::string>{"cs", "h", "pw"}));

  auto fields = secret_fields(auth);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "clientSecret");
  EXPECT_EQ(fields[1].first, "password");

  std::string field = "{{secret:cs}}";
  fill_secret(field, {{"cs", "value"}});
  EXPECT_EQ(field, "value");
  // A name missing from the map leaves the reference in place, so the field does not silently
  // become empty.
  field = "{{secret:missing}}";
  fill_secret(field, {{"cs", "value"}});
  EXPECT_EQ(field, "{{secret:missing}}");
}

}  // namespace
}  // namespace molvek::store
