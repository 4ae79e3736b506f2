// The text-to-HTML pieces of the documentation page: escaping, masking, variable marks, JSON
// colouring, the Markdown dialect, method classes, code boxes and name/value tables.

#include <array>

#include "core/docs/docs.hpp"
#include "core/json/pretty.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"

namespace molvek::docs {

using util::escape_html;

// The mask is eight bullets whatever the value's length, so the page does not show how long the
// secret is. An empty value stays empty, and a lone variable reference is returned unmasked with
// its surrounding blanks, since it holds only a name.
std::string mask_secret(std::string_view value, bool hide) {
  if (!hide || value.empty()) return std::string(value);
  std::string_view t = util::trim_unicode(value);
  // "{{token}}" counts as one reference. "{{a}}{{b}}" has a second "{{" at position 5 and is
  // masked.
  bool lone_reference = t.size() >= 2 && t.starts_with("{{") && t.ends_with("}}") && t.find("{{", 2) == std::string_view::npos;
  if (lone_reference) return std::string(value);
  std::string bullets;
  for (int i = 0; i < 8; ++i) bullets += "\u2022";
  return bullets;
}

// Works from the front of the text: the part before a reference is escaped, the reference is
// escaped inside its span, and both are cut off before the next search. An opening mark with no
// closing one ends the loop, and the rest goes out as ordinary escaped text.
std::string mark_variables(std::string_view text) {
  std::string out;
  while (true) {
    std::size_t open = text.find("{{");
    if (open == std::string_view::npos) break;
    // Searching from `open` keeps a stray "}}" earlier in the text from being taken as the end.
    std::size_t close = text.find("}}", open);
    if (close == std::string_view::npos) break;
    out += escape_html(text.substr(0, open));
    out += "<span class=\"var\">" + escape_html(text.substr(open, close + 2 - open)) + "</span>";
    text.remove_prefix(close + 2);
  }
  return out + escape_html(text);
}

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is escaped. `cls` is written as it stands, so it has to be a fixed class name.
void token(std::string& out, std::string_view cls, std::string_view text) {
  out += std::string_view("<span class=\"");
  out += cls;
  out += std::string_view("\">");
  util::append_html_escaped(out, text);
  out += std::string_view("</span>");
}

// highlight_json, appended to `out`: code boxes write straight into the page.
// The pretty text of an object or array as its parse and dump give it, or none. The one pass
// writes it straight from the text whenever it can: most of a page's time went into the trees.
std::optional<std::string> pretty_container(std::string_view text) {
  const std::string_view t = util::trim_unicode(text);
  // Bare strings, numbers and plain text are turned away by their first character, before any
  // parse is paid for.
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return std::nullopt;
  if (auto pretty = json::pretty_text(t, json::PrettyRule::of_read_text())) return pretty;
  auto parsed = json::read_text<json::Value>(t);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::nullopt;
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw here.
  return parsed->dump(2, ' ', false, json::Value::error_handler_t::replace);
}

// Text that is not an object or array is appended escaped and uncoloured, exactly as given.
// Otherwise the scanner relies on the pretty text being well-formed JSON, where the first
// character of a token settles its kind. Each branch moves `i` forward by at least one, so the
// loop ends.
void append_highlighted_json(std::string& out, std::string_view text) {
  const auto shown = pretty_container(text);
  if (!shown) return util::append_html_escaped(out, text);
  const std::string& pretty = *shown;
  const std::size_t n = pretty.size();
  for (std::size_t i = 0; i < n;) {
    char c = pretty[i];
    if (c == '"') {
      // A backslash steps over two characters, so the escaped quote in "a\"b" does not end the
      // string.
      std::size_t j = i + 1;
      while (j < n && pretty[j] != '"') j += pretty[j] == '\\' ? 2 : 1;
      // Puts `j` just past the closing quote; the limit is needed because a step of two can
      // overshoot the end.
      j = std::min(j + 1, n);
      std::size_t k = j;
      while (k < n && util::is_space_ascii(pretty[k])) ++k;
      // A key and a string value look alike until the next character that is not a blank: a colon
      // there makes it a key.
      token(out, k < n && pretty[k] == ':' ? "jk" : "js", std::string_view(pretty).substr(i, j - i));
      i = j;
    } else if (c == '-' || is_digit(c)) {
      // Letters and signs belong to the run, so "-1.5e+3" stays one token.
      std::size_t j = i + 1;
      while (j < n && (is_letter(pretty[j]) || is_digit(pretty[j]) || pretty[j] == '+' || pretty[j] == '-' || pretty[j] == '.')) ++j;
      token(out, "jn", std::string_view(pretty).substr(i, j - i));
      i = j;
    } else if (is_letter(c)) {
      std::size_t j = i + 1;
      while (j < n && is_letter(pretty[j])) ++j;
      std::string_view word = std::string_view(pretty).substr(i, j - i);
      token(out, word == "null" ? "jl" : "jb", word);
      i = j;
    } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
      token(out, "jp", std::string_view(&pretty[i], 1));
      ++i;
    } else {
      // Blanks and line breaks between tokens (the indentation), as one run.
      std::size_t j = i + 1;
      while (j < n && (pretty[j] == ' ' || pretty[j] == '\n')) ++j;
      out.append(pretty, i, j - i);
      i = j;
    }
  }
}

}  // namespace

