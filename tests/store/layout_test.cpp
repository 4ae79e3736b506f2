/*
 * Checks the text and path helpers of the store and the exact wording of its errors. Slugs and
 * order merging run from tables of cases, traced by description so that a failure names its row.
 * Home expansion depends on two environment variables, so its test runs in a fixture that puts
 * both back afterwards.
 */
#include "core/store/layout.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/store/error.hpp"

namespace molvek::store {
namespace {

struct SlugCase {
  const char* what;
  std::string name, method, url, slug;
};

TEST(Slug, NamesMethodsAndUrls) {
  const std::string seventy(70, 'a');
  const std::string fifty_nine(59, 'b');
  // With a blank name the slug comes from the method and the part of the url after the host: POST
  // and users/42?page=2 give post-users-42-page-2. A name made only of symbols does not take that
  // route and gives request. Trimming comes before the cut: 59 letters, a hyphen and c make 61
  // characters, and the cut to 60 leaves the hyphen at the end.
  const SlugCase cases[] = {
      {"punctuation runs", "Get User #42", "GET", "", "get-user-42"},
      {"accents kept, ends trimmed", "  \u00dcber API  ", "GET", "", "\u00fcber-api"},
      {"only separators", "---", "GET", "", "request"},
      {"blank name uses method and url tail", "", "POST", "https://api.example.com/users/42?page=2", "post-users-42-page-2"},
      {"no scheme: whole url", "", "GET", "{{baseUrl}}/users", "get-baseurl-users"},
      {"scheme and host only", "", "GET", "https://api.example.com", "get-https-api-example-com"},
      {"second scheme ends the host part", "", "GET", "http://a/b://c/d", "get-b"},
      {"folder with blank name", "  ", "", "folder", "folder"},
      {"folder of symbols", "!!!", "", "folder", "request"},
      {"cut at 60", seventy, "GET", "", std::string(60, 'a')},
      {"cut keeps a trailing hyphen", fifty_nine + " c", "GET", "", fifty_nine + "-"},
      {"other scripts stay", "\u0417\u0430\u043f\u0440\u043e\u0441 \u4e00", "", "", "\u0437\u0430\u043f\u0440\u043e\u0441-\u4e00"},
      {"emoji is a separator", "a\U0001F600b", "", "", "a-b"},
      {"numbers of other categories", "x\u00bd\u2167", "", "", "x\u00bd\u2177"},
      {"dotted capital I lower-cases to two characters", "\u0130", "", "", "i"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(slug(c.name, c.method, c.url), c.slug);
  }
}

// Stored b, gone, a against found a, c, b gives b, a, then c. Stored names keep their order while
// they are still found, and the rest follow sorted by byte, so B (0x42) comes before a (0x61).
TEST(MergeOrder, StoredFirstThenFoundInByteOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> stored, found, out;
  } cases[] = {
      {"listed first, gone dropped", {"b.toml", "gone.toml", "a.toml"}, {"a.toml", "c.toml", "b.toml"}, {"b.toml", "a.toml", "c.toml"}},
      {"repeat kept", {"a.toml", "a.toml"}, {"a.toml"}, {"a.toml", "a.toml"}},
      {"byte order", {}, {"a.toml", "B.toml"}, {"B.toml", "a.toml"}},
      {"nothing found", {"a.toml"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(merge_order(c.stored, c.found), c.out);
  }
}

TEST(Paths, RelativeIdsAndTomlEnding) {
  EXPECT_EQ(relative_id("auth/users/login"), "auth/users/login");
  EXPECT_EQ(relative_id(""), "");
  // The ending is taken off repeatedly, and only in this exact case.
  EXPECT_EQ(strip_toml("a.toml.toml"), "a");
  EXPECT_EQ(strip_toml(".toml"), "");
  EXPECT_EQ(strip_toml("a.TOML"), "a.TOML");
}

class ExpandHome : public ::testing::Test {
 protected:
  void SetUp() override {
    save("HOME", home_);
    save("USERPROFILE", profile_);
  }
  void TearDown() override {
    restore("HOME", home_);
    restore("USERPROFILE", profile_);
  }
  // An unset variable leaves the slot empty, which restore turns back into unset rather than into
  // an empty value. The text is copied because a later setenv may invalidate the pointer from
  // getenv.
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) ::setenv(name, slot->c_str(), 1); else ::unsetenv(name);
  }
  std::optional<std::string> home_, profile_;
};

TEST_F(ExpandHome, LeadingTildeSlashOnly) {
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(expand_home("~/work/api"), "/home/u/work/api");
  EXPECT_EQ(expand_home("~"), "~");
  EXPECT_EQ(expand_home("~bob/x"), "~bob/x");
  EXPECT_EQ(expand_home("/abs/~/x"), "/abs/~/x");
  EXPECT_EQ(expand_home(""), "");
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "/profile", 1);
  // USERPROFILE stands in when HOME is unset; with neither set the path comes back unchanged.
  EXPECT_EQ(expand_home("~/a"), "/profile/a");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(expand_home("~/work/api"), "~/work/api");
}

TEST(StoreErrors, DisplayTexts) {
  EXPECT_EQ(not_collection("/home/u/api").message,
            "/home/u/api is not a Molvek collection folder (no collection.toml)");
  EXPECT_EQ(io_error("/x/.env", 13).message, "/x/.env: Permission denied (os error 13)");
  EXPECT_EQ(toml_error("<serialize>", "an error occurred when writing a value").message,
            "<serialize>: an error occurred when writing a value");
  // The byte 0xff never occurs in UTF-8, so it becomes U+FFFD, the bytes ef bf bd. The literals
  // are split because b is a hex digit and would join the escape before it.
  EXPECT_EQ(path_text(std::string("a\xff") + "b"), "a\xef\xbf\xbd" "b");
}

}  // namespace
}  // namespace molvek::store
