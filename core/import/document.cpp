/*
 * Turns text into a single JSON-model value, trying the JSON parser first and yaml-cpp second. On
 * the YAML path, yaml-cpp reads through TextBuffer and sends events to YamlBuilder, which keeps a
 * frame for each open collection and places a finished value in the frame below, or as the root.
 * Plain scalars used as values get their type from core_schema_scalar. Frames, anchors and the
 * value count build up during the parse, so a builder serves one document and is emptied by take
 * afterwards. A passed limit comes back as an error, while text that neither parser accepts gives
 * an empty optional.
 */
#include "core/import/document.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include <istream>
#include <streambuf>
#include <unordered_map>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/parse.hpp"
#include "core/util/text.hpp"

namespace molvek::import {

namespace {

Error too_deep() { return make_error(Errc::invalid_input, "the document is nested too deeply"); }

// The deepest nesting of arrays and objects in valid JSON text (strings skipped).
std::size_t json_depth(std::string_view text) {
  // Valid input has balanced brackets, so the decrement cannot go below zero. For [{"a":[1]}] the
  // result is 3.
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // A backslash skips the character after it, so an escaped quote does not end the string and
      // brackets inside strings are not counted.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

bool all_of(std::string_view s, std::string_view allowed) {
  // Empty input fails, so a lone "-" or "+" is not taken for an integer.
  if (s.empty()) return false;
  for (char c : s)
    if (allowed.find(c) == std::string_view::npos) return false;
  return true;
}

// Expects digits already checked against the base. Non-negative values become unsigned 64-bit,
// negative ones signed, and magnitudes that do not fit become doubles.
std::optional<json::Value> integer_value(std::string_view digits, int base, bool negative) {
  std::uint64_t u = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (p != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    double d = 0;
    // Rebuilds the value digit by digit with rounding. Setting bit 0x20 folds letters to lower
    // case, so "F" and "f" both give 15.
    for (char c : digits) d = d * base + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return json::Value(negative ? -d : d);
  }
  if (ec != std::errc()) return std::nullopt;
  if (!negative) return json::Value(u);
  // The bound is 2^63, one more than the largest signed value, so -9223372036854775808 still fits.
  // Subtracting in unsigned arithmetic avoids the overflow that negating a signed value would
  // cause there.
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return json::Value(static_cast<std::int64_t>(0 - u));
  return json::Value(-static_cast<double>(u));
}

// Builds the value straight from the parser's events (no intermediate node tree), with an
// explicit stack so nesting costs no native stack. Aliases copy the anchored value, and the
// copies count against the value budget, so a few lines cannot expand without bound.
class YamlBuilder : public YAML::EventHandler {
 public:
  // Thrown to leave yaml-cpp's parse from inside an event. It does not derive from std::exception,
  // so load_document can tell a passed limit from a syntax error.
  struct Stop {
    Error error;
  };

  YamlBuilder(std::size_t budget, std::size_t max_depth) : budget_(budget), max_depth_(max_depth) {}

  json::Value take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    // Object keys are strings, so a null key becomes the empty key.
    if (expecting_key()) return set_key(std::string());
    count(1);
    finish(json::Value(nullptr), anchor, 1);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {  // an alias inside its own anchor: nothing complete to repeat
      if (expecting_key()) return set_key(std::string());
      count(1);
      return finish(json::Value(nullptr), 0, 1);
    }
    // The copy is charged before it is made, at the full size of the anchored subtree. An alias to
    // a three-value list costs three, so nested aliases reach the budget before they fill memory.
    count(it->second.nodes);
    if (expecting_key()) return set_key(key_text(it->second.value));
    finish(json::Value(it->second.value), 0, it->second.nodes);
  }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    count(1);
    if (expecting_key()) {
      // A key keeps its raw text, and so does its anchor: in "&a 1: *a" the alias yields the
      // string "1", not a number.
      if (anchor) anchors_[anchor] = Anchored{json::Value(value), 1};
      return set_key(value);
    }
    // yaml-cpp reports "?" for a plain untagged scalar. A quoted "12" or one with an explicit tag
    // therefore stays a string.
    finish(tag == "?" ? core_schema_scalar(value) : json::Value(value), anchor, 1);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open(json::Value::array(), anchor, false);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open(json::Value::object(), anchor, true);
  }
  void OnMapEnd() override { close(); }

 private:
  // One open collection. For a mapping, hasKey tells whether the next event is a key or the value
  // for the stored key.
  struct Frame {
    json::Value value;
    YAML::anchor_t anchor;
    std::size_t nodesBefore;
    bool isMap;
    bool hasKey = false;
    bool asKey = false;  // this collection is itself a mapping key
    std::string key;
    std::unordered_map<std::string, std::size_t> index;  // a large mapping's keys, see json::put_member
  };
  struct Anchored {
    json::Value value;
    std::size_t nodes;
  };

  // A collection used as a key becomes its compact JSON text, such as [1,2]. Invalid UTF-8 is
  // replaced, since dump would otherwise throw.
  static std::string key_text(const json::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  }

  bool expecting_key() const { return !stack_.empty() && stack_.back().isMap && !stack_.back().hasKey; }
  void set_key(std::string key) {
    stack_.back().key = std::move(key);
    stack_.back().hasKey = true;
  }

  void count(std::size_t n) {
    nodes_ += n;
    if (nodes_ > budget_) throw Stop{make_error(Errc::invalid_input, "the document is too large")};
  }

