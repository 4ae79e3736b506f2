// Reading already-parsed values (command arguments, JSON values, buffered union content).

#include <limits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"

namespace molvek::json {
namespace {

// Reads typed data out of an already parsed Value: a read call checks the kind of the value behind
// v_, then fills its output or returns an error status. Arrays and objects go to the caller's
// callback through ValueElements and ValueEntries, which lend a child input one level deeper, so
// nested reads recurse through the callbacks until the depth limit stops them. For a tagged union,
// read_tagged finds the tag first and then lends the same value to a Content, whose input hides
// the tag and reads in buffered mode.
Status too_deep() { return fault("recursion limit exceeded"); }

// One child input is reused for all elements, so the pointer handed out by next serves only until
// the following call. The array is held by reference and must outlive this object.
class ValueElements final : public Elements {
 public:
  ValueElements(const Value& arr, std::size_t start, bool buffered, std::size_t depth)
      : arr_(arr), i_(start), start_(start), buffered_(buffered), depth_(depth) {}
  Status next(Input*& element) override {
    if (i_ >= arr_.size()) {
      element = nullptr;
      return {};
    }
    child_.reset(arr_[i_++], buffered_, depth_);
    element = &child_;
    return {};
  }
  // Counts from start_, so a skipped tag is left out: with start 1 and two elements read, i_ is 3
  // and the result is 2.
  std::size_t consumed() const { return i_ - start_; }
  // The subtraction is unsigned, so i_ must not pass the array size. A start of 1 therefore needs
  // a non-empty array, which read_tagged checks before it lends one.
  std::size_t remaining() const { return arr_.size() - i_; }

 private:
  const Value& arr_;
  std::size_t i_, start_;
  bool buffered_;
  std::size_t depth_;
  ValueInput child_;
};

class ValueEntries final : public Entries {
 public:
  ValueEntries(const Value& obj, std::string_view hidden, bool buffered, std::size_t depth)
      : it_(obj.begin()), end_(obj.end()), hidden_(hidden), buffered_(buffered), depth_(depth) {}
  // Hidden entries are skipped before the end test, so a hidden key in last place ends the map
  // cleanly. An empty hidden_ turns skipping off, and a member whose key is empty is still
  // delivered.
  Status next(bool& more, std::string_view& key, Input*& value) override {
    while (it_ != end_ && !hidden_.empty() && it_.key() == hidden_) ++it_;
    if (it_ == end_) {
      more = false;
      return {};
    }
    more = true;
    key = it_.key();
    child_.reset(it_.value(), buffered_, depth_);
    value = &child_;
    ++it_;
    return {};
  }

 private:
  Value::const_iterator it_, end_;
  std::string_view hidden_;
  bool buffered_;
  std::size_t depth_;
  ValueInput child_;
};

}  // namespace

Status ValueInput::read_string(std::string& out, std::string_view expected) {
  if (!v_->is_string()) return invalid_type(describe(*v_), expected);
  out = v_->get_ref<const std::string&>();
  return {};
}

Status ValueInput::read_bool(bool& out) {
  if (!v_->is_boolean()) return invalid_type(describe(*v_), "a boolean");
  out = v_->get<bool>();
  return {};
}

Status ValueInput::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // those above the int64 maximum would turn negative in the branch below.
  if (v_->is_number_unsigned()) {
    std::uint64_t n = v_->get<std::uint64_t>();
    if (n > max) return invalid_value(describe(*v_), expected);
    out = n;
    return {};
  }
  if (v_->is_number_integer()) {
    std::int64_t n = v_->get<std::int64_t>();
    // The sign is tested before the cast, since -1 would become 2^64-1 and pass when max is the
    // full 64-bit range.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return invalid_value(describe(*v_), expected);
    out = static_cast<std::uint64_t>(n);
    return {};
  }
  return invalid_type(describe(*v_), expected);
}

Status ValueInput::read_i64(std::int64_t& out) {
  if (v_->is_number_unsigned()) {
    std::uint64_t n = v_->get<std::uint64_t>();
    // Unsigned storage reaches 2^64-1, so 9223372036854775808 is refused here instead of wrapping
    // to a negative number.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(describe(*v_), "i64");
    out = static_cast<std::int64_t>(n);
    return {};
  }
  if (v_->is_number_integer()) {
    out = v_->get<std::int64_t>();
    return {};
  }
  return invalid_type(describe(*v_), "i64");
}

Status ValueInput::read_f64(double& out) {
  // Integers pass too: 3 reads as 3.0, and magnitudes above 2^53 may be rounded.
  if (!v_->is_number()) return invalid_type(describe(*v_), "f64");
  out = v_->get<double>();
  return {};
}

Status ValueInput::read_null(bool& is_null) {
  is_null = v_->is_null();
  return {};
}

