// The .bru reader: named blocks of entries, text or list items, and the request record of a file.
// It never fails: what fits no rule is skipped, an unterminated block runs to the end.

#include <array>
#include <charconv>
#include <cmath>

#include "core/import/bruno.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::bruno {

namespace {

// Decodes a whole code point, so a line indented with a non-ASCII space counts as indented too.
// Empty or undecodable input gives false.
bool starts_with_space(std::string_view s) {
  if (s.empty()) return false;
  char32_t c = 0;
  return util::decode_utf8_at(s, 0, c) && util::is_space_unicode(c);
}

// Decides how parse_blocks reads a "{" block; a name that is not matched here becomes plain text.
// The comparison is case-sensitive.
bool is_dictionary(std::string_view name) {
  static constexpr std::array<std::string_view, 22> names = {
      "get",    "post",         "put",         "delete",           "patch",          "options",
      "head",   "connect",      "trace",       "meta",             "http",           "vars",
      "query",  "headers",      "assert",      "settings",         "params:query",   "params:path",
      "vars:pre-request", "vars:post-response", "body:form-urlencoded", "body:multipart-form"};
  for (std::string_view n : names)
    if (name == n) return true;
  // A prefix test, so "auth:bearer" and any other name beginning with "auth" is a dictionary
  // without being listed.
  return name.rfind("auth", 0) == 0;
}

std::vector<BruEntry> dictionary(const std::vector<std::string_view>& body) {
  std::vector<BruEntry> out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const std::string_view line = util::trim_unicode(body[i]);
    if (line.empty()) continue;
    std::string key;
    std::string value;
    if (const std::size_t sep = line.find(": "); sep != std::string_view::npos) {
      key = std::string(util::trim_unicode(line.substr(0, sep)));
      value = std::string(util::trim_unicode(line.substr(sep + 2)));
      if (value == "'''") {
        value.clear();
        bool first = true;
        // Advances the outer index, so the lines of the multi-line value are not read again as
        // entries. The closing ''' is consumed as well; without one, the value takes the rest of
        // the block.
        for (++i; i < body.size(); ++i) {
          std::string_view l = body[i];
          if (util::trim_unicode(l) == "'''") break;
          // Strips one level of four spaces and keeps deeper indentation: a line indented by six
          // keeps two. A line indented by less loses all its leading space.
          l = l.rfind("    ", 0) == 0 ? l.substr(4) : util::trim_start_unicode(l);
          if (!first) value += '\n';
          value += l;
          first = false;
        }
      }
    } else {
      std::string_view k = line;
      while (!k.empty() && k.back() == ':') k.remove_suffix(1);
      key = std::string(util::trim_unicode(k));
    }
    bool enabled = true;
    // The "~" is taken off before the quotes, so ~"a" is a disabled entry with key a, while "~a"
    // in quotes stays enabled and keeps the tilde in its key.
    if (!key.empty() && key.front() == '~') {
      enabled = false;
      key.erase(0, 1);
    }
    std::size_t a = 0, b = key.size();
    while (a < b && key[a] == '"') ++a;
    while (b > a && key[b - 1] == '"') --b;
    out.push_back({key.substr(a, b - a), std::move(value), enabled});
  }
  return out;
}

std::string text_content(const std::vector<std::string_view>& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    std::string_view l = body[i];
    l = l.rfind("  ", 0) == 0 ? l.substr(2) : util::trim_start_unicode(l);
    // Joins by index rather than by whether the output is empty, so blank lines at the start of
    // the text survive.
    if (i) out += '\n';
    out += l;
  }
  return out;
}

std::vector<std::string> list_items(const std::vector<std::string_view>& body) {
  std::vector<std::string> out;
  for (std::string_view l : body) {
    l = util::trim_unicode(l);
    while (!l.empty() && l.back() == ',') l.remove_suffix(1);
    if (!l.empty()) out.emplace_back(l);
  }
  return out;
}

const BruBlock* first_block(const std::vector<BruBlock>& blocks, std::string_view name) {
  for (const auto& b : blocks)
    if (b.name == name) return &b;
  return nullptr;
}

}  // namespace

