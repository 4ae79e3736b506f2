#include "core/store/toml_read.hpp"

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

std::optional<std::uint64_t> big_integer(const toml::node& n) {
  auto s = n.as_string();
  if (!s || !s->get().starts_with(kBigPrefix)) return std::nullopt;
  return std::stoull(s->get().substr(kBigPrefix.size()));
}

bool is_text(const toml::node& n) { return n.is_string() && !big_integer(n); }

std::string position(const toml::source_region& r) {
  return " at line " + std::to_string(r.begin.line) + " column " + std::to_string(r.begin.column);
}

std::string describe(const toml::node& n) {
  if (auto big = big_integer(n)) return "integer `" + std::to_string(*big) + "`";
  if (auto s = n.as_string()) return json::describe_string(s->get());
  if (auto i = n.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
  if (auto f = n.as_floating_point()) return json::describe_float(f->get());
  if (auto b = n.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (n.is_array()) return "sequence";
  return "map";  // tables and date-times
}

const char* type_name(const toml::node& n) {
  if (big_integer(n)) return "integer";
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

json::Value to_value(const toml::node& n) {
  if (auto big = big_integer(n)) return *big;
  if (auto s = n.as_string()) return s->get();
  if (auto i = n.as_integer()) return i->get();
  if (auto f = n.as_floating_point()) return f->get();
  if (auto b = n.as_boolean()) return b->get();
  if (is_datetime(n)) return json::Value{{std::string(kDatetimeKey), datetime_text(n)}};
  if (auto a = n.as_array()) {
    json::Value out = json::Value::array();
    for (const auto& el : *a) out.push_back(to_value(el));
    return out;
  }
  json::Value out = json::Value::object();
  if (auto t = n.as_table()) {
    std::vector<std::pair<const toml::key*, const toml::node*>> members;
    members.reserve(t->size());
    for (const auto& [k, v] : *t) members.emplace_back(&k, &v);
    sort_by_position(members, [](const auto& m) { return m.first->source().begin; });
    for (const auto& [k, v] : members) out[std::string(k->str())] = to_value(*v);
  }
  return out;
}

Status stamp(Status st, const toml::node& n) {
  if (st || !st.error().detail.empty()) return st;
  Error e = std::move(st).error();
  e.detail = position(n.source());
  return e;
}

class TomlInput;

// One Input per node, kept alive for the whole read (the codecs hold Input& while reading).
class Arena {
 public:
  TomlInput& make(const toml::node& n);

 private:
  std::deque<TomlInput> inputs_;
};

class TomlInput final : public json::Input {
 public:
  TomlInput(const toml::node& n, Arena& arena) : n_(n), arena_(arena) {}

  Status read_string(std::string& out, std::string_view expected) override {
    if (auto s = n_.as_string(); s && is_text(n_)) {
      out = s->get();
      return {};
    }
    return here(json::invalid_type(describe(n_), expected));
  }
  Status read_bool(bool& out) override {
    if (auto b = n_.as_boolean()) {
      out = b->get();
      return {};
    }
    return here(json::invalid_type(describe(n_), "a boolean"));
  }
  Status read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    if (auto big = big_integer(n_)) {
      if (*big > max) return here(json::invalid_value(describe(n_), expected));
      out = *big;
      return {};
    }
    auto i = n_.as_integer();
    if (!i) return here(json::invalid_type(describe(n_), expected));
    const std::int64_t v = i->get();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return here(json::invalid_value(describe(n_), expected));
    out = static_cast<std::uint64_t>(v);
    return {};
  }
  Status read_i64(std::int64_t& out) override {
    if (big_integer(n_)) return here(json::invalid_value(describe(n_), "i64"));
    if (auto i = n_.as_integer()) {
      out = i->get();
      return {};
    }
    return here(json::invalid_type(describe(n_), "i64"));
  }
  Status read_f64(double& out) override {
    if (auto big = big_integer(n_)) out = static_cast<double>(*big);
    else if (auto f = n_.as_floating_point()) out = f->get();
    else if (auto i = n_.as_integer()) out = static_cast<double>(i->get());
    else return here(json::invalid_type(describe(n_), "f64"));
    return {};
  }
  Status read_null(bool& is_null) override {
    is_null = false;  // TOML has no null: an absent key is the only absence
    return {};
  }
  Status read_seq(std::string_view expected, json::FnRef<Status(json::Elements&)> body) override {
    auto a = n_.as_array();
    if (!a) return here(json::invalid_type(describe(n_), expected));
    Elements els(*a, arena_);
    return stamp(body(els), els.current ? *els.current : n_);
  }
  Status read_map(std::string_view expected, json::FnRef<Status(json::Entries&)> body) override {
    if (!n_.is_table() && !is_datetime(n_)) return here(json::invalid_type(describe(n_), expected));
    Entries entries(n_, arena_);
    return stamp(body(entries), entries.current ? *entries.current : n_);
  }
  Status read_record(std::string_view expected, json::FnRef<Status(json::Entries&)> on_map,
                     json::FnRef<Status(json::Elements&)> on_seq) override {
    if (n_.is_table() || is_datetime(n_)) {
      Entries entries(n_, arena_);
      return stamp(on_map(entries), entries.current ? *entries.current : n_);
    }
    if (auto a = n_.as_array()) {
      Elements els(*a, arena_);  // elements beyond the record's fields are skipped
      return stamp(on_seq(els), els.current ? *els.current : n_);
    }
    return here(json::invalid_type(describe(n_), expected));
  }
  Status read_enum(json::Names names, std::size_t& index) override {
    std::string name;
    if (auto s = n_.as_string(); s && is_text(n_)) {
      name = s->get();
    } else if (auto t = n_.as_table()) {
      if (t->empty()) return here(json::fault("wanted exactly 1 element, found 0 elements"));
      if (t->size() > 1) return here(json::fault("wanted exactly 1 element, more than 1 element"));
      for (auto&& [k, v] : *t) {
        if (auto inner = v.as_table(); inner && !inner->empty()) return here(json::fault("expected empty table"));
        if (auto inner = v.as_array(); inner && !inner->empty()) return here(json::fault("expected empty array"));
        if (!v.is_table() && !v.is_array())
          return here(json::fault(std::string("expected table, found ") + type_name(v)));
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
    json::Value rest;
    if (auto t = n_.as_table()) {
      tag = t->get("type");
      rest = to_value(n_);
      rest.erase("type");
      if (!tag) return here(json::missing_field("type"));
    } else if (auto a = n_.as_array()) {
      if (a->empty()) return here(json::missing_field("type"));
      tag = a->get(0);
      rest = json::Value::array();
      for (std::size_t i = 1; i < a->size(); ++i) rest.push_back(to_value(*a->get(i)));
    } else {
      return here(json::invalid_type(describe(n_), expected));
    }
    auto s = tag->as_string();
    if (!s || !is_text(*tag)) return stamp(json::invalid_type(describe(*tag), "variant identifier"), *tag);
    const auto it = std::find(tags.begin(), tags.end(), std::string_view(s->get()));
    if (it == tags.end()) return stamp(json::unknown_variant(s->get(), tags), *tag);
    index = static_cast<std::size_t>(it - tags.begin());
    content.own(std::move(rest), 1);
    return {};
  }
  Status read_any(json::Value& out) override {
    out = to_value(n_);
    return {};
  }
  Status skip() override { return {}; }

 private:
  Status here(Error e) const { return stamp(Status(std::move(e)), n_); }

  class Entries final : public json::Entries {
   public:
    Entries(const toml::node& n, Arena& arena) : arena_(arena) {
      if (auto t = n.as_table()) {
        members_.reserve(t->size());
        for (const auto& [k, v] : *t) members_.push_back({k.str(), &v, k.source().begin});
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
    Elements(const toml::array& a, Arena& arena) : a_(a), arena_(arena) {}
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
};

TomlInput& Arena::make(const toml::node& n) { return inputs_.emplace_back(n, *this); }

std::string frame(std::string_view text, std::size_t line, std::size_t column, std::string_view problem) {
  std::string_view rest = text;
  for (std::size_t i = 1; i < line && !rest.empty(); ++i) {
    const std::size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  std::string_view shown = rest.substr(0, rest.find('\n'));
  if (shown.ends_with('\r')) shown.remove_suffix(1);
  const std::string num = std::to_string(line);
  const std::string pad(num.size(), ' ');
  std::string out = "TOML parse error at line " + num + ", column " + std::to_string(column) + "\n";
  out += pad + " |\n" + num + " | " + std::string(shown) + "\n";
  out += pad + " | " + std::string(column > 0 ? column - 1 : 0, ' ') + "^\n";
  out += std::string(problem);
  return out;
}

// When toml++ refused a decimal literal above the int64 range that fits in 64 bits unsigned, the
// text with that literal replaced by a marked string; otherwise nothing.
std::optional<std::string> widen_big_integer(std::string_view text, const toml::parse_error& e) {
  const std::string_view what = e.description();
  if (what.find("is not representable in 64 bits") == std::string_view::npos) return std::nullopt;
  const std::size_t q1 = what.find('\''), q2 = what.find('\'', q1 + 1);
  if (q1 == std::string_view::npos || q2 == std::string_view::npos) return std::nullopt;
  const std::string_view literal = what.substr(q1 + 1, q2 - q1 - 1);
  if (literal.empty() || literal.size() > 20 || literal.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  if (literal.size() == 20 && literal > "18446744073709551615") return std::nullopt;
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < e.source().begin.line; ++line) {
    line_start = text.find('\n', line_start);
    if (line_start == std::string_view::npos) return std::nullopt;
    ++line_start;
  }
  const std::size_t end = std::min(text.size(), line_start + e.source().begin.column);
  const std::size_t at = text.substr(0, end).rfind(literal);
  if (at == std::string_view::npos || at < line_start) return std::nullopt;
  std::string out(text.substr(0, at));
  out += "\"\\u0001u64:" + std::string(literal) + "\"";
  out += text.substr(at + literal.size());
  return out;
}

}  // namespace

Status read_toml(std::string_view text, json::FnRef<Status(json::Input&)> read) {
  toml::table doc;
  std::string widened;
  std::string_view source = text;
  for (;;) {
    try {
      doc = toml::parse(source);
      break;
    } catch (const toml::parse_error& e) {
      auto next = widen_big_integer(source, e);
      if (!next) {
        const auto& at = e.source().begin;
        return json::fault(frame(text, at.line, at.column, e.description()));
      }
      widened = std::move(*next);
      source = widened;
    }
  }
  Arena arena;
  Status st = read(arena.make(doc));
  if (st) return st;
  Error e = std::move(st).error();
  std::size_t line = 1, column = 1;
  std::sscanf(e.detail.c_str(), " at line %zu column %zu", &line, &column);
  return json::fault(frame(text, line, column, e.message));
}

}  // namespace molvek::store
