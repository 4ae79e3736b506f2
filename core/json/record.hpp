#pragma once
// Codecs: how each C++ type is read from an Input and written to a Writer.
//
// Built in: std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t, std::int64_t,
// double, json::Value (free-form), std::vector<T>, std::optional<T>, std::map<std::string, T>.
// A record opts in with a static `json_record()` returning a `RecordDef<T>` (see README.md);
// an enumeration (members numbered 0..n-1 in declaration order) with an ADL-visible
// `json::Names json_enum_names(E)`; a union tagged by "type" with `read_tagged_variant` /
// `write_tagged_variant` inside its own Codec specialization.

#include <bitset>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/decode.hpp"
#include "core/json/encode.hpp"

namespace molvek::json {

template <class T>
struct Codec;  // static Status read(Input&, T&); static void write(Writer&, const T&);

template <class T>
concept HasRecord = requires { T::json_record(); };
template <class E>
concept HasEnumNames = std::is_enum_v<E> && requires(E e) {
  { json_enum_names(e) } -> std::convertible_to<Names>;
};

template <class T>
Status read(Input& in, T& out) { return Codec<T>::read(in, out); }
template <class T>
void write(Writer& w, const T& v) { Codec<T>::write(w, v); }

// ---- entry points ---------------------------------------------------------------------------

/// Reads a command argument or a JSON value; errors carry no position. Any thread.
template <class T>
Result<T> read_value(const Value& v) {
  ValueInput in(v);
  T out{};
  Status st = Codec<T>::read(in, out);
  if (!st) return finish(std::move(st).error());
  return out;
}

/// Reads JSON text holding exactly one T; errors end with " at line L column C". Any thread.
template <class T>
Result<T> read_text(std::string_view text) {
  TextInput in(text);
  T out{};
  Status st = Codec<T>::read(in, out);
  if (st) st = in.end();
  if (!st) return finish(std::move(in.place(std::move(st))).error());
  return out;
}

/// Writes v as an ordered JSON value. Never fails.
template <class T>
Value to_value(const T& v) {
  ValueWriter w;
  Codec<T>::write(w, v);
  return w.take();
}

/// Appends v as compact JSON text. Never fails.
template <class T>
void write_text(const T& v, std::string& out) {
  TextWriter w(out);
  Codec<T>::write(w, v);
}
template <class T>
std::string to_text(const T& v) {
  std::string out;
  write_text(v, out);
  return out;
}

/// The command layer's wording for a bad argument: "invalid args `{name}` for command `{command}`: {reason}".
Error invalid_args(std::string_view name, std::string_view command, std::string_view reason);
/// Reads the member `name` of a command's arguments; absent: "command {command} missing required key {name}".
template <class T>
Result<T> read_arg(const Value& args, std::string_view name, std::string_view command) {
  auto it = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || it == args.end())
    return invalid_args(name, command, "command " + std::string(command) + " missing required key " + std::string(name));
  auto r = read_value<T>(*it);
  if (!r) return invalid_args(name, command, r.error().message);
  return r;
}

// ---- records --------------------------------------------------------------------------------

/// Describes a record: its fields in declaration order (the writers' order and the array form's).
/// Defaults come from T's own member initializers: a reader starts from T{}.
template <class T>
class RecordDef {
 public:
  enum class Kind { required, defaulted, optional };

  /// `name` as messages show it after "struct ": "KeyValue", or "variant Body::Raw".
  explicit RecordDef(std::string name) : name_(std::move(name)), expected_("struct " + name_) {}

  /// Required: absent is "missing field `key`"; null is a wrong type.
  template <class M>
  RecordDef& required(std::string_view key, M T::*m) { return add<M>(key, m, Kind::required); }
  /// Defaulted: absent keeps T{}'s value; null is a wrong type. Always written.
  template <class M>
  RecordDef& field(std::string_view key, M T::*m) { return add<M>(key, m, Kind::defaulted); }
  /// Defaulted, and left out by the writers when empty (a string or a list).
  template <class M>
  RecordDef& field_unless_empty(std::string_view key, M T::*m) {
    add<M>(key, m, Kind::defaulted);
    fields_.back().written = [m](const T& t) { return !(t.*m).empty(); };
    return *this;
  }
  /// Optional: absent and null both read as absent; written only when present.
  template <class M>
  RecordDef& optional(std::string_view key, std::optional<M> T::*m) {
    add<std::optional<M>>(key, m, Kind::optional);
    fields_.back().written = [m](const T& t) { return (t.*m).has_value(); };
    return *this;
  }
  /// The last field added must be given as an element in the array form (even if optional).
  RecordDef& array_required() { fields_.back().array_required = true; return *this; }
  /// The last field added is written only when `pred` holds.
  RecordDef& write_when(std::function<bool(const T&)> pred) { fields_.back().written = std::move(pred); return *this; }
  /// The last field added is read and never written.
  RecordDef& never_written() { fields_.back().written = [](const T&) { return false; }; return *this; }

