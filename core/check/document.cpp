// The tape builder runs inside nlohmann's SAX parser, which is iterative and does the lexing and
// UTF-8 validation; the builder only appends nodes, so no tree of values is ever allocated.

#include "core/check/document.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json/encode.hpp"

namespace molvek::check {

namespace {

// Goes through memcpy because reading a double or signed integer through a pointer of another type
// is undefined behaviour. T may be at most 8 bytes wide.
template <class T>
std::uint64_t bits_of(T v) {
  std::uint64_t out = 0;
  std::memcpy(&out, &v, sizeof v);
  return out;
}
template <class T>
T from_bits(std::uint64_t b) {
  T out{};
  std::memcpy(&out, &b, sizeof out);
  return out;
}

}  // namespace

// Receives the SAX parser's events and appends one node for each value or key, in document order;
// a callback that returns false stops the parse. {"a":[1,2]} becomes object, key, array, 1, 2 at
// indices 0 to 4: the object has size 1, the array size 2, and both hold 5 as their end.
struct TapeBuilder {
  using Kind = JsonDocument::Kind;
  JsonDocument& doc;
  std::vector<std::uint32_t> open;  // indices of the containers not yet closed

  // An array counts its elements, an object its keys (a member's value does not count again).
  bool add(Kind kind, std::uint32_t size, std::uint64_t value) {
    // Node indices are 32-bit throughout, so a tape that would outgrow them is refused rather than
    // wrapped.
    if (doc.nodes_.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    if (!open.empty()) {
      auto& parent = doc.nodes_[open.back()];
      // Must come before the push_back below, which may reallocate nodes_ and leave `parent`
      // dangling.
      if (parent.kind == Kind::array || kind == Kind::key) ++parent.size;
    }
    doc.nodes_.push_back({kind, size, value});
    return true;
  }
  bool text(Kind kind, const std::string& s) {
    if (s.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    // Taken before the append, so it points at the first byte of this string.
    const std::uint64_t offset = doc.arena_.size();
    doc.arena_ += s;
    return add(kind, static_cast<std::uint32_t>(s.size()), offset);
  }
  bool start(Kind kind) {
    // The 1024th open container is accepted, the 1025th refused. The node is added before its
    // index goes on `open`, so it counts in its parent and not in itself.
    if (open.size() >= JsonDocument::kMaxDepth || !add(kind, 0, 0)) return false;
    open.push_back(static_cast<std::uint32_t>(doc.nodes_.size() - 1));
    return true;
  }
  bool finish() {
    // Replaces the 0 that start() stored: everything appended since then belongs to this
    // container, so the current node count is one past its subtree.
    doc.nodes_[open.back()].value = doc.nodes_.size();
    open.pop_back();
    return true;
  }

  bool null() { return add(Kind::null, 0, 0); }
  bool boolean(bool b) { return add(Kind::boolean, 0, b ? 1 : 0); }
  bool number_integer(std::int64_t n) { return add(Kind::integer, 0, bits_of(n)); }
  bool number_unsigned(std::uint64_t n) { return add(Kind::unsigned_integer, 0, n); }
  // A literal beyond the 64-bit range (1e400) makes the text unreadable, as a strict reader says.
  bool number_float(double d, const std::string&) { return std::isfinite(d) && add(Kind::number, 0, bits_of(d)); }
  bool string(std::string& s) { return text(Kind::string, s); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return start(Kind::object); }
  bool key(std::string& k) { return text(Kind::key, k); }
  bool end_object() { return finish(); }
  bool start_array(std::size_t) { return start(Kind::array); }
  bool end_array() { return finish(); }
  // Returning false makes sax_parse answer false for malformed text, which parse() turns into
  // nullopt.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

std::optional<JsonDocument> JsonDocument::parse(std::string_view text) {
  JsonDocument doc;
  // Both reserves are only estimates to save reallocations; the vectors still grow when the text
  // needs more.
  doc.nodes_.reserve(text.size() / 8 + 1);
  doc.arena_.reserve(text.size() / 2);
  TapeBuilder builder{doc, {}};
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (doc.nodes_.empty()) return std::nullopt;
  return doc;
}

// The outermost value is the first one appended, hence index 0; parse() never hands out a document
// with no nodes.
JsonNode JsonDocument::root() const { return JsonNode(*this, 0); }

// The view points into the document's arena, so it must not outlive the document.
std::string_view JsonNode::text() const {
  const auto& n = node();
  if (n.kind != Kind::string && n.kind != Kind::key) return {};
  return std::string_view(doc_->arena_).substr(n.value, n.size);
}

// For a key this gives the index of its value, not of the next member.
std::uint32_t JsonNode::end(std::uint32_t i) const {
  const auto& n = doc_->nodes_[i];
  if (n.kind == Kind::object || n.kind == Kind::array) return static_cast<std::uint32_t>(n.value);
  return i + 1;
}

double JsonNode::number() const {
  const auto& n = node();
  switch (n.kind) {
    case Kind::integer: return static_cast<double>(from_bits<std::int64_t>(n.value));
    case Kind::unsigned_integer: return static_cast<double>(n.value);
    case Kind::number: return from_bits<double>(n.value);
    default: return 0;
  }
}

// The parser reports a literal without a minus sign as unsigned, so 5 gives 0 here and -5 gives
// -5.
std::int64_t JsonNode::signed_value() const {
  return kind() == Kind::integer ? from_bits<std::int64_t>(node().value) : 0;
}

// Walks from the first element, so the cost grows with `index`, but each step jumps over a whole
// subtree. In [[1,2],3], element 1 goes from node 1 straight to node 4.
std::optional<JsonNode> JsonNode::element(std::uint64_t index) const {
  if (!is_array() || index >= node().size) return std::nullopt;
  std::uint32_t i = at_ + 1;
  for (std::uint64_t k = 0; k < index; ++k) i = end(i);
  return JsonNode(*doc_, i);
}

// The callback returns true even after a match, so that a later duplicate replaces an earlier one.
std::optional<JsonNode> JsonNode::member(std::string_view key) const {
  std::optional<JsonNode> found;
  for_each_member([&](std::string_view k, JsonNode v) {
    if (k == key) found = v;
    return true;
  });
  return found;
}

std::string JsonNode::compact_text() const {
  std::string out;
  json::TextWriter w(out);
  std::vector<std::pair<std::uint32_t, Kind>> open;  // end index and kind of each open container
  const std::uint32_t stop = end(at_);
  for (std::uint32_t i = at_; i < stop; ++i) {
    // Closes the containers that end just before node i is written, innermost first; a loop, since
    // several may end at the same index.
    while (!open.empty() && open.back().first == i) {
      open.back().second == Kind::object ? w.end_object() : w.end_array();
      open.pop_back();
    }
    const auto& n = doc_->nodes_[i];
    switch (n.kind) {
      case Kind::null: w.null(); break;
      case Kind::boolean: w.boolean(n.value != 0); break;
      case Kind::integer: w.i64(from_bits<std::int64_t>(n.value)); break;
      case Kind::unsigned_integer: w.u64(n.value); break;
      case Kind::number: w.f64(from_bits<double>(n.value)); break;
      case Kind::string: w.string(JsonNode(*doc_, i).text()); break;
      case Kind::key: w.key(JsonNode(*doc_, i).text()); break;
      case Kind::object:
      case Kind::array:
        n.kind == Kind::object ? w.begin_object() : w.begin_array();
        open.emplace_back(static_cast<std::uint32_t>(n.value), n.kind);
        break;
    }
  }
  // Containers whose end equals `stop` are still open here, because the loop above never reaches
  // that index. For [[1]] both arrays end at 3 and close here.
  while (!open.empty()) {
    open.back().second == Kind::object ? w.end_object() : w.end_array();
    open.pop_back();
  }
  return out;
}

// The string "5" and the number 5 therefore read the same, without quotes; a string nested in a
// container keeps its quotes.
std::string JsonNode::value_text() const {
  if (kind() == Kind::string) return std::string(text());
  return compact_text();
}

}  // namespace molvek::check