std::string highlight_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  append_highlighted_json(out, text);
  return out;
}

namespace {

// Searches forward in one text, remembering where a search found nothing, so that a long run
// of unmatched markers stays linear.
class Finder {
 public:
  explicit Finder(std::string_view text) : text_(text) {}
  // Each marker remembers the smallest position from which its search failed. The text never
  // changes, so a search from there or later must fail too and returns at once.
  std::size_t find(std::string_view what, std::size_t from) {
    std::size_t& none = none_from_[slot(what)];
    if (from >= none) return std::string_view::npos;
    std::size_t at = text_.find(what, from);
    if (at == std::string_view::npos) none = std::min(none, from);
    return at;
  }

 private:
  // Every marker needs a slot of its own: if two shared one, a failed search for the first would
  // hide real matches of the second.
  static std::size_t slot(std::string_view what) {
    if (what == "**") return 0;
    if (what == "](") return 1;
    switch (what[0]) {
      case '*': return 2;
      case '_': return 3;
      case '`': return 4;
      default: return 5;  // ")"
    }
  }
  std::string_view text_;
  // npos means that no search has failed yet, as every real position is below it.
  std::array<std::size_t, 6> none_from_{npos(), npos(), npos(), npos(), npos(), npos()};
  static constexpr std::size_t npos() { return std::string_view::npos; }
};

bool link_target_allowed(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "#"})
    if (target.starts_with(scheme)) return true;
  return false;
}

}  // namespace

// Tries the markers at each position and falls back to literal text when one has no partner. Bold,
// emphasis and link labels are rendered by a recursive call on the inner text, with its own Finder
// because positions count from that piece's start.
std::string render_inline(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  Finder finder(text);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    char c = text[i];
    // The double star is tried before the single one, or "**a**" would never become bold.
    // Unclosed, it falls through: "**a*" gives a literal star and then an emphasised "a".
    if (c == '*' && i + 1 < n && text[i + 1] == '*') {
      std::size_t close = finder.find("**", i + 2);
      if (close != std::string_view::npos) {
        out += "<strong>" + render_inline(text.substr(i + 2, close - i - 2)) + "</strong>";
        i = close + 2;
        continue;
      }
    }
    if (c == '*' || c == '_') {
      // A marker followed by a blank is literal, which leaves "2 * 3 * 4" alone.
      if (i + 1 < n && !util::is_space_ascii(text[i + 1])) {
        std::size_t close = finder.find(std::string_view(&text[i], 1), i + 1);
        // Refuses empty emphasis, where the closing marker directly follows the opening one.
        if (close != std::string_view::npos && close > i + 1) {
          out += "<em>" + render_inline(text.substr(i + 1, close - i - 1)) + "</em>";
          i = close + 1;
          continue;
        }
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '`' && i + 1 < n) {
      std::size_t close = finder.find("`", i + 1);
      if (close != std::string_view::npos) {
        // Code is only escaped, not rendered, so stars and brackets inside it stay visible.
        out += "<code>" + escape_html(text.substr(i + 1, close - i - 1)) + "</code>";
        i = close + 1;
        continue;
      }
    }
    if (c == '[') {
      std::size_t mid = finder.find("](", i + 1);
      // The target ends at the first ")" after "](", so a target cannot contain that character.
      std::size_t close = mid == std::string_view::npos ? mid : finder.find(")", mid + 2);
      if (close != std::string_view::npos) {
        std::string_view label = text.substr(i + 1, mid - i - 1);
        std::string_view target = util::trim_unicode(text.substr(mid + 2, close - mid - 2));
        // Only these targets become links: a javascript: or data: link stays its label.
        if (link_target_allowed(target))
          out += "<a href=\"" + escape_html(target) + "\" target=\"_blank\" rel=\"noopener\">" + render_inline(label) + "</a>";
        else out += render_inline(label);
        i = close + 1;
        continue;
      }
    }
    out += escape_html(std::string_view(&text[i], 1));
    ++i;
  }
  return out;
}

