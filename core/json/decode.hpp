#pragma once
// Reading JSON into typed records with exact, person-readable error texts.
//
// Every reader works on an `Input`: one JSON value about to be read. Three kinds exist:
//   - `ValueInput` over an already-parsed `Value` (command arguments and JSON values; the
//     parser that built it kept the last of repeated keys, so duplicates cannot occur),
//   - `ValueInput` in buffered mode, over the members of a tagged union that were set aside
//     (inside a union, enumerations also accept an empty object, and over-long arrays say
//     "expected N elements in sequence"),
//   - `TextInput` over JSON text: a strict streaming reader that sees repeated keys, keeps
//     line and column, refuses trailing characters and limits nesting.
// Codecs (record.hpp) are written once against `Input` and serve all three.
//
// Internal convention: a fault is a `Status` whose Error.message is the text; a text reader
// places it by setting Error.line and Error.column (line 0: not placed yet). The public entry
// points (`read_value`, `read_text`) add the position to Error.message (" at line L column C")
// and keep it in those fields.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/util/result.hpp"

namespace molvek::json {

/// The one JSON value type of the system: objects keep their members in insertion order.
using Value = nlohmann::ordered_json;

/// A container nested this many levels deep fails with "recursion limit exceeded" (text and values).
inline constexpr std::size_t kDepthLimit = 128;

/// The names of an enumeration's members or a union's tags, in declaration order.
using Names = std::span<const std::string_view>;

// ---- error texts -------------------------------------------------------------------------

/// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
/// The text of a found string: "string \"x\"" with the string escaped.
std::string describe_string(std::string_view s);
/// The text of a found float, formatted as the shortest round-trip form ("2.5", "100.0", "1e20").
std::string describe_float(double d);
/// "`a` or `b`" for two names, "one of `a`, `b`, `c`" otherwise ("there are no variants" for none).
std::string expected_names(Names names);

Error fault(std::string message);                                        // Errc::invalid_input
Error invalid_type(std::string_view found, std::string_view expected);   // "invalid type: {}, expected {}"
Error invalid_value(std::string_view found, std::string_view expected);  // "invalid value: {}, expected {}"
Error invalid_length(std::size_t n, std::string_view expected);          // "invalid length {}, expected {}"
Error missing_field(std::string_view key);                               // "missing field `key`"
Error duplicate_field(std::string_view key);                             // "duplicate field `key`"
Error unknown_variant(std::string_view name, Names names);               // "unknown variant `x`, expected ..."
/// "struct X with N elements" / "... with 1 element".
std::string struct_with(std::string_view name, std::size_t fields);
/// "N elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t n);

/// Joins message and position: the text a person reads. Use on a Status that left the kit.
Error finish(Error e);

/// The words of an exception of nlohmann-json's own parser and accessors without the tag its
/// what() starts with ("[json.exception.parse_error.101] "); any other text as it is. Pure.
std::string library_text(const std::exception& e);

// ---- a tiny non-owning callable reference (no allocation per call) -------------------------

template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
  FnRef(F&& f) noexcept  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// ---- the reading interface ---------------------------------------------------------------

class Input;

/// The members of an object being read, in order.
class Entries {
 public:
  virtual ~Entries() = default;
  /// Moves to the next member: `more` false at the end; else `key` (valid until the next call)
  /// and `value`, which must be read or skipped exactly once before the next call.
  virtual Status next(bool& more, std::string_view& key, Input*& value) = 0;
};

/// The elements of an array being read, in order.
class Elements {
 public:
  virtual ~Elements() = default;
  /// Moves to the next element: `element` is null at the end; read it exactly once.
  virtual Status next(Input*& element) = 0;
};

/// One JSON value about to be read. Each read consumes the value (or fails).
class Input {
 public:
  virtual ~Input() = default;
  /// A JSON string; otherwise invalid type with `expected` ("a string").
  virtual Status read_string(std::string& out, std::string_view expected) = 0;
  virtual Status read_bool(bool& out) = 0;  // expected "a boolean"
  /// A JSON integer 0..max; negative or larger: invalid value; fraction/exponent/other: invalid type.
  virtual Status read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) = 0;
  virtual Status read_i64(std::int64_t& out) = 0;  // expected "i64"
  virtual Status read_f64(double& out) = 0;        // any number; expected "f64"
  /// For optional values: when null comes next, consumes it and sets is_null; else reads nothing.
  virtual Status read_null(bool& is_null) = 0;
  /// An array; `body` walks its elements. Otherwise invalid type with `expected` ("a sequence").
  virtual Status read_seq(std::string_view expected, FnRef<Status(Elements&)> body) = 0;
  /// An object; `body` walks its members. Otherwise invalid type with `expected` ("a map").
  virtual Status read_map(std::string_view expected, FnRef<Status(Entries&)> body) = 0;
  /// A record: an object goes to `on_map`, an array to `on_seq` (which reads at most as many
  /// elements as the record has fields); anything else fails expecting `expected` ("struct X").
  /// Elements beyond those read fail as the input's kind requires.
  virtual Status read_record(std::string_view expected, FnRef<Status(Entries&)> on_map,
                             FnRef<Status(Elements&)> on_seq) = 0;
  /// A plain enumeration: the member's name, or an object whose one key is the name (value null;
  /// in buffered mode also {}). Sets `index` into `names`.
  virtual Status read_enum(Names names, std::size_t& index) = 0;
  /// A union tagged by "type": finds the tag (matched against `tags` when met), sets aside every
  /// other member (or the elements after the tag) into `content`, in order. `expected` names the
  /// union ("internally tagged enum Body").
  virtual Status read_tagged(std::string_view expected, Names tags, std::size_t& index, class Content& content) = 0;
  /// Any JSON value, as it is (free-form members). Repeated keys in text: the last one wins.
  virtual Status read_any(Value& out) = 0;
  /// Skips one value, whatever it holds.
  virtual Status skip() = 0;
};