Status ValueInput::read_seq(std::string_view expected, FnRef<Status(Elements&)> body) {
  if (!v_->is_array()) return invalid_type(describe(*v_), expected);
  // The array check above means the map callback can't run; delegating shares the depth and
  // leftover checks of read_record.
  return read_record(expected, [](Entries&) -> Status { return {}; }, body);
}

Status ValueInput::read_map(std::string_view expected, FnRef<Status(Entries&)> body) {
  if (!v_->is_object()) return invalid_type(describe(*v_), expected);
  // Tests the level the children would have, before the callback can recurse into them.
  if (depth_ + 1 >= kDepthLimit) return too_deep();
  ValueEntries entries(*v_, skip_key_, buffered_, depth_ + 1);
  return body(entries);
}

Status ValueInput::read_record(std::string_view expected, FnRef<Status(Entries&)> on_map, FnRef<Status(Elements&)> on_seq) {
  if (v_->is_object()) return read_map(expected, on_map);
  if (!v_->is_array()) return invalid_type(describe(*v_), expected);
  if (depth_ + 1 >= kDepthLimit) return too_deep();
  ValueElements elements(*v_, skip_first_ ? 1 : 0, buffered_, depth_ + 1);
  if (Status st = on_seq(elements); !st) return st;
  if (elements.remaining() == 0) return {};
  // Elements left over: the wording depends on where the array came from.
  if (buffered_)
    return invalid_length(elements.consumed() + elements.remaining(), elements_in_sequence(elements.consumed()));
  // Here the full array size is reported. The buffered branch leaves out a skipped tag: four
  // elements with the tag skipped and two read give 2 consumed plus 1 remaining, so length 3.
  return invalid_length(v_->size(), "fewer elements in array");
}

// Accepts a bare name or a map with the name as its single key. For the map form, index is already
// set when the payload is checked, so it can change even though the call fails.
Status ValueInput::read_enum(Names names, std::size_t& index) {
  auto find = [&](const std::string& name) -> Status {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) {
        index = i;
        return {};
      }
    return unknown_variant(name, names);
  };
  if (v_->is_string()) return find(v_->get_ref<const std::string&>());
  if (v_->is_object()) {
    if (v_->size() != 1) return invalid_value("map", "map with a single key");
    auto it = v_->begin();
    if (Status st = find(it.key()); !st) return st;
    const Value& unit = it.value();
    // The payload must be null, but buffered input also accepts an empty object as a unit.
    if (unit.is_null() || (buffered_ && unit.is_object() && unit.empty())) return {};
    return invalid_type(describe(unit), "unit");
  }
  return invalid_type(describe(*v_), "string or map");
}

Status ValueInput::read_tagged(std::string_view expected, Names tags, std::size_t& index, Content& content) {
  auto tag = [&](const Value& t) -> Status {
    if (!t.is_string()) return invalid_type(describe(t), "variant identifier");
    const std::string& s = t.get_ref<const std::string&>();
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (tags[i] == s) {
        index = i;
        return {};
      }
    return unknown_variant(s, tags);
  };
  if (v_->is_object()) {
    if (depth_ + 1 >= kDepthLimit) return too_deep();
    auto it = v_->find("type");
    if (it == v_->end()) return missing_field("type");
    if (Status st = tag(*it); !st) return st;
    // Passes depth_ without adding one, because the content is this same value read again and
    // read_map adds the level itself.
    content.borrow(*v_, false, depth_);
    return {};
  }
  if (v_->is_array()) {
    if (depth_ + 1 >= kDepthLimit) return too_deep();
    // Must precede the [0] access, which is undefined on an empty array.
    if (v_->empty()) return missing_field("type");
    if (Status st = tag((*v_)[0]); !st) return st;
    content.borrow(*v_, true, depth_);
    return {};
  }
  return invalid_type(describe(*v_), expected);
}

Status ValueInput::read_any(Value& out) {
  // Copying a value recurses, so measure its depth first, without recursion.
  std::vector<std::pair<const Value*, std::size_t>> todo{{v_, depth_}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    // Same bound as read_map and read_record; scalars were skipped above, so only containers
    // count, even empty ones.
    if (d + 1 >= kDepthLimit) return too_deep();
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  out = *v_;
  return {};
}

void Content::own(Value v, std::size_t depth) {
  // Stored first because in_ reads from owned_ rather than from the parameter.
  owned_ = std::move(v);
  in_.reset(owned_, true, depth);
}

// The value stays with the caller and must outlive this content. Only one kind of hiding is
// active: the first element for arrays, or the "type" key for objects.
void Content::borrow(const Value& v, bool first_element_is_tag, std::size_t depth) {
  in_.reset(v, true, depth);
  in_.hide(first_element_is_tag, first_element_is_tag ? std::string_view{} : std::string_view{"type"});
}

}  // namespace molvek::json
