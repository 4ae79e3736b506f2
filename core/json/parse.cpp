/*
 * Turns JSON text into an ordered Value by handling the library's parse events instead of letting
 * it build the tree. Builder keeps a stack of open containers; a finished value goes into the
 * container on top, or becomes the root when the stack is empty. Object members pass through
 * put_member, which settles repeated keys without scanning a large object for every name. Failure
 * is reported as an empty optional, without the parser's message.
 */
#include "core/json/parse.hpp"

#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

namespace molvek::json {

// A repeated key keeps its first position and takes the last value: a:1, b:2, a:3 ends as a:3,
// b:2. The index must belong to this object alone, start empty, and be passed on every call,
// because it stores member positions.
void put_member(Value& object, std::unordered_map<std::string, std::size_t>& index, std::string key, Value value) {
  auto& members = object.get_ref<Value::object_t&>();
  // Small objects, the common case, are scanned; the index is built when one grows past them.
  constexpr std::size_t kScanned = 16;
  if (index.empty() && members.size() < kScanned) {
    for (auto& member : members)
      if (member.first == key) {
        member.second = std::move(value);
        return;
      }
  } else {
    // Runs once, on the first call that finds 16 members; the index is non-empty afterwards.
    if (index.empty())
      for (std::size_t i = 0; i < members.size(); ++i) index.emplace(std::next(members.begin(), static_cast<std::ptrdiff_t>(i))->first, i);
    // key is copied here, not moved, because a new member still needs it below.
    auto [it, added] = index.try_emplace(key, members.size());
    if (!added) {
      std::next(members.begin(), static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
      return;
    }
  }
  // The vector's own emplace_back: ordered_map's emplace would scan every member for the name.
  members.emplace_back(std::move(key), std::move(value));
}

namespace {

// Builds the value from the parser's events; each open object keeps its name index.
class Builder : public nlohmann::json_sax<Value> {
 public:
  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t& v) override { return put(Value(std::move(v))); }
  bool start_object(std::size_t) override {
    stack_.push_back(Frame{Value::object(), {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    // Held in the frame until the member's value is complete. A nested container pushes its own
    // frame, so the outer key survives.
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    stack_.push_back(Frame{Value::array(), {}, {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  std::optional<Value> take() {
    if (failed_ || !done_) return std::nullopt;
    return std::move(root_);
  }

 private:
  struct Frame {
    Value value;
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
  };

  bool close() {
    // The value must be moved out before the pop, so that put() sees the enclosing container on
    // top.
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }

  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return true;
    }
    Frame& parent = stack_.back();
    if (parent.value.is_array()) parent.value.get_ref<Value::array_t&>().push_back(std::move(v));
    else put_member(parent.value, parent.index, std::move(parent.key), std::move(v));
    return true;
  }

  std::vector<Frame> stack_;
  Value root_;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace

std::optional<Value> parse_value(std::string_view text) {
  Builder builder;
  // The last two arguments make trailing characters an error and refuse comments.
  if (!Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json, true, false))
    return std::nullopt;
  return builder.take();
}

}  // namespace molvek::json
