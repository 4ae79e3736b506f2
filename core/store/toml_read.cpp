#include "core/store/toml_read.hpp"
#include "core/util/number.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>
#include <sstream>
#include <vector>

namespace molvek::store {
namespace {

// How the toml crate of other tools names a date-time read as a table; no record has this key.
constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";

// toml++ holds integers as int64 and refuses larger ones, but u64 fields (delayMs) take values up to
// 2^64-1. Such a literal is swapped for a string with this prefix before parsing, and every read of
// that string below treats it as the integer it was.
constexpr std::string_view kBigPrefix = "\x01u64:";

// Where the widening pass put its marked strings (line, column of the opening quote, as toml++
// counts them): only those strings are integers, whatever a file's own strings say.
struct Marks {
  std::vector<std::pair<std::size_t, std::size_t>> at;  // sorted
  bool has(const toml::node& n) const {
    if (at.empty()) return false;
    const auto& b = n.source().begin;
    return std::binary_search(at.begin(), at.end(), std::pair<std::size_t, std::size_t>(b.line, b.column));
  }
};

// The integer a marked string stands for; nothing for any other string, a file's own text that only
// looks like the mark ("\u0001u64:abc") included.
std::optional<std::uint64_t> big_integer(const toml::node& n, const Marks& marks) {
  auto s = n.as_string();
  if (!s || !s->get().starts_with(kBigPrefix) || !marks.has(n)) return std::nullopt;
  return util::parse_int<std::uint64_t>(std::string_view(s->get()).substr(kBigPrefix.size()));
}

bool is_text(const toml::node& n, const Marks& m) { return n.is_string() && !big_integer(n, m); }

std::string describe(const toml::node& n, const Marks& m) {
  if (auto big = big_integer(n, m)) return "integer `" + std::to_string(*big) + "`";
  if (auto s = n.as_string()) return json::describe_string(s->get());
  if (auto i = n.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
  if (auto f = n.as_floating_point()) return json::describe_float(f->get());
  if (auto b = n.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (n.is_array()) return "sequence";
  return "map";  // tables and date-times
}

const char* type_name(const toml::node& n, const Marks& m) {
  if (big_integer(n, m)) return "integer";
  switch (n.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "array";
    default: return "table";
  }
}

std::string datetime_text(const toml::node& n) {
  std::ostringstream ss;
  if (auto d = n.as_date()) ss << d->get();
  else if (auto t = n.as_time()) ss << t->get();
  else if (auto dt = n.as_date_time()) ss << dt->get();
  return ss.str();
}

bool is_datetime(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

// Puts a table's members in file order. Tables are small and mostly in order already, so an
// insertion sort (stable, like the order it replaces) beats std::stable_sort's buffer allocation.
template <class Vec, class Pos>
void sort_by_position(Vec& v, Pos pos) {
  const auto before = [&](const auto& a, const auto& b) {
    const toml::source_position x = pos(a), y = pos(b);
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  };
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (!before(v[i], v[i - 1])) continue;
    auto moving = std::move(v[i]);
    std::size_t j = i;
    for (; j > 0 && before(moving, v[j - 1]); --j) v[j] = std::move(v[j - 1]);
    v[j] = std::move(moving);
  }
}

json::Value to_value(const toml::node& n, const Marks& m) {
  if (auto big = big_integer(n, m)) return *big;
  if (auto s = n.as_string()) return s->get();
  if (auto i = n.as_integer()) return i->get();
  if (auto f = n.as_floating_point()) return f->get();
  if (auto b = n.as_boolean()) return b->get();
  if (is_datetime(n)) return json::Value{{std::string(kDatetimeKey), datetime_text(n)}};
  if (auto a = n.as_array()) {
    json::Value out = json::Value::array();
    for (const auto& el : *a) out.push_back(to_value(el, m));
    return out;
  }
  json::Value out = json::Value::object();
  if (auto t = n.as_table()) {
    std::vector<std::pair<const toml::key*, const toml::node*>> members;
    members.reserve(t->size());
    for (const auto& [k, v] : *t) members.emplace_back(&k, &v);
    sort_by_position(members, [](const auto& m) { return m.first->source().begin; });
    for (const auto& [k, v] : members) out[std::string(k->str())] = to_value(*v, m);
  }
  return out;
}

class TomlInput;

// One Input per node, kept alive for the whole read (the codecs hold Input& while reading).
class Arena {
 public:
  explicit Arena(const Marks& m) : marks(m) {}
  TomlInput& make(const toml::node& n);
  /// The content of a tagged union over its own node: the "type" member or first element left out.
  TomlInput& make_content(const toml::node& n);
  const Marks& marks;

  /// Places a failure at the innermost node it reached: an error placed already keeps its node.
  static Status stamp(Status st, const toml::node& n) {
    if (st || st.error().line != 0) return st;
    Error e = std::move(st).error();
    e.line = n.source().begin.line;
    e.column = n.source().begin.column;
    return e;
  }

 private:
  std::deque<TomlInput> inputs_;
};

class TomlInput final : public json::Input {
 public:
  TomlInput(const toml::node& n, Arena& arena, bool hide_tag = false) : n_(n), arena_(arena), hide_tag_(hide_tag) {}

  Status read_string(std::string& out, std::string_view expected) override {
    if (auto s = n_.as_string(); s && is_text(n_, marks())) {
      out = s->get();
      return {};
    }
    return here(json::invalid_type(describe(n_, marks()), expected));
  }
  Status read_bool(bool& out) override {
    if (auto b = n_.as_boolean()) {
      out = b->get();
      return {};
    }
    return here(json::invalid_type(describe(n_, marks()), "a boolean"));
  }
  Status read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    if (auto big = big_integer(n_, marks())) {
      if (*big > max) return here(json::invalid_value(describe(n_, marks()), expected));
      out = *big;
      return {};
    }
    auto i = n_.as_integer();
    if (!i) return here(json::invalid_type(describe(n_, marks()), expected));
    const std::int64_t v = i->get();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return here(json::invalid_value(describe(n_, marks()), expected));
    out = static_cast<std::uint64_t>(v);
    return {};
  }
  Status read_i64(std::int64_t& out) override {
    if (big_integer(n_, marks())) return here(json::invalid_value(describe(n_, marks()), "i64"));
    if (auto i = n_.as_integer()) {
      out = i->get();
      return {};
    }
    return here(json::invalid_type(describe(n_, marks()), "i64"));
  }
  Status read_f64(double& out) override {
    if (auto big = big_integer(n_, marks())) out = static_cast<double>(*big);
    else if (auto f = n_.as_floating_point()) out = f->get();
    else if (auto i = n_.as_integer()) out = static_cast<double>(i->get());
    else return here(json::invalid_type(describe(n_, marks()), "f64"));
    return {};
  }
  Status read_null(bool& is_null) override {
    is_null = false;  // TOML has no null: an absent key is the only absence
    return {};
  }
  Status read_seq(std::string_view expected, json::FnRef<Status(json::Elements&)> body) override {
    auto a = n_.as_array();
    if (!a) return here(json::invalid_type(describe(n_, marks()), expected));
    Elements els(*a, arena_, hide_tag_);
    return arena_.stamp(body(els), els.current ? *els.current : n_);
  }
  Status read_map(std::string_view expected, json::FnRef<Status(json::Entries&)> body) override {
    if (!n_.is_table() && !is_datetime(n_)) return here(json::invalid_type(describe(n_, marks()), expected));
    Entries entries(n_, arena_, hide_tag_);
    return arena_.stamp(body(entries), entries.current ? *entries.current : n_);
  }
  Status read_record(std::string_view expected, json::FnRef<Status(json::Entries&)> on_map,
                     json::FnRef<Status(json::Elements&)> on_seq) override {
    if (n_.is_table() || is_datetime(n_)) {
      Entries entries(n_, arena_, hide_tag_);
      return arena_.stamp(on_map(entries), entries.current ? *entries.current : n_);
    }
    if (auto a = n_.as_array()) {
      Elements els(*a, arena_, hide_tag_);  // elements beyond the record's fields are skipped
      return arena_.stamp(on_seq(els), els.current ? *els.current : n_);
    }
    return here(json::invalid_type(describe(n_, marks()), expected));
  }
  Status read_enum(json::Names names, std::size_t& index) override {
    std::string name;
    if (auto s = n_.as_string(); s && is_text(n_, marks())) {
      name = s->get();
    } else if (auto t = n_.as_table()) {
      if (t->empty()) return here(json::fault("wanted exactly 1 element, found 0 elements"));
      if (t->size() > 1) return here(json::fault("wanted exactly 1 element, more than 1 element"));
      for (auto&& [k, v] : *t) {
        if (auto inner = v.as_table(); inner && !inner->empty()) return here(json::fault("expected empty table"));
        if (auto inner = v.as_array(); inner && !inner->empty()) return here(json::fault("expected empty array"));
        if (!v.is_table() && !v.is_array())
          return here(json::fault(std::string("expected table, found ") + type_name(v, marks())));
        name = std::string(k.str());
      }
    } else {
      return here(json::fault("wanted string or table"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        return {};
      }
    }
    return here(json::unknown_variant(name, names));
  }
  Status read_tagged(std::string_view expected, json::Names tags, std::size_t& index, json::Content& content) override {
    const toml::node* tag = nullptr;
    if (auto t = n_.as_table()) {
      tag = t->get("type");
      if (!tag) return here(json::missing_field("type"));
    } else if (auto a = n_.as_array()) {
      if (a->empty()) return here(json::missing_field("type"));
      tag = a->get(0);
    } else {
      return here(json::invalid_type(describe(n_, marks()), expected));
    }
    auto s = tag->as_string();
    if (!s || !is_text(*tag, marks())) return arena_.stamp(json::invalid_type(describe(*tag, marks()), "variant identifier"), *tag);
    const auto it = std::find(tags.begin(), tags.end(), std::string_view(s->get()));
    if (it == tags.end()) return arena_.stamp(json::unknown_variant(s->get(), tags), *tag);
    index = static_cast<std::size_t>(it - tags.begin());
    // A table's fields are read straight from the nodes, without a copy as a JSON value; the rare
    // array form keeps the buffered reading (its length faults are the buffered reader's).
    if (auto a = n_.as_array()) {
      json::Value rest = json::Value::array();
      for (std::size_t i = 1; i < a->size(); ++i) rest.push_back(to_value(*a->get(i), marks()));
      content.own(std::move(rest), 1);
    } else {
      content.refer(arena_.make_content(n_));
    }
    return {};
  }
  Status read_any(json::Value& out) override {
    out = to_value(n_, marks());
    if (hide_tag_ && out.is_object()) out.erase("type");
    if (hide_tag_ && out.is_array() && !out.empty()) out.erase(out.begin());
    return {};
  }
  Status skip() override { return {}; }

 private:
  const Marks& marks() const { return arena_.marks; }
  Status here(Error e) const { return arena_.stamp(Status(std::move(e)), n_); }

  class Entries final : public json::Entries {
   public:
    Entries(const toml::node& n, Arena& arena, bool hide_tag) : arena_(arena) {
      if (auto t = n.as_table()) {
        members_.reserve(t->size());
        for (const auto& [k, v] : *t) {
          if (!hide_tag || k.str() != "type") members_.push_back({k.str(), &v, k.source().begin});
        }
        sort_by_position(members_, [](const Member& m) { return m.pos; });
      } else {
        // A date-time where a table is expected: one key that matches no record's field.
        datetime_.emplace(datetime_text(n));
        members_.push_back({kDatetimeKey, &*datetime_, n.source().begin});
      }
    }
    Status next(bool& more, std::string_view& key, json::Input*& value) override {
      more = i_ < members_.size();
      if (!more) return {};
      const Member& m = members_[i_++];
      key = m.key;
      current = m.node;
      value = &arena_.make(*m.node);
      return {};
    }
    const toml::node* current = nullptr;

   private:
    struct Member {
      std::string_view key;
      const toml::node* node;
      toml::source_position pos;
    };
    Arena& arena_;
    std::vector<Member> members_;
    std::optional<toml::value<std::string>> datetime_;
    std::size_t i_ = 0;
  };

  class Elements final : public json::Elements {
   public:
    Elements(const toml::array& a, Arena& arena, bool hide_tag) : a_(a), arena_(arena), i_(hide_tag ? 1 : 0) {}
    Status next(json::Input*& element) override {
      if (i_ >= a_.size()) {
        element = nullptr;
        return {};
      }
      current = a_.get(i_++);
      element = &arena_.make(*current);
      return {};
    }
    const toml::node* current = nullptr;

   private:
    const toml::array& a_;
    Arena& arena_;
    std::size_t i_ = 0;
  };

  const toml::node& n_;
  Arena& arena_;
  bool hide_tag_ = false;
};

TomlInput& Arena::make(const toml::node& n) { return inputs_.emplace_back(n, *this); }
TomlInput& Arena::make_content(const toml::node& n) { return inputs_.emplace_back(n, *this, true); }

// Bytes quoted on each side of a fault in a long line.
constexpr std::size_t kQuoteHalf = 60;

std::string frame(std::string_view text, std::size_t line, std::size_t column, std::string_view problem) {
  std::string_view rest = text;
  for (std::size_t i = 1; i < line && !rest.empty(); ++i) {
    const std::size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  std::string_view shown = rest.substr(0, rest.find('\n'));
  if (shown.ends_with('\r')) shown.remove_suffix(1);
  // A long line (a minified body, a 1 MB literal) is quoted as the stretch around the fault only.
  std::size_t caret = column > 0 ? column - 1 : 0;
  std::string quoted(shown);
  if (shown.size() > 2 * kQuoteHalf) {
    const auto boundary = [&](std::size_t at) { return util::utf8_prefix_length(shown, at); };
    const std::size_t from = boundary(caret > kQuoteHalf ? caret - kQuoteHalf : 0);
    const std::size_t to = boundary(std::min(shown.size(), from + 2 * kQuoteHalf));
    quoted = (from > 0 ? "\u2026" : "") + std::string(shown.substr(from, to - from)) + (to < shown.size() ? "\u2026" : "");
    caret = caret - from + (from > 0 ? 1 : 0);
  }
  const std::string num = std::to_string(line);
  const std::string pad(num.size(), ' ');
  std::string out = "TOML parse error at line " + num + ", column " + std::to_string(column) + "\n";
  out += pad + " |\n" + num + " | " + quoted + "\n";
  out += pad + " | " + std::string(caret, ' ') + "^\n";
  out += std::string(problem);
  return out;
}

// The quoted fault, its position kept as data beside the text.
Error framed(std::string_view text, std::size_t line, std::size_t column, std::string_view problem) {
  Error e = json::fault(frame(text, line, column, problem));
  e.line = line;
  e.column = column;
  return e;
}

// One pass over the text that swaps each decimal integer value above the int64 range (and within
// u64) for a marked string, so toml++ parses the file once. It follows just enough of the grammar to
// tell values from keys, table headers, strings and comments. Nothing when no literal was swapped.
class BigIntegerWidener {
 public:
  explicit BigIntegerWidener(std::string_view text) : t_(text) {}

  std::optional<std::string> run() {
    bool line_start = true;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '#') {
        skip_to_line_end();
      } else if (c == '\n') {
        ++i_;
        if (stack_.empty()) line_start = true;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (line_start && stack_.empty()) {
        line_start = false;
        if (c == '[') skip_to_line_end();  // a table header
        else key();
      } else if (c == '"' || c == '\'') {
        skip_string();
      } else if (c == '[') {
        stack_.push_back('a');
        ++i_;
      } else if (c == '{') {
        stack_.push_back('t');
        ++i_;
        key();
      } else if (c == ']' || c == '}') {
        if (!stack_.empty()) stack_.pop_back();
        ++i_;
      } else if (c == ',') {
        ++i_;
        if (!stack_.empty() && stack_.back() == 't') key();
      } else if ((c >= '0' && c <= '9') || c == '+') {
        number();
      } else {
        ++i_;
      }
    }
    if (!changed_) return std::nullopt;
    out_.append(t_.substr(copied_));
    return std::move(out_);
  }

 private:
  static bool delimiter(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#';
  }
  void skip_to_line_end() {
    while (i_ < t_.size() && t_[i_] != '\n') ++i_;
  }
  // A key (bare, quoted or dotted) up to its '='.
  void key() {
    while (i_ < t_.size() && t_[i_] != '=' && t_[i_] != '\n' && t_[i_] != '}') {
      if (t_[i_] == '"' || t_[i_] == '\'') skip_string();
      else ++i_;
    }
    if (i_ < t_.size() && t_[i_] == '=') ++i_;
  }
  void skip_string() {
    const char q = t_[i_];
    const bool basic = q == '"';
    const std::string_view triple = basic ? std::string_view("\"\"\"") : std::string_view("'''");
    if (t_.substr(i_, 3) == triple) {
      i_ += 3;
      while (i_ < t_.size()) {
        if (basic && t_[i_] == '\\') {
          i_ += 2;
        } else if (t_.substr(i_, 3) == triple) {
          i_ += 3;
          for (int extra = 0; extra < 2 && i_ < t_.size() && t_[i_] == q; ++extra) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (i_ < t_.size() && t_[i_] != q && t_[i_] != '\n') i_ += basic && t_[i_] == '\\' ? 2 : 1;
    if (i_ < t_.size() && t_[i_] == q) ++i_;
  }
  void number() {
    const std::size_t start = i_;
    std::size_t j = i_ + (t_[i_] == '+' ? 1 : 0);
    std::string digits;
    while (j < t_.size() && ((t_[j] >= '0' && t_[j] <= '9') || t_[j] == '_')) {
      if (t_[j] != '_') digits.push_back(t_[j]);
      ++j;
    }
    if (j < t_.size() && !delimiter(t_[j])) {  // a float, date, time or a word: not ours
      while (j < t_.size() && !delimiter(t_[j])) ++j;
      i_ = j;
      return;
    }
    i_ = std::max(j, i_ + 1);
    if (digits.size() < 19 || digits.size() > 20 || digits.front() == '0') return;
    const auto v = util::parse_int<std::uint64_t>(digits);
    if (!v || *v <= 9223372036854775807ULL) return;
    out_.append(t_.substr(copied_, start - copied_));
    offsets_.push_back(out_.size());
    out_ += "\"\\u0001u64:" + digits + "\"";
    copied_ = j;
    changed_ = true;
  }

  std::string_view t_;
  std::size_t i_ = 0, copied_ = 0;
  std::vector<char> stack_;  // 'a' array, 't' inline table
  std::string out_;
  std::vector<std::size_t> offsets_;
  bool changed_ = false;

 public:
  /// After `run`: where each marked string begins in the widened text, as toml++ counts (lines
  /// from 1, columns in code points from 1).
  Marks marks(std::string_view widened) const {
    Marks m;
    std::size_t line = 1, column = 1, next = 0;
    for (std::size_t i = 0; i < widened.size() && next < offsets_.size(); ++i) {
      if (i == offsets_[next]) {
        m.at.emplace_back(line, column);
        ++next;
      }
      const auto c = static_cast<unsigned char>(widened[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    return m;
  }
};

// Only a run of 19 or more digits can be above the int64 range: most files need no second look.
bool may_hold_big_integer(std::string_view text) {
  std::size_t run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 19) return true;
  }
  return false;
}

}  // namespace

Status read_toml(std::string_view text, json::FnRef<Status(json::Input&)> read) {
  text = util::drop_bom(text);
  toml::table doc;
  std::optional<std::string> widened;
  Marks marks;
  if (may_hold_big_integer(text)) {
    BigIntegerWidener widener(text);
    widened = widener.run();
    if (widened) marks = widener.marks(*widened);
  }
  try {
    doc = toml::parse(widened ? std::string_view(*widened) : text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return framed(text, at.line, at.column, e.description());
  }
  Arena arena(marks);
  Status st = read(arena.make(doc));
  if (st) return st;
  // A fault no node placed (none should be left) is quoted at the top of the file.
  const Error& e = st.error();
  return framed(text, e.line != 0 ? e.line : 1, e.line != 0 ? e.column : 1, e.message);
}

}  // namespace molvek::store
