/*
 * Checks how append_query_pairs joins key/value pairs onto a URL, comparing the whole resulting
 * string for each table row, so both the place of the pairs and their percent-encoding are pinned.
 */
#include <gtest/gtest.h>

#include "core/resolve/query.hpp"

namespace molvek::resolve {
namespace {

TEST(AppendQuery, PlacementAndEncoding) {
  struct Case {
    const char* name;
    std::string url;
    Pairs pairs;
    std::string want;
  };
  const Case kCases[] = {
      {"none", "http://h/p", {}, "http://h/p"},
      {"first", "http://h/p", {{"a", "1"}}, "http://h/p?a=1"},
      {"existing query", "http://h/p?y=0", {{"a", "1"}}, "http://h/p?y=0&a=1"},
      {"empty value is bare key", "http://h/p", {{"q", ""}}, "http://h/p?q"},
      {"several", "http://h", {{"a", "1"}, {"b", "2"}}, "http://h?a=1&b=2"},
      {"before fragment", "http://h/p#top", {{"a", "1"}}, "http://h/p?a=1#top"},
      {"query then fragment", "http://h/p?x=1#top", {{"a", "1"}}, "http://h/p?x=1&a=1#top"},
      {"question mark only in fragment", "http://h/p#frag?x", {{"a", "1"}}, "http://h/p?a=1#frag?x"},
      {"ampersand in value", "http://h", {{"q", "a&b"}}, "http://h?q=a%26b"},
      {"hash in value", "http://h", {{"q", "#1"}}, "http://h?q=%231"},
      {"equals in key and value", "http://h", {{"k=v", "x=y"}}, "http://h?k%3Dv=x%3Dy"},
      {"space", "http://h", {{"q", "a b"}}, "http://h?q=a%20b"},
      {"existing escape kept", "http://h", {{"q", "a%20b%2F"}}, "http://h?q=a%20b%2F"},
      {"lone percent encoded", "http://h", {{"q", "100%"}}, "http://h?q=100%25"},
      {"percent with one hex digit", "http://h", {{"q", "%a"}}, "http://h?q=%25a"},
      {"utf-8 left to the sender", "http://h", {{"q", "é"}}, "http://h?q=é"},
      {"plus is a plus, not a form's space", "http://h", {{"q+", "a+b"}}, "http://h?q%2B=a%2Bb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(append_query_pairs(c.url, c.pairs), c.want);
  }
}

}  // namespace
}  // namespace molvek::resolve