  const std::string& name() const { return name_; }
  std::size_t size() const { return fields_.size(); }

  Status read(Input& in, T& out) const {
    return in.read_record(
        expected_, [&](Entries& e) { return read_map(e, out); }, [&](Elements& e) { return read_seq(e, out); });
  }
  void write(Writer& w, const T& v) const {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  /// The members alone, for records written inline (a union variant after its "type").
  void write_members(Writer& w, const T& v) const {
    for (const auto& f : fields_) {
      if (f.written && !f.written(v)) continue;
      w.key(f.key);
      f.write(w, v);
    }
  }

 private:
  struct Field {
    std::string_view key;
    Kind kind;
    bool array_required = false;
    std::function<Status(Input&, T&)> read;
    std::function<void(Writer&, const T&)> write;
    std::function<bool(const T&)> written;  // empty: always
  };

  template <class M, class P>
  RecordDef& add(std::string_view key, P m, Kind kind) {
    if (fields_.size() >= 64) throw std::logic_error("RecordDef: at most 64 fields");  // the reader's seen-set
    Field f{key, kind, false, {}, {}, {}};
    f.read = [m](Input& in, T& t) { return Codec<M>::read(in, t.*m); };
    f.write = [m](Writer& w, const T& t) { Codec<M>::write(w, t.*m); };
    fields_.push_back(std::move(f));
    return *this;
  }

  Status read_map(Entries& e, T& out) const {
    std::bitset<64> seen;
    for (;;) {
      bool more = false;
      std::string_view key;
      Input* v = nullptr;
      if (Status st = e.next(more, key, v); !st) return st;
      if (!more) break;
      std::size_t i = 0;
      while (i < fields_.size() && fields_[i].key != key) ++i;
      if (i == fields_.size()) {
        if (Status st = v->skip(); !st) return st;
        continue;
      }
      if (seen[i]) return duplicate_field(key);
      seen[i] = true;
      if (Status st = fields_[i].read(*v, out); !st) return st;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (!seen[i] && fields_[i].kind == Kind::required) return missing_field(fields_[i].key);
    return {};
  }

  Status read_seq(Elements& e, T& out) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      Input* el = nullptr;
      if (Status st = e.next(el); !st) return st;
      if (!el) {
        for (std::size_t j = i; j < fields_.size(); ++j)
          if (fields_[j].kind == Kind::required || fields_[j].array_required)
            return invalid_length(j, struct_with(expected_, fields_.size()));
        return {};
      }
      if (Status st = fields_[i].read(*el, out); !st) return st;
    }
    return {};
  }

  std::string name_;
  std::string expected_;
  std::vector<Field> fields_;
};

template <HasRecord T>
struct Codec<T> {
  static Status read(Input& in, T& out) { return T::json_record().read(in, out); }
  static void write(Writer& w, const T& v) { T::json_record().write(w, v); }
};

// ---- enumerations ---------------------------------------------------------------------------

template <HasEnumNames E>
struct Codec<E> {
  static Status read(Input& in, E& out) {
    std::size_t i = 0;
    if (Status st = in.read_enum(json_enum_names(E{}), i); !st) return st;
    out = static_cast<E>(i);
    return {};
  }
  static void write(Writer& w, E v) { w.string(json_enum_names(E{})[static_cast<std::size_t>(v)]); }
};

/// The member name of an enumeration value.
template <HasEnumNames E>
std::string_view enum_name(E v) { return json_enum_names(E{})[static_cast<std::size_t>(v)]; }

// ---- unions tagged by "type" ----------------------------------------------------------------

/// A fieldless variant: members set aside are ignored; in the array form nothing may follow the tag.
Status read_unit_variant(Input& content);