// Scans for header lines at the left margin and collects raw lines up to the closer; the bracket
// and the name then pick the content reader. The body holds views of the split lines, while the
// blocks own copies of their strings.
std::vector<BruBlock> parse_blocks(std::string_view text) {
  const std::vector<std::string_view> lines = util::split_lines(text);
  std::vector<BruBlock> blocks;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view header = util::trim_end_unicode(lines[i]);
    // Stepping before the checks means each continue still moves on, so the loop ends; the current
    // line is lines[i - 1] from here.
    ++i;
    if (header.size() < 2 || starts_with_space(lines[i - 1])) continue;
    const char bracket = header.back();
    if ((bracket != '{' && bracket != '[') || header[header.size() - 2] != ' ') continue;
    const std::string_view name = util::trim_unicode(header.substr(0, header.size() - 2));
    if (name.empty()) continue;
    // Only the end of a line is trimmed before this comparison, so an indented "}" inside a JSON
    // body is content, and just one at the left margin closes the block.
    const std::string_view closer = bracket == '{' ? "}" : "]";
    std::vector<std::string_view> body;
    while (i < lines.size() && util::trim_end_unicode(lines[i]) != closer) body.push_back(lines[i++]);
    if (i < lines.size()) ++i;  // the closing line
    BruBlock block{std::string(name), {}};
    if (bracket == '[') {
      block.content = list_items(body);
    } else if (is_dictionary(name)) {
      block.content = dictionary(body);
    } else {
      block.content = text_content(body);
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// The first block of that name decides: when it is a list or a text, the result is empty even if a
// later block of the same name is a dictionary.
std::vector<BruEntry> block_entries(const std::vector<BruBlock>& blocks, std::string_view name) {
  const BruBlock* b = first_block(blocks, name);
  if (!b) return {};
  const auto* entries = std::get_if<std::vector<BruEntry>>(&b->content);
  return entries ? *entries : std::vector<BruEntry>{};
}

std::string block_value(const std::vector<BruBlock>& blocks, std::string_view block, std::string_view key) {
  const BruBlock* b = first_block(blocks, block);
  if (!b) return {};
  if (const auto* entries = std::get_if<std::vector<BruEntry>>(&b->content))
    for (const auto& e : *entries)
      if (e.key == key) return e.value;
  return {};
}

std::string block_text(const std::vector<BruBlock>& blocks, std::string_view name) {
  const BruBlock* b = first_block(blocks, name);
  if (!b) return {};
  const auto* text = std::get_if<std::string>(&b->content);
  return text ? *text : std::string();
}

bool script_has_code(std::string_view text) {
  for (std::string_view line : util::split_lines(text)) {
    line = util::trim_unicode(line);
    if (!line.empty() && line.rfind("//", 0) != 0) return true;
  }
  return false;
}

double read_seq(std::string_view text) {
  // from_chars accepts a minus sign but no plus, so "+5" is read as "5". "+-5" keeps its plus and
  // is refused, since dropping it would let it pass as -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Requiring ptr to reach the end refuses trailing characters, as in "3a"; a number out of range,
  // such as "1e999", sets ec and also gives kNoSeq.
  if (text.empty() || ec != std::errc() || ptr != end || std::isnan(value)) return kNoSeq;
  return value;
}

// The first dictionary block named after one of the methods supplies method, url and the two
// modes. Without one the record keeps "GET" and an empty url, and the other blocks are still read.
BruRequest parse_request_file(std::string_view text, const std::string& fallback_name) {
  static constexpr std::array<std::string_view, 9> methods = {"get",  "post",    "put",  "delete", "patch",
                                                              "options", "head", "connect", "trace"};
  const std::vector<BruBlock> blocks = parse_blocks(text);
  BruRequest r;
  for (const auto& b : blocks) {
    const auto* entries = std::get_if<std::vector<BruEntry>>(&b.content);
    bool method = false;
    for (std::string_view m : methods) method = method || b.name == m;
    if (!entries || !method) continue;
    r.method = util::upper_ascii(b.name);
    auto first = [&](std::string_view key) {
      for (const auto& e : *entries)
        if (e.key == key) return e.value;
      return std::string();
    };
    r.url = first("url");
    r.bodyMode = first("body");
    r.authMode = first("auth");
    break;
  }
  r.name = block_value(blocks, "meta", "name");
  if (r.name.empty()) r.name = fallback_name;
  r.seq = read_seq(block_value(blocks, "meta", "seq"));
  r.type = block_value(blocks, "meta", "type");
  r.query = block_entries(blocks, "params:query");
  // The older-style name is consulted only when "params:query" is absent or has no entries; the
  // two are never merged.
  if (r.query.empty()) r.query = block_entries(blocks, "query");
  r.pathParams = block_entries(blocks, "params:path");
  r.headers = block_entries(blocks, "headers");
  r.formFields = block_entries(blocks, "body:form-urlencoded");
  r.postResponseVars = block_entries(blocks, "vars:post-response");
  r.preRequestVars = block_entries(blocks, "vars:pre-request");
  r.asserts = block_entries(blocks, "assert");
  for (const auto& e : block_entries(blocks, "body:multipart-form")) {
    const std::string& v = e.value;
    // "@file(a.png|image/png)" has 22 characters: substr(6, 15) gives "a.png|image/png", and the
    // cut at the bar leaves "a.png". The size check keeps the subtraction from wrapping, and
    // "@file()" gives an empty path.
    if (v.size() >= 7 && v.rfind("@file(", 0) == 0 && v.back() == ')') {
      std::string path = v.substr(6, v.size() - 7);
      if (const std::size_t bar = path.find('|'); bar != std::string::npos) path.resize(bar);
      r.multipartFields.push_back({e.key, std::move(path), true, e.enabled});
    } else {
      r.multipartFields.push_back({e.key, v, false, e.enabled});
    }
  }
  // Mode "json" reads the block "body:json". For a mode outside this list bodyText stays empty;
  // form bodies have been read as entries above.
  for (std::string_view mode : {"json", "text", "xml", "sparql", "graphql"})
    if (r.bodyMode == mode) r.bodyText = block_text(blocks, "body:" + r.bodyMode);
  r.graphqlVariables = block_text(blocks, "body:graphql:vars");
  // The mode completes the block name, so "bearer" reads "auth:bearer". block_entries returns a
  // fresh copy, so moving the strings out leaves blocks unchanged.
  for (auto& e : block_entries(blocks, "auth:" + r.authMode)) r.authFields.emplace_back(std::move(e.key), std::move(e.value));
  r.docs = block_text(blocks, "docs");
  r.preRequestScriptHasCode = script_has_code(block_text(blocks, "script:pre-request"));
  r.postResponseScriptHasCode = script_has_code(block_text(blocks, "script:post-response"));
  r.testsHaveCode = script_has_code(block_text(blocks, "tests"));
  return r;
}

}  // namespace molvek::import::bruno