  void open(json::Value value, YAML::anchor_t anchor, bool is_map) {
    count(1);
    // Checked before the push, so with a limit of 256 the 257th nested collection is refused, the
    // same bound json_depth is held to.
    if (stack_.size() >= max_depth_) throw Stop{make_error(Errc::invalid_input, "the document is nested too deeply")};
    // Must be asked before the push. Afterwards the top of the stack is the new frame, and a new
    // mapping would itself be expecting a key.
    const bool as_key = expecting_key();
    // The count already includes this collection, so one is taken off. For [a, b] the count goes
    // from 0 to 3 and close reports 3 nodes.
    stack_.push_back(Frame{std::move(value), anchor, nodes_ - 1, is_map});
    stack_.back().asKey = as_key;
  }

  void close() {
    // The frame leaves the stack first, because set_key and finish both act on the top, which must
    // now be the parent.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    const std::size_t nodes = nodes_ - f.nodesBefore;
    if (f.asKey) {
      if (f.anchor) anchors_[f.anchor] = Anchored{f.value, nodes};
      return set_key(key_text(f.value));
    }
    finish(std::move(f.value), f.anchor, nodes);
  }

  // Places a complete value in its parent (or as the root), remembering it when anchored.
  void finish(json::Value v, YAML::anchor_t anchor, std::size_t nodes) {
    // The anchor takes its copy before the value is moved away. Anchor 0 means none, and reusing a
    // name later does not disturb aliases already copied.
    if (anchor) anchors_[anchor] = Anchored{v, nodes};
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& parent = stack_.back();
    if (!parent.isMap) {
      parent.value.push_back(std::move(v));
      return;
    }
    json::put_member(parent.value, parent.index, std::move(parent.key), std::move(v));
    // Makes the next event a key again. Without this reset the next key would be stored as a
    // value.
    parent.hasKey = false;
  }

  std::size_t budget_;
  std::size_t max_depth_;
  // Values made so far, keys and alias copies included. It never goes down, so differences between
  // two readings give subtree sizes.
  std::size_t nodes_ = 0;
  std::vector<Frame> stack_;
  json::Value root_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
};

// The text as yaml-cpp's input stream, read in place: a copy of a document of megabytes (and
// of every text that is no YAML at all, which the reader refuses within its first lines) cost
// more than that refusal.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // the get area is only read
    // The whole text is the get area and underflow is not overridden, so reading past the end
    // gives end of file. The text must outlive this buffer.
    setg(begin, begin, begin + text.size());
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    // The offset is turned into a position from the start of the text. A target outside 0 to the
    // text's length fails and leaves the read position where it was.
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
    const off_type at = base + off;
    if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return pos_type(at);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
};

}  // namespace

// Tests run from narrow to wide, and text that matches none comes back unchanged. Integers precede
// floats, so "12" is an integer, "12.0" a double and "1.2.3" a string.
json::Value core_schema_scalar(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  std::string_view s = text;
  bool negative = false;
  std::string_view unsigned_part = s;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    // from_chars accepts no leading "+", so the sign is split off here and applied to the result.
    unsigned_part = s.substr(1);
  }
  if (all_of(unsigned_part, "0123456789")) {
    if (auto v = integer_value(unsigned_part, 10, negative)) return *v;
  }
  // The octal and hexadecimal forms are matched on the signed text, so "0o17" is 15 and "0x1F" is
  // 31, but "-0x1F" stays a string. "017" has already become decimal 17.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), "01234567")) {
    if (auto v = integer_value(s.substr(2), 8, false)) return *v;
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), "0123456789abcdefABCDEF")) {
    if (auto v = integer_value(s.substr(2), 16, false)) return *v;
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  {
    std::string_view u = unsigned_part;
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++int_digits;
    bool dot = false;
    if (i < u.size() && u[i] == '.') {
      dot = true;
      ++i;
      while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++frac_digits;
    }
    // Digits are needed on at least one side of the dot: "1." and ".5" pass, "." does not. An
    // exponent mark needs digits too, so "1e" stays text.
    bool ok = int_digits > 0 || (dot && frac_digits > 0);
    if (ok && i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
      ++i;
      if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++exp_digits;
      ok = exp_digits > 0;
    }
    if (ok && i == u.size()) {
      double d = 0;
      auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), d);
      if (p == u.data() + u.size() && (ec == std::errc() || ec == std::errc::result_out_of_range))
        return negative ? -d : d;
    }
  }
  return text;
}

Result<std::optional<Document>> load_document(std::string_view text, const DocumentLimits& limits,
                                              std::string* yaml_error) {
  if (text.size() > limits.maxBytes) return make_error(Errc::invalid_input, "the document is too large");
  {
    if (auto v = json::parse_value(text)) {
      // Measured only after the parse succeeds, because json_depth relies on valid JSON.
      if (json_depth(text) > limits.maxDepth) return too_deep();
      return std::optional<Document>(Document{std::move(*v), DocumentKind::json});
    }
  }
  // The budget grows with the text: with the default base, a 10-byte document may make 100010
  // values.
  YamlBuilder builder(limits.baseNodes + text.size(), limits.maxDepth);
  try {
    TextBuffer buffer(text);
    std::istream in(&buffer);
    YAML::Parser parser(in);
    // Reads the first document; any after it are ignored. Text without a document sends no values,
    // so the root stays null and the answer is a YAML null, not an empty optional.
    parser.HandleNextDocument(builder);
  } catch (const YamlBuilder::Stop& stop) {
    return stop.error;
  } catch (const YAML::DeepRecursion&) {
    // yaml-cpp's own recursion guard. Its exception derives from std::exception, so this handler
    // must precede the general one, or deep nesting would pass for text that is not YAML.
    return make_error(Errc::invalid_input, "the document is nested too deeply");
  } catch (const std::exception& e) {
    if (yaml_error) *yaml_error = e.what();
    return std::optional<Document>();
  }
  return std::optional<Document>(Document{builder.take(), DocumentKind::yaml});
}

}  // namespace molvek::import
