// The two writers and string hygiene: compact JSON text, ordered values, valid UTF-8 always.

#include <charconv>
#include <cmath>

#include "core/json/encode.hpp"
#include "core/util/utf8.hpp"

namespace molvek::json {

// Produces JSON through one set of calls with two results: TextWriter appends compact text to
// out_, while ValueWriter builds a tree under root_. Both expect balanced begin and end calls, and
// a key before a value inside an object. TextWriter tracks open containers as a stack of flags for
// placing commas; ValueWriter keeps a stack of pointers to the open containers and a pending key.
// Invalid UTF-8 is replaced on the way out, and f64 turns non-finite numbers into null.
std::string format_number(double d);  // errors.cpp: the shortest round-trip layout

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      // Stops the run at bytes needing an escape or a UTF-8 check, so plain ASCII is copied in one
      // append.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      bool whole = false;
      // Valid sequences are copied unescaped; a broken one becomes a single replacement character
      // for the n bytes skipped.
      const std::size_t n = util::utf8_step(s, i, whole);
      if (whole)
        out.append(s.data() + i, n);
      else
        out += util::kReplacementChar;
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Only control bytes below 0x20 get here, so two hex digits suffice: 0x1F appends 1 and f.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
  }
  out += '"';
}

Value sanitized(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      return util::is_utf8(s) ? v : Value(util::lossy_utf8(s));
    }
    case Value::value_t::array: {
      Value out = Value::array();
      for (const auto& e : v) out.push_back(sanitized(e));
      return out;
    }
    case Value::value_t::object: {
      Value out = Value::object();
      // Keys that become equal after repair collapse into one member holding the later value.
      for (auto it = v.begin(); it != v.end(); ++it) out[util::lossy_utf8(it.key())] = sanitized(it.value());
      return out;
    }
    default: return v;
  }
}

// ---- TextWriter --------------------------------------------------------------------------------

void TextWriter::comma() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}
// The comma belongs to the parent, so it must be settled before the new flag is pushed.
void TextWriter::begin_object() { comma(); out_ += '{'; first_.push_back(true); }
void TextWriter::key(std::string_view k) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  append_quoted(out_, k);
  out_ += ':';
  after_key_ = true;
}
void TextWriter::end_object() { out_ += '}'; first_.pop_back(); }
void TextWriter::begin_array() { comma(); out_ += '['; first_.push_back(true); }
void TextWriter::end_array() { out_ += ']'; first_.pop_back(); }
void TextWriter::string(std::string_view s) { comma(); append_quoted(out_, s); }
void TextWriter::boolean(bool b) { comma(); out_ += b ? "true" : "false"; }
void TextWriter::u64(std::uint64_t n) {
  comma();
  // The longest results, the uint64 maximum and the int64 minimum, take 20 characters, so to_chars
  // can't run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}
void TextWriter::i64(std::int64_t n) {
  comma();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}
void TextWriter::f64(double d) {
  comma();
  out_ += std::isfinite(d) ? format_number(d) : "null";
}
void TextWriter::null() { comma(); out_ += "null"; }
void TextWriter::value(const Value& v) {
  comma();
  // Indent -1 gives one line, false keeps non-ASCII text unescaped, and the replace handler
  // substitutes invalid bytes where the default would throw.
  out_ += v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// ---- ValueWriter -------------------------------------------------------------------------------

Value& ValueWriter::slot() {
  if (stack_.empty()) return root_;
  Value& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(nullptr);
    return top.back();
  }
  // Writers never repeat a key, so append without the ordered map's linear lookup.
  auto& members = static_cast<Value::object_t::Container&>(top.get_ref<Value::object_t&>());
  members.emplace_back(std::move(key_), nullptr);
  // A moved-from string has unspecified contents, so it is emptied explicitly.
  key_.clear();
  return members.back().second;
}
void ValueWriter::begin_object() {
  Value& s = slot();
  s = Value::object();
  // The pointer stays good while this container is open, because values are appended only to the
  // top of the stack and the parent can't grow and move its children.
  stack_.push_back(&s);
}
void ValueWriter::key(std::string_view k) { key_ = util::lossy_utf8(k); }
void ValueWriter::end_object() { stack_.pop_back(); }
void ValueWriter::begin_array() {
  Value& s = slot();
  s = Value::array();
  stack_.push_back(&s);
}
void ValueWriter::end_array() { stack_.pop_back(); }
void ValueWriter::string(std::string_view s) { slot() = util::lossy_utf8(s); }
void ValueWriter::boolean(bool b) { slot() = b; }
void ValueWriter::u64(std::uint64_t n) { slot() = n; }
void ValueWriter::i64(std::int64_t n) { slot() = n; }
void ValueWriter::f64(double d) {
  if (std::isfinite(d)) slot() = d;
  else slot() = nullptr;
}
void ValueWriter::null() { slot() = nullptr; }
void ValueWriter::value(const Value& v) { slot() = sanitized(v); }

}  // namespace molvek::json