/// Reads a std::variant (or a class derived from one) whose alternative i has tag tags[i].
/// Empty alternatives are fieldless variants; the others need a Codec (usually a RecordDef
/// named "variant Union::Name").
template <class... Alts>
Status read_tagged_variant(Input& in, std::string_view expected, Names tags, std::variant<Alts...>& out) {
  std::size_t index = 0;
  Content content;
  if (Status st = in.read_tagged(expected, tags, index, content); !st) return st;
  Status result;
  std::size_t i = 0;
  auto try_one = [&]<class A>(A*) {
    if (i++ != index) return;
    A alt{};
    if constexpr (std::is_empty_v<A>) result = read_unit_variant(content.input());
    else result = Codec<A>::read(content.input(), alt);
    if (result) out = std::move(alt);
  };
  (try_one(static_cast<Alts*>(nullptr)), ...);
  return result;
}

/// Writes "type" first, then the alternative's members in declaration order.
template <class... Alts>
void write_tagged_variant(Writer& w, Names tags, const std::variant<Alts...>& v) {
  w.begin_object();
  w.key("type");
  w.string(tags[v.index()]);
  std::visit(
      [&]<class A>(const A& alt) {
        if constexpr (!std::is_empty_v<A>) A::json_record().write_members(w, alt);
      },
      v);
  w.end_object();
}

// ---- built-in codecs ------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static Status read(Input& in, std::string& out) { return in.read_string(out, "a string"); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct Codec<bool> {
  static Status read(Input& in, bool& out) { return in.read_bool(out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};
template <>
struct Codec<std::uint16_t> {
  static Status read(Input& in, std::uint16_t& out) {
    std::uint64_t n = 0;
    Status st = in.read_u64(n, 0xFFFF, "u16");
    if (st) out = static_cast<std::uint16_t>(n);
    return st;
  }
  static void write(Writer& w, std::uint16_t v) { w.u64(v); }
};
template <>
struct Codec<std::uint32_t> {
  static Status read(Input& in, std::uint32_t& out) {
    std::uint64_t n = 0;
    Status st = in.read_u64(n, 0xFFFFFFFFu, "u32");
    if (st) out = static_cast<std::uint32_t>(n);
    return st;
  }
  static void write(Writer& w, std::uint32_t v) { w.u64(v); }
};
template <>
struct Codec<std::uint64_t> {
  static Status read(Input& in, std::uint64_t& out) { return in.read_u64(out, std::numeric_limits<std::uint64_t>::max(), "u64"); }
  static void write(Writer& w, std::uint64_t v) { w.u64(v); }
};
template <>
struct Codec<std::int64_t> {
  static Status read(Input& in, std::int64_t& out) { return in.read_i64(out); }
  static void write(Writer& w, std::int64_t v) { w.i64(v); }
};
template <>
struct Codec<double> {
  static Status read(Input& in, double& out) { return in.read_f64(out); }
  static void write(Writer& w, double v) { w.f64(v); }
};
template <>
struct Codec<Value> {
  static Status read(Input& in, Value& out) { return in.read_any(out); }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class E>
struct Codec<std::vector<E>> {
  static Status read(Input& in, std::vector<E>& out) {
    return in.read_seq("a sequence", [&](Elements& els) -> Status {
      for (;;) {
        Input* el = nullptr;
        if (Status st = els.next(el); !st) return st;
        if (!el) return {};
        E item{};
        if (Status st = Codec<E>::read(*el, item); !st) return st;
        out.push_back(std::move(item));
      }
    });
  }
  static void write(Writer& w, const std::vector<E>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<E>::write(w, e);
    w.end_array();
  }
};

template <class E>
struct Codec<std::optional<E>> {
  static Status read(Input& in, std::optional<E>& out) {
    bool is_null = false;
    if (Status st = in.read_null(is_null); !st) return st;
    if (is_null) {
      out.reset();
      return {};
    }
    E item{};
    if (Status st = Codec<E>::read(in, item); !st) return st;
    out = std::move(item);
    return {};
  }
  static void write(Writer& w, const std::optional<E>& v) {
    if (v) Codec<E>::write(w, *v);
    else w.null();
  }
};

/// A map from string keys: read from an object (repeated keys in text: the last wins), written in key order.
template <class E>
struct Codec<std::map<std::string, E>> {
  static Status read(Input& in, std::map<std::string, E>& out) {
    return in.read_map("a map", [&](Entries& es) -> Status {
      for (;;) {
        bool more = false;
        std::string_view key;
        Input* v = nullptr;
        if (Status st = es.next(more, key, v); !st) return st;
        if (!more) return {};
        E item{};
        std::string k(key);
        if (Status st = Codec<E>::read(*v, item); !st) return st;
        out[std::move(k)] = std::move(item);
      }
    });
  }
  static void write(Writer& w, const std::map<std::string, E>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<E>::write(w, e);
    }
    w.end_object();
  }
};

}  // namespace molvek::json