/// Reads an already-parsed value: command arguments and JSON values (and, buffered, union content).
class ValueInput final : public Input {
 public:
  explicit ValueInput(const Value& v, bool buffered = false, std::size_t depth = 0) : v_(&v), buffered_(buffered), depth_(depth) {}
  ValueInput() = default;
  void reset(const Value& v, bool buffered, std::size_t depth) { v_ = &v; buffered_ = buffered; depth_ = depth; skip_first_ = false; skip_key_ = {}; }
  /// Union content over the original value: leaves out the first array element or the tag member.
  void hide(bool first_element, std::string_view key) { skip_first_ = first_element; skip_key_ = key; }

  Status read_string(std::string& out, std::string_view expected) override;
  Status read_bool(bool& out) override;
  Status read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) override;
  Status read_i64(std::int64_t& out) override;
  Status read_f64(double& out) override;
  Status read_null(bool& is_null) override;
  Status read_seq(std::string_view expected, FnRef<Status(Elements&)> body) override;
  Status read_map(std::string_view expected, FnRef<Status(Entries&)> body) override;
  Status read_record(std::string_view expected, FnRef<Status(Entries&)> on_map, FnRef<Status(Elements&)> on_seq) override;
  Status read_enum(Names names, std::size_t& index) override;
  Status read_tagged(std::string_view expected, Names tags, std::size_t& index, Content& content) override;
  Status read_any(Value& out) override;
  Status skip() override { return {}; }

 private:
  const Value* v_ = nullptr;
  bool buffered_ = false;
  std::size_t depth_ = 0;
  bool skip_first_ = false;
  std::string_view skip_key_;
};

/// The members of a tagged union that were set aside, ready to be read as the variant's fields.
class Content {
 public:
  Content() = default;
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;
  /// The input over what was set aside (an object or an array).
  Input& input() { return outer_ ? *outer_ : in_; }

  // For readers: hold an owned copy (JSON text), or point into the original value.
  void own(Value v, std::size_t depth);
  void borrow(const Value& v, bool first_element_is_tag, std::size_t depth);
  /// For readers whose own input reads the content in place, the tag left out (no copy); IN
  /// outlives the content.
  void refer(Input& in) { outer_ = &in; }

 private:
  Value owned_;
  ValueInput in_;
  Input* outer_ = nullptr;
};

/// Reads JSON text strictly, as a stream: positions, repeated keys, trailing characters, depth.
class TextInput final : public Input {
 public:
  explicit TextInput(std::string_view text) : s_(text) {}

  Status read_string(std::string& out, std::string_view expected) override;
  Status read_bool(bool& out) override;
  Status read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) override;
  Status read_i64(std::int64_t& out) override;
  Status read_f64(double& out) override;
  Status read_null(bool& is_null) override;
  Status read_seq(std::string_view expected, FnRef<Status(Elements&)> body) override;
  Status read_map(std::string_view expected, FnRef<Status(Entries&)> body) override;
  Status read_record(std::string_view expected, FnRef<Status(Entries&)> on_map, FnRef<Status(Elements&)> on_seq) override;
  Status read_enum(Names names, std::size_t& index) override;
  Status read_tagged(std::string_view expected, Names tags, std::size_t& index, Content& content) override;
  Status read_any(Value& out) override;
  Status skip() override;

  /// After the top value: only white space may follow ("trailing characters").
  Status end();
  /// Gives a fault that has no position yet the reader's current position.
  Status place(Status st) const;

  // The tokenizer, public for the codecs' own use and for tests.
  int peek_ws();  // skips white space; the next byte or -1 at the end
  std::size_t offset() const { return i_; }

 private:
  friend class TextEntries;
  friend class TextElements;
  Error at(Error e, std::size_t index) const;  // stamps the position of index
  Error err(std::string msg) const;            // position of the reader
  Error peek_err(std::string msg) const;       // position including the next byte
  Status err_status(Error e) const;            // e at the reader's position
  Status fix(Status st) const;                 // stamps the reader's position when missing
  Status begin();                              // reads the ':' left after a member's key
  Status enter();                              // one level deeper, or "recursion limit exceeded"
  Status invalid_type_here(std::string_view expected);  // consumes a scalar and says what it was
  Status parse_str(std::string& out);          // after the opening quote
  Status parse_ident(std::string_view rest);
  struct Number { enum Kind { unsigned_, signed_, floating } kind = unsigned_; std::uint64_t u = 0; std::int64_t i = 0; double f = 0; };
  Status parse_number(Number& n);
  Status parse_value(Value& out, bool keep_duplicates);
  Status match_name(Names names, std::size_t& index);
  Status read_container(int open, FnRef<Status(Entries&)> on_map, FnRef<Status(Elements&)> on_seq);
  Status end_seq();
  Status end_map();

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = kDepthLimit;  // levels left
  bool colon_ = false;
  std::string scratch_;
};

}  // namespace molvek::json