// Works line by line on views into `text`. At most one of `paragraph` and `items` holds anything,
// because starting either flushes the other; that keeps the output in source order.
std::string render_markdown(std::string_view text) {
  const std::vector<std::string_view> lines = util::split_lines(text);
  std::string out;
  std::vector<std::string_view> paragraph;
  std::string list_kind;  // "ul", "ol" or empty
  std::vector<std::string_view> items;
  auto flush_paragraph = [&] {
    if (paragraph.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
      // Lines of a paragraph are joined before rendering, so emphasis may begin on one line and
      // end on the next.
      if (i) joined += ' ';
      joined += paragraph[i];
    }
    out += "<p>" + render_inline(joined) + "</p>";
    paragraph.clear();
  };
  auto flush_list = [&] {
    if (list_kind.empty()) return;
    out += "<" + list_kind + ">";
    for (auto item : items) out += "<li>" + render_inline(item) + "</li>";
    out += "</" + list_kind + ">";
    list_kind.clear();
    items.clear();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = util::trim_unicode(lines[i]);
    if (t.empty()) {
      flush_paragraph();
      flush_list();
      continue;
    }
    if (t.starts_with("```")) {
      flush_paragraph();
      flush_list();
      std::string code;
      std::size_t j = i + 1;
      // Without a closing fence the block runs to the end of the text. Lines are added untrimmed
      // to keep their indentation.
      for (; j < lines.size(); ++j) {
        if (util::trim_unicode(lines[j]).starts_with("```")) break;
        if (j > i + 1) code += '\n';
        code += lines[j];
      }
      out += "<pre class=\"code\">" + highlight_json(code) + "</pre>";
      // `j` stands on the closing fence, and the loop's own increment steps past it.
      i = j;
      continue;
    }
    bool heading = false;
    // The prefix includes the blank, so only the exact number of hashes matches. One hash gives h3
    // and four give h6; five match nothing and become a paragraph.
    for (std::size_t hashes = 1; hashes <= 4 && !heading; ++hashes) {
      std::string prefix(hashes, '#');
      prefix += ' ';
      if (!t.starts_with(prefix)) continue;
      flush_paragraph();
      flush_list();
      std::string level = std::to_string(hashes + 2);
      out += "<h" + level + ">" + render_inline(util::trim_unicode(t.substr(prefix.size()))) + "</h" + level + ">";
      heading = true;
    }
    if (heading) continue;
    std::string kind;
    std::string_view item;
    // The line is already trimmed, so indented items join the same flat list.
    if (t.starts_with("- ") || t.starts_with("* ")) {
      kind = "ul";
      item = t.substr(2);
    } else if (std::size_t dot = t.find(". "); dot != std::string_view::npos && dot > 0) {
      bool digits = true;
      // "12. x" is an ordered item, while "e.g. x" fails the digit test. The number itself is
      // dropped.
      for (char c : t.substr(0, dot)) digits = digits && is_digit(c);
      if (digits) {
        kind = "ol";
        item = t.substr(dot + 2);
      }
    }
    if (!kind.empty()) {
      flush_paragraph();
      // A change from bullets to numbers closes the old list and opens another.
      if (list_kind != kind) {
        flush_list();
        list_kind = kind;
      }
      items.push_back(item);
      continue;
    }
    flush_list();
    paragraph.push_back(t);
  }
  flush_paragraph();
  flush_list();
  return out;
}

// The results are literals, so the views outlive the local lower-case copy.
std::string_view method_class(std::string_view method) {
  std::string m = util::lower_ascii(method);
  if (m == "get") return "m-get";
  if (m == "post") return "m-post";
  if (m == "put") return "m-put";
  if (m == "patch") return "m-patch";
  if (m == "delete") return "m-delete";
  return "m-other";
}

// `title` is written as it stands and must already be HTML; `code` is escaped on its way in.
void code_box(std::string& page, std::string_view title, std::string_view code) {
  page += "<div class=\"codebox\"><div class=\"codebar\"><span>";
  page += title;
  page += "</span><button class=\"copy\" type=\"button\">Copy</button></div><pre class=\"code\">";
  append_highlighted_json(page, code);
  page += "</pre></div>";
}

// Rows without a name are skipped, and if none has one not even the heading is written. `title`
// goes in unescaped.
void kv_table(std::string& page, std::string_view title, const std::vector<Row>& rows, const std::vector<Row>& inherited) {
  bool any = false;
  for (const auto& r : rows) any = any || !r.name.empty();
  if (!any) return;
  page += "<h4>";
  page += title;
  page += "</h4><table class=\"kv\"><thead><tr><th>Name</th><th>Value</th><th></th></tr></thead><tbody>";
  for (const auto& r : rows) {
    if (r.name.empty()) continue;
    page += "<tr><td><code>" + escape_html(r.name) + "</code></td><td class=\"mono\">" + mark_variables(r.value) +
            "</td><td class=\"tagcell\">";
    // A disabled row stays in the table and is never compared with the inherited ones.
    if (!r.enabled) {
      page += "<span class=\"tag\">optional</span>";
    } else {
      for (const auto& h : inherited) {
        // Names match without regard to case, but the value must be identical: an overridden value
        // gets no tag. The break prevents a second tag when inherited rows repeat.
        if (util::iequals_ascii(h.name, r.name) && h.value == r.value) {
          page += "<span class=\"tag\">inherited</span>";
          break;
        }
      }
    }
    page += "</td></tr>";
  }
  page += "</tbody></table>";
}

}  // namespace molvek::docs
