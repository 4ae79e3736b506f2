#pragma once
// A JSON body read once into one flat array of nodes (a tape): every container knows where its
// subtree ends and every string lives in one shared arena. Building it costs a fraction of a
// tree of values, which matters when a check run reads dozens of paths from a 5 MB body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molvek::check {

class JsonNode;

/// One parsed JSON text. Immutable once built; any thread may read it.
class JsonDocument {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, number, string, object, array, key };

  /// Containers nested deeper than this make the text unreadable (the parser stays iterative,
  /// this bounds what a hostile body can make us hold).
  static constexpr std::size_t kMaxDepth = 1024;

  /// The document of `text`, or nullopt when it is not exactly one JSON value (white space
  /// around it allowed) or nests deeper than kMaxDepth. Pure.
  static std::optional<JsonDocument> parse(std::string_view text);

  JsonNode root() const;

 private:
  friend class JsonNode;
  friend struct TapeBuilder;
  struct Node {
    Kind kind;
    std::uint32_t size;   // string/key: length in bytes; container: number of elements or members
    std::uint64_t value;  // string/key: arena offset; container: index one past its subtree;
                          // boolean 0/1; numbers bit for bit
  };
  std::vector<Node> nodes_;
  std::string arena_;
};

/// A value inside a JsonDocument; cheap to copy, valid while the document lives.
class JsonNode {
 public:
  using Kind = JsonDocument::Kind;
  JsonNode(const JsonDocument& doc, std::uint32_t at) : doc_(&doc), at_(at) {}

  Kind kind() const { return node().kind; }
  /// Where the value sits in its document: equal for the same value, so a key for caches.
  std::uint32_t index() const { return at_; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_container() const { return is_object() || is_array(); }
  bool is_scalar() const { return !is_container() && kind() != Kind::null; }  // string, number or boolean
  /// The content of a string (or key), unescaped.
  std::string_view text() const;
  /// Elements of an array or members of an object.
  std::size_t size() const { return is_container() ? node().size : 0; }

  bool is_number() const { return kind() == Kind::integer || kind() == Kind::unsigned_integer || kind() == Kind::number; }
  /// A boolean's value; false for anything else.
  bool boolean() const { return kind() == Kind::boolean && node().value != 0; }
  /// A number's value as a double (64-bit integers rounded); 0 for anything else.
  double number() const;
  /// The exact value of an integer node (Kind::integer / Kind::unsigned_integer); 0 otherwise.
  std::int64_t signed_value() const;
  std::uint64_t unsigned_value() const { return kind() == Kind::unsigned_integer ? node().value : 0; }
  /// The array's element at `index`, or nullopt when out of range or not an array.
  std::optional<JsonNode> element(std::uint64_t index) const;
  /// The object's member named exactly `key` (the last one when repeated), or nullopt.
  std::optional<JsonNode> member(std::string_view key) const;

  /// Visits the members of an object in document order: fn(key, value) returns false to stop.
  template <class Fn>
  void for_each_member(Fn&& fn) const {
    if (!is_object()) return;
    for (std::uint32_t i = at_ + 1; i < end(at_);) {
      JsonNode value(*doc_, i + 1);
      if (!fn(JsonNode(*doc_, i).text(), value)) return;
      i = end(i + 1);
    }
  }

  /// Visits the elements of an array in order: fn(index, value) returns false to stop.
  template <class Fn>
  void for_each_element(Fn&& fn) const {
    if (!is_array()) return;
    std::uint64_t index = 0;
    for (std::uint32_t i = at_ + 1; i < end(at_); i = end(i))
      if (!fn(index++, JsonNode(*doc_, i))) return;
  }

  /// The compact JSON text: members in document order, numbers in their shortest round-trip
  /// form (1e3 gives 1000.0), strings escaped as the JSON writers escape them.
  std::string compact_text() const;
  /// A string's content, else the compact text: how a check reads a found value.
  std::string value_text() const;

 private:
  const JsonDocument::Node& node() const { return doc_->nodes_[at_]; }
  std::uint32_t end(std::uint32_t i) const;  // one past the subtree at i
  const JsonDocument* doc_;
  std::uint32_t at_;
};

}  // namespace molvek::check
