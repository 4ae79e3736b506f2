/*
 * Compares the exact strings that the docs helpers return for small inputs, so a change in markup,
 * class names, escaping or white space breaks a test. The helpers are called directly and share no
 * state here; the one constant used by several cases is the mask text. Only the table test calls
 * its helper twice on one string, first to show that nothing is written and then to check a full
 * table.
 */
#include <gtest/gtest.h>

#include "core/docs/docs.hpp"

namespace molvek::docs {
namespace {

// The mask is the same for "x" and for "Bearer {{token}}", so it does not give away how long the
// hidden value is.
const std::string kBullets = "••••••••";

TEST(DocsText, MaskSecret) {
  struct Case {
    std::string value;
    bool hide;
    std::string shown;
  };
  // A value that is a single variable reference, with or without blanks around it, stays readable
  // because it only names a secret. Two references in a row or a prefix such as "Bearer " bring
  // the mask back. An empty value stays empty, so it does not look as if something were set.
  for (const auto& c : std::vector<Case>{{"{{token}}", true, "{{token}}"},
                                         {"  {{token}} ", true, "  {{token}} "},
                                         {"{{a}}{{b}}", true, kBullets},
                                         {"Bearer {{token}}", true, kBullets},
                                         {"x", true, kBullets},
                                         {"", true, ""},
                                         {"secret", false, "secret"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(mask_secret(c.value, c.hide), c.shown);
  }
}

TEST(DocsText, MarkVariables) {
  EXPECT_EQ(mark_variables("{{base}}/a<b"), "<span class=\"var\">{{base}}</span>/a&lt;b");
  EXPECT_EQ(mark_variables("a{{b"), "a{{b");
  // The text between the braces is escaped as well, so a variable name cannot bring its own tags
  // into the span.
  EXPECT_EQ(mark_variables("{{<x>}}"), "<span class=\"var\">{{&lt;x&gt;}}</span>");
}

TEST(DocsText, HighlightJson) {
  EXPECT_EQ(highlight_json("[1,true,null,\"a\"]"),
            "<span class=\"jp\">[</span>\n  <span class=\"jn\">1</span><span class=\"jp\">,</span>\n  <span class=\"jb\">true</span>"
            "<span class=\"jp\">,</span>\n  <span class=\"jl\">null</span><span class=\"jp\">,</span>\n  <span class=\"js\">&quot;a&quot;</span>\n"
            "<span class=\"jp\">]</span>");
  // A string before a colon gets the class jk, a string value js. The backslash of an escaped
  // quote is kept and the quote after it becomes an entity.
  EXPECT_EQ(highlight_json("{\"k\":\"v\\\"<\"}"),
            "<span class=\"jp\">{</span>\n  <span class=\"jk\">&quot;k&quot;</span><span class=\"jp\">:</span> "
            "<span class=\"js\">&quot;v\\&quot;&lt;&quot;</span>\n<span class=\"jp\">}</span>");
  EXPECT_EQ(highlight_json("plain <b>"), "plain &lt;b&gt;");
  EXPECT_EQ(highlight_json("\"lone\""), "&quot;lone&quot;");
  // The bare {{id}} makes this invalid JSON, so the text is only escaped and keeps its own
  // spacing.
  EXPECT_EQ(highlight_json("{\"id\": {{id}}}"), "{&quot;id&quot;: {{id}}}");
  // As the strict reader holds the text: "-0" is a double, a nesting it refuses stays text.
  EXPECT_EQ(highlight_json("[-0]"), "<span class=\"jp\">[</span>\n  <span class=\"jn\">-0.0</span>\n<span class=\"jp\">]</span>");
  // Exactly kDepthLimit open brackets are already refused. Brackets need no escaping, so the
  // output equals the input.
  const std::string deep = std::string(json::kDepthLimit, '[') + std::string(json::kDepthLimit, ']');
  EXPECT_EQ(highlight_json(deep), deep);
}

TEST(DocsText, Markdown) {
  struct Case {
    std::string name, text, html;
  };
  // A fence without an end runs to the end of the text, and one marked json goes through the
  // highlighter. For links, https and "#" targets are kept, while javascript and data targets
  // leave just the label, whatever the case of the scheme.
  for (const auto& c : std::vector<Case>{
           {"paragraph", "one\r\ntwo", "<p>one two</p>"},
           {"heading", "## Word", "<h4>Word</h4>"},
           {"five hashes", "##### x", "<p>##### x</p>"},
           {"ordered then bullet", "1. a\n- b", "<ol><li>a</li></ol><ul><li>b</li></ul>"},
           {"open fence", "```json\n{\"a\":1}", "<pre class=\"code\"><span class=\"jp\">{</span>\n  <span class=\"jk\">&quot;a&quot;</span>"
                                               "<span class=\"jp\">:</span> <span class=\"jn\">1</span>\n<span class=\"jp\">}</span></pre>"},
           {"fence keeps lines", "```\n  <x>\n```\nafter", "<pre class=\"code\">  &lt;x&gt;</pre><p>after</p>"},
           {"identifier", "snake_case_name", "<p>snake<em>case</em>name</p>"},
           {"strong and code", "**bold** `a<b` *it*", "<p><strong>bold</strong> <code>a&lt;b</code> <em>it</em></p>"},
           {"http link", "[site](https://x.test/?a=\"b\")",
            "<p><a href=\"https://x.test/?a=&quot;b&quot;\" target=\"_blank\" rel=\"noopener\">site</a></p>"},
           {"anchor link", "[top](#intro)", "<p><a href=\"#intro\" target=\"_blank\" rel=\"noopener\">top</a></p>"},
           {"javascript link", "[click](javascript:void0)", "<p>click</p>"},
           {"data link", "[x](data:text/html;base64,PHNjcmlwdD4=)", "<p>x</p>"},
           {"upper-case scheme", "[x](JAVASCRIPT:void0)", "<p>x</p>"},
           {"raw html", "<img src=x onerror=alert(1)>", "<p>&lt;img src=x onerror=alert(1)&gt;</p>"},
           {"unclosed markers", "a * b [c _", "<p>a * b [c _</p>"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_markdown(c.text), c.html);
  }
}

// A search to the end of the text from each marker would take tens of billions of steps here.
TEST(DocsText, MarkdownStaysLinearOnUnmatchedMarkers) {
  std::string text(200000, '[');
  text += std::string(200000, '*');
  EXPECT_GT(render_markdown(text).size(), text.size());
}

TEST(DocsText, MethodClass) {
  EXPECT_EQ(method_class("get"), "m-get");
  EXPECT_EQ(method_class("DELETE"), "m-delete");
  EXPECT_EQ(method_class("PURGE"), "m-other");
  EXPECT_EQ(method_class(""), "m-other");
}

TEST(DocsText, KvTable) {
  std::string page;
  // The row has no name and is dropped; with no row left, the heading is not written either.
  kv_table(page, "T", {{"", "x", true}});
  EXPECT_EQ(page, "");
  // The last argument holds the inherited rows. Its "a" matches the row "A" regardless of case,
  // which gives that row its tag; a false third member gives "optional".
  kv_table(page, "Headers", {{"A", "1", true}, {"b", "{{v}}", false}, {"C", "2", true}}, {{"a", "1", true}});
  EXPECT_EQ(page,
            "<h4>Headers</h4><table class=\"kv\"><thead><tr><th>Name</th><th>Value</th><th></th></tr></thead><tbody>"
            "<tr><td><code>A</code></td><td class=\"mono\">1</td><td class=\"tagcell\"><span class=\"tag\">inherited</span></td></tr>"
            "<tr><td><code>b</code></td><td class=\"mono\"><span class=\"var\">{{v}}</span></td><td class=\"tagcell\"><span class=\"tag\">optional</span></td></tr>"
            "<tr><td><code>C</code></td><td class=\"mono\">2</td><td class=\"tagcell\"></td></tr></tbody></table>");
}

}  // namespace
}  // namespace molvek::docs
