// The strict JSON text reader. It reads as a stream and reports the first fault where the
// reader stands, so a person can find it: " at line L column C", the column counting bytes
// consumed on that line.

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/encode.hpp"
#include "core/json/record.hpp"
#include "core/util/utf8.hpp"

namespace molvek::json {
namespace {

// Reads JSON text in one forward pass over a single shared cursor, i_. A typed read first lets
// begin() take a colon left pending by the last key, then looks at the next byte and either parses
// the token or reports what stands there instead. Containers go through read_container, which
// hands a callback a small iterator; that iterator lends out this same reader as the element, so
// each element must be read in full before the next is asked for. The token parsers are shared,
// and skip() walks a value that is not wanted without recursion.
bool is_ws(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Adds one parsed member to an object under construction; the flag is passed down unchanged
// through nested values by parse_value.
void push_member(Value& obj, std::string key, Value v, bool keep_duplicates) {
  if (keep_duplicates) {
    // Union content keeps repeated keys so that the variant's reader can refuse them.
    static_cast<Value::object_t::Container&>(obj.get_ref<Value::object_t&>()).emplace_back(std::move(key), std::move(v));
  } else {
    // A repeated name keeps its first place and takes the last value. The lookup goes through the
    // members in order, so its cost grows with the size of the object.
    obj[std::move(key)] = std::move(v);
  }
}

}  // namespace

// ---- positions and faults ----------------------------------------------------------------------

Error TextInput::at(Error e, std::size_t index) const {
  std::size_t line = 1, column = 0;
  for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  e.line = line;
  e.column = column;
  return e;
}

// Places the error after the bytes consumed so far, for faults found in a token already read.
Error TextInput::err(std::string msg) const { return at(fault(std::move(msg)), i_); }
// Counts the byte being looked at as well, though it is not consumed. In "[1 2]" the reader stands
// at offset 3 when it meets the 2, so this reports column 4 where err would report 3. At the end
// of the text the offset stays at the size.
Error TextInput::peek_err(std::string msg) const { return at(fault(std::move(msg)), std::min(i_ + 1, s_.size())); }

Status TextInput::fix(Status st) const {
  if (st || st.error().line != 0) return st;
  Error e = st.error();
  return at(std::move(e), i_);
}

// read_text calls this last, so that an unplaced error from a codec that opened no container still
// gets a position.
Status TextInput::place(Status st) const { return fix(std::move(st)); }

// Really consumes the white space, but not the byte it returns. Bytes come back as 0 to 255, which
// keeps a 0xFF byte apart from the -1 that means the end of the text.
int TextInput::peek_ws() {
  while (i_ < s_.size() && is_ws(static_cast<unsigned char>(s_[i_]))) ++i_;
  return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
}

Status TextInput::begin() {
  if (!colon_) return {};
  // Cleared before the check so the colon is taken once. Reading an optional calls begin() twice
  // for one member, in read_null and then in the inner type's read, and the second call must do
  // nothing.
  colon_ = false;
  int c = peek_ws();
  if (c == ':') {
    ++i_;
    return {};
  }
  if (c < 0) return peek_err("EOF while parsing an object");
  return peek_err("expected `:`");
}

// ---- tokens ------------------------------------------------------------------------------------

Status TextInput::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) return err("EOF while parsing a value");
    // The byte is consumed before it is compared, so the reported column includes the wrong
    // letter.
    if (s_[i_++] != want) return err("expected ident");
  }
  return {};
}

// Starts just after the opening quote and consumes the closing one. The old content of `out` is
// dropped at once, and after a failure it holds whatever was decoded up to the fault.
Status TextInput::parse_str(std::string& out) {
  out.clear();
  for (;;) {
    // Finds the longest stretch that needs no decoding and copies it in one append. Bytes from
    // 0x80 up pass through here unchecked and are judged at the closing quote.
    std::size_t run = i_;
    while (run < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    out.append(s_.data() + i_, run - i_);
    i_ = run;
    if (i_ >= s_.size()) return err("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      // The whole decoded string is checked once, so ill-formed UTF-8 is reported after the
      // closing quote and not at the bad byte.
      if (!util::is_utf8(out)) return err("invalid unicode code point");
      return {};
    }
    if (c < 0x20) {
      ++i_;
      return err("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++i_;  // backslash
    if (i_ >= s_.size()) return err("EOF while parsing a string");
    char e = s_[i_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads exactly four hex digits of either case, most significant first; a wrong digit has
        // been consumed by the time it is reported.
        auto hex4 = [&](std::uint32_t& v) -> Status {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return err("EOF while parsing a string");
            char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return err("invalid escape");
          }
          return {};
        };
        std::uint32_t cp = 0;
        if (Status st = hex4(cp); !st) return st;
        // A low surrogate is only valid as the second half of a pair, and the pair branch below
        // reads that half itself, so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i_ >= s_.size()) return err("EOF while parsing a string");
          // Steps over the unexpected byte first so that the error's column includes it.
          if (s_[i_] != '\\') { ++i_; return err("unexpected end of hex escape"); }
          ++i_;
          if (i_ >= s_.size()) return err("EOF while parsing a string");
          if (s_[i_] != 'u') { ++i_; return err("unexpected end of hex escape"); }
          ++i_;
          std::uint32_t lo = 0;
          if (Status st = hex4(lo); !st) return st;
          if (lo < 0xDC00 || lo > 0xDFFF) return err("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        util::append_utf8(out, cp);
        break;
      }
      default: return err("invalid escape");
    }
  }
}

// Scans the token by the JSON grammar, then sets the kind: unsigned_ for integers from 0 to
// 2^64-1, signed_ for negative ones down to -2^63, floating for the rest. Callers rely on the kind
// to choose their message, and `n` is set only on success.
Status TextInput::parse_number(Number& n) {
  const std::size_t start = i_;
  bool negative = false;
  if (i_ < s_.size() && s_[i_] == '-') {
    negative = true;
    ++i_;
  }
  int c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
  ++i_;
  // The step above is taken even when no byte was left, so the cursor is pulled back to the end.
  if (c < 0) i_ = s_.size();
  bool overflow = false;
  std::uint64_t mant = 0;
  if (c == '0') {
    // A leading zero must be the whole integer part, so "01" is refused while "0", "0.5" and "0e1"
    // go on.
    if (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) return peek_err("invalid number");
  } else if (c >= '1' && c <= '9') {
    mant = static_cast<std::uint64_t>(c - '0');
    while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) {
      std::uint64_t d = static_cast<std::uint64_t>(s_[i_] - '0');
      // Asks whether mant * 10 + d would pass the 64-bit maximum, without computing it. With mant
      // at 1844674407370955161 a next digit of 5 lands exactly on the maximum and is kept, while a
      // 6 sets overflow. The remaining digits are still consumed, but mant no longer counts.
      if (mant > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      else mant = mant * 10 + d;
      ++i_;
    }
  } else {
    return err("invalid number");
  }
  // An integer too long for 64 bits is not an error here; it is converted as a double from its
  // text.
  bool is_float = overflow;
  // A point or an exponent needs at least one digit after it, so "1." and "1e+" fail, with a
  // separate message when the text simply ends.
  auto digits_after = [&]() -> Status {
    if (i_ >= s_.size()) return peek_err("EOF while parsing a value");
    if (!is_digit(static_cast<unsigned char>(s_[i_]))) return peek_err("invalid number");
    while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) ++i_;
    return {};
  };
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    is_float = true;
    if (Status st = digits_after(); !st) return st;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    is_float = true;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (Status st = digits_after(); !st) return st;
  }
  if (!is_float) {
    // Non-negative integers are unsigned_ even when they would fit a signed type, which is why
    // read_i64 has a range check of its own.
    if (!negative) {
      n.kind = Number::unsigned_;
      n.u = mant;
      return {};
    }
    // The magnitude may go one past the signed maximum, because -9223372036854775808 is valid.
    // That value is written as min() below, since its magnitude has no positive signed form to
    // negate.
    if (mant != 0 && mant <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind = Number::signed_;
      n.i = mant == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                ? std::numeric_limits<std::int64_t>::min()
                : -static_cast<std::int64_t>(mant);
      return {};
    }
    // -0 and integers below i64 are held as floats.
  }
  // Converts the whole token again, sign included, since mant holds no fraction or exponent and is
  // unusable after an overflow.
  double d = 0;
  auto res = std::from_chars(s_.data() + start, s_.data() + i_, d);
  if (res.ec == std::errc::result_out_of_range || !std::isfinite(d)) {
    // Tiny values round to zero; only magnitudes too large to hold fail.
    bool tiny = false;
    for (std::size_t k = start; k < i_; ++k)
      if (s_[k] == 'e' || s_[k] == 'E') tiny = k + 1 < i_ && s_[k + 1] == '-';
    if (!tiny) return err("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  n.kind = Number::floating;
  n.f = d;
  return {};
}

// Builds the "wrong type" error for the value at the cursor and never succeeds. A scalar is parsed
// first, so the error stands after it and a malformed one reports its own syntax fault instead; an
// array or object is only named and left unread. Strings go through scratch_ and overwrite it.
Status TextInput::invalid_type_here(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
      ++i_;
      if (Status st = parse_ident("ull"); !st) return st;
      found = "null";
      break;
    case 't':
      ++i_;
      if (Status st = parse_ident("rue"); !st) return st;
      found = "boolean `true`";
      break;
    case 'f':
      ++i_;
      if (Status st = parse_ident("alse"); !st) return st;
      found = "boolean `false`";
      break;
    case '"':
      ++i_;
      if (Status st = parse_str(scratch_); !st) return st;
      found = describe_string(scratch_);
      break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (Status st = parse_number(n); !st) return st;
        found = n.kind == Number::unsigned_ ? "integer `" + std::to_string(n.u) + "`"
                : n.kind == Number::signed_ ? "integer `" + std::to_string(n.i) + "`"
                                            : describe_float(n.f);
        break;
      }
      if (c < 0) return peek_err("EOF while parsing a value");
      return peek_err("expected value");
  }
  return err_status(invalid_type(found, expected));
}

Status TextInput::err_status(Error e) const { return at(std::move(e), i_); }

// Consumes the ']' that TextElements::next saw but left in place. A comma means the callback
// stopped before the list ended, as a record does once all its fields are read, so further
// elements are reported as trailing characters.
Status TextInput::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    ++i_;
    return {};
  }
  if (c == ',') {
    ++i_;
    return peek_ws() == ']' ? Status(peek_err("trailing comma")) : Status(peek_err("trailing characters"));
  }
  if (c < 0) return peek_err("EOF while parsing a list");
  return peek_err("trailing characters");
}

// The counterpart for objects: TextEntries::next stops at the '}' without consuming it, and this
// takes it.
Status TextInput::end_map() {
  int c = peek_ws();
  if (c == '}') {
    ++i_;
    return {};
  }
  if (c == ',') return peek_err("trailing comma");
  if (c < 0) return peek_err("EOF while parsing an object");
  return peek_err("trailing characters");
}

// depth_ counts the levels left, and the last one is never handed out: at 2 one more container
// opens, and the one inside it is refused. A refusal restores the count itself; after a success
// the caller must add the level back.
Status TextInput::enter() {
  if (--depth_ == 0) {
    ++depth_;
    return peek_err("recursion limit exceeded");
  }
  return {};
}

// ---- containers --------------------------------------------------------------------------------

class TextElements final : public Elements {
 public:
  explicit TextElements(TextInput& in) : in_(in) {}
  // A null element with an ok status means the list has ended.
  Status next(Input*& element) override {
    element = nullptr;
    int c = in_.peek_ws();
    if (c == ']') return {};
    // A comma is taken only between elements. In "[,1]" the first one is left in place, and the
    // read of the element then fails on it.
    if (c == ',' && !first_) {
      ++in_.i_;
      c = in_.peek_ws();
    } else if (c >= 0) {
      if (!first_) return in_.peek_err("expected `,` or `]`");
    } else {
      return in_.peek_err("EOF while parsing a list");
    }
    first_ = false;
    // A ']' can only be seen here after a comma, because an ordinary end has returned above.
    if (c == ']') return in_.peek_err("trailing comma");
    if (c < 0) return in_.peek_err("EOF while parsing a value");
    element = &in_;
    return {};
  }

 private:
  TextInput& in_;
  bool first_ = true;
};

class TextEntries final : public Entries {
 public:
  explicit TextEntries(TextInput& in) : in_(in) {}
  // Parses one key and stops before its colon. The key is a view into key_, which the next call
  // overwrites, so a caller that needs it longer must copy it.
  Status next(bool& more, std::string_view& key, Input*& value) override {
    more = false;
    int c = in_.peek_ws();
    if (c == '}') return {};
    if (c == ',' && !first_) {
      ++in_.i_;
      c = in_.peek_ws();
    } else if (c >= 0) {
      if (!first_) return in_.peek_err("expected `,` or `}`");
    } else {
      return in_.peek_err("EOF while parsing an object");
    }
    first_ = false;
    if (c == '}') return in_.peek_err("trailing comma");
    if (c < 0) return in_.peek_err("EOF while parsing a value");
    if (c != '"') return in_.peek_err("key must be a string");
    ++in_.i_;
    if (Status st = in_.parse_str(key_); !st) return st;
    in_.colon_ = true;  // read before the value, so that a repeated key is reported right after it
    more = true;
    key = key_;
    value = &in_;
    return {};
  }

 private:
  TextInput& in_;
  bool first_ = true;
  std::string key_;
};

// Opens the container, runs the callback that fits the bracket, then gives the level back and
// reads the closing bracket. The depth is restored whether or not the callback succeeded.
Status TextInput::read_container(int open, FnRef<Status(Entries&)> on_map, FnRef<Status(Elements&)> on_seq) {
  if (Status st = enter(); !st) return st;
  ++i_;
  Status st;
  Status closing;
  if (open == '[') {
    TextElements els(*this);
    st = on_seq(els);
    ++depth_;
    closing = end_seq();
  } else {
    TextEntries entries(*this);
    st = on_map(entries);
    ++depth_;
    closing = end_map();
  }
  // The callback's error wins over one about the bracket. The bracket has been tried by then, so
  // an unplaced error lands after it: a missing field in {"a":1} is reported at column 7.
  if (!st) return fix(std::move(st));
  return closing;
}

// ---- typed reads -------------------------------------------------------------------------------

Status TextInput::read_string(std::string& out, std::string_view expected) {
  // The pending colon has to go before the next byte is examined, or the ':' itself would be taken
  // for the value. The other typed reads open the same way.
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c != '"') return invalid_type_here(expected);
  ++i_;
  return parse_str(out);
}

Status TextInput::read_bool(bool& out) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c == 't') {
    ++i_;
    // Set before the rest of the word is checked, so `out` may have changed even when the read
    // fails.
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++i_;
    out = false;
    return parse_ident("alse");
  }
  return invalid_type_here("a boolean");
}

// `max` is inclusive and `out` is written only on success. With a max of 65535, 70000 and -1 are
// invalid values, while 1.0 is an invalid type.
Status TextInput::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return invalid_type_here(expected);
  Number n;
  if (Status st = parse_number(n); !st) return st;
  // This also catches "-0" and integers beyond 64 bits, which parse_number holds as floating.
  if (n.kind == Number::floating) return err_status(invalid_type(describe_float(n.f), expected));
  if (n.kind == Number::signed_) return err_status(invalid_value("integer `" + std::to_string(n.i) + "`", expected));
  if (n.u > max) return err_status(invalid_value("integer `" + std::to_string(n.u) + "`", expected));
  out = n.u;
  return {};
}

Status TextInput::read_i64(std::int64_t& out) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return invalid_type_here("i64");
  Number n;
  if (Status st = parse_number(n); !st) return st;
  if (n.kind == Number::floating) return err_status(invalid_type(describe_float(n.f), "i64"));
  if (n.kind == Number::unsigned_) {
    // 9223372036854775807 passes and 9223372036854775808 is refused; without this check the cast
    // would turn the latter negative.
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return err_status(invalid_value("integer `" + std::to_string(n.u) + "`", "i64"));
    out = static_cast<std::int64_t>(n.u);
    return {};
  }
  out = n.i;
  return {};
}

Status TextInput::read_f64(double& out) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return invalid_type_here("f64");
  Number n;
  if (Status st = parse_number(n); !st) return st;
  // Integers are accepted too. Beyond 2^53 the conversion may round: 9007199254740993 becomes
  // 9007199254740992.
  out = n.kind == Number::floating ? n.f : n.kind == Number::signed_ ? static_cast<double>(n.i) : static_cast<double>(n.u);
  return {};
}

Status TextInput::read_null(bool& is_null) {
  if (Status st = begin(); !st) return st;
  is_null = false;
  // Anything but an 'n' is left unread for the caller's next read. The end of the text also
  // returns ok here, and that next read reports it.
  if (peek_ws() != 'n') return {};
  ++i_;
  is_null = true;
  return parse_ident("ull");
}

Status TextInput::read_seq(std::string_view expected, FnRef<Status(Elements&)> body) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c != '[') return invalid_type_here(expected);
  // The bracket is known to be '[', so the object callback is only there to fill the parameter and
  // is not run.
  return read_container(c, [](Entries&) -> Status { return {}; }, body);
}

Status TextInput::read_map(std::string_view expected, FnRef<Status(Entries&)> body) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c != '{') return invalid_type_here(expected);
  return read_container(c, body, [](Elements&) -> Status { return {}; });
}

// A record may be written as an object or as an array of its fields in order; the bracket decides
// which callback runs.
Status TextInput::read_record(std::string_view expected, FnRef<Status(Entries&)> on_map, FnRef<Status(Elements&)> on_seq) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c != '[' && c != '{') return invalid_type_here(expected);
  return read_container(c, on_map, on_seq);
}

Status TextInput::match_name(Names names, std::size_t& index) {
  // The name was parsed into scratch_; a bad one is reported right after it.
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == scratch_) {
      // Names are compared exactly, and the position found is the result; `index` is left alone
      // when nothing matches.
      index = k;
      return {};
    }
  return err_status(unknown_variant(scratch_, names));
}

// Accepts a bare string, or an object with that name as its single key and null as its value: "A"
// and {"A":null} give the same index. The object form handles the depth count itself instead of
// using read_container.
Status TextInput::read_enum(Names names, std::size_t& index) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c == '"') {
    ++i_;
    if (Status st = parse_str(scratch_); !st) return st;
    return match_name(names, index);
  }
  if (c != '{') return peek_err("expected value");
  if (Status st = enter(); !st) return st;
  ++i_;
  // Wrapped in a lambda so that each early return inside still reaches the line that gives the
  // depth level back.
  Status st = [&]() -> Status {
    int k = peek_ws();
    if (k < 0) return peek_err("EOF while parsing a value");
    if (k != '"') return invalid_type_here("variant identifier");
    ++i_;
    if (Status s = parse_str(scratch_); !s) return s;
    if (Status s = match_name(names, index); !s) return s;
    // Raises the flag only to let begin() consume the colon, with the same errors as for an
    // ordinary member.
    colon_ = true;
    if (Status s = begin(); !s) return s;
    int u = peek_ws();
    if (u < 0) return peek_err("EOF while parsing a value");
    if (u != 'n') return invalid_type_here("unit");
    ++i_;
    return parse_ident("ull");
  }();
  ++depth_;
  if (!st) return st;
  int e = peek_ws();
  if (e == '}') {
    ++i_;
    return {};
  }
  if (e < 0) return err("EOF while parsing an object");
  return err("expected value");
}

// The tag may stand anywhere in an object, so the variant's type may be unknown while members go
// by. They are set aside in a Value and handed over in `content`, which the variant's own reader
// then reads. `content` is filled only on success, though `index` may already be set when a later
// member fails.
Status TextInput::read_tagged(std::string_view expected, Names tags, std::size_t& index, Content& content) {
  if (Status st = begin(); !st) return st;
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  if (c != '[' && c != '{') return invalid_type_here(expected);
  // Since depth_ counts down, this is how many levels are already in use around the value, not
  // counting its own.
  const std::size_t level = kDepthLimit - depth_;
  Value rest = c == '{' ? Value::object() : Value::array();
  auto tag = [&](Input& in) -> Status {
    if (Status st = in.read_string(scratch_, "variant identifier"); !st) return st;
    return match_name(tags, index);
  };
  Status st = read_container(
      c,
      [&](Entries& e) -> Status {
        bool have_tag = false;
        for (;;) {
          bool more = false;
          std::string_view key;
          Input* v = nullptr;
          if (Status s = e.next(more, key, v); !s) return s;
          if (!more) break;
          if (key == "type") {
            // Returned before the colon is read, so the error stands at the second "type" key.
            if (have_tag) return duplicate_field("type");
            have_tag = true;
            if (Status s = tag(*v); !s) return s;
            continue;
          }
          std::string k(key);
          Value val;
          // parse_value does not take the colon itself, unlike the typed reads, so it must be
          // consumed here first.
          if (Status s = begin(); !s) return s;
          if (Status s = parse_value(val, true); !s) return s;
          push_member(rest, std::move(k), std::move(val), true);
        }
        if (!have_tag) return missing_field("type");
        return {};
      },
      [&](Elements& e) -> Status {
        // In the array form the tag must come first, and the elements after it are kept in order;
        // an empty array counts as a missing tag.
        Input* el = nullptr;
        if (Status s = e.next(el); !s) return s;
        if (!el) return missing_field("type");
        if (Status s = tag(*el); !s) return s;
        for (;;) {
          if (Status s = e.next(el); !s) return s;
          if (!el) return {};
          Value val;
          if (Status s = parse_value(val, true); !s) return s;
          rest.push_back(std::move(val));
        }
      });
  if (!st) return st;
  content.own(std::move(rest), level);
  return {};
}

// Expects any pending colon to be gone already. Nested containers recurse through read_container,
// whose depth check bounds the recursion.
Status TextInput::parse_value(Value& out, bool keep_duplicates) {
  int c = peek_ws();
  if (c < 0) return peek_err("EOF while parsing a value");
  switch (c) {
    case 'n': ++i_; out = nullptr; return parse_ident("ull");
    case 't': ++i_; out = true; return parse_ident("rue");
    case 'f': ++i_; out = false; return parse_ident("alse");
    case '"': {
      ++i_;
      std::string s;
      if (Status st = parse_str(s); !st) return st;
      out = std::move(s);
      return {};
    }
    case '[':
      out = Value::array();
      return read_container(
          c, [](Entries&) -> Status { return {}; },
          [&](Elements& e) -> Status {
            for (;;) {
              Input* el = nullptr;
              if (Status st = e.next(el); !st) return st;
              if (!el) return {};
              Value v;
              if (Status st = parse_value(v, keep_duplicates); !st) return st;
              out.push_back(std::move(v));
            }
          });
    case '{':
      out = Value::object();
      return read_container(
          c,
          [&](Entries& e) -> Status {
            for (;;) {
              bool more = false;
              std::string_view key;
              Input* in = nullptr;
              if (Status st = e.next(more, key, in); !st) return st;
              if (!more) return {};
              std::string k(key);
              // As the iterator stops before the colon and the recursive call does not look for
              // it, it is taken between the two.
              if (Status st = begin(); !st) return st;
              Value v;
              if (Status st = parse_value(v, keep_duplicates); !st) return st;
              push_member(out, std::move(k), std::move(v), keep_duplicates);
            }
          },
          [](Elements&) -> Status { return {}; });
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (Status st = parse_number(n); !st) return st;
        if (n.kind == Number::unsigned_) out = n.u;
        else if (n.kind == Number::signed_) out = n.i;
        else out = n.f;
        return {};
      }
      return peek_err("expected value");
  }
}

Status TextInput::read_any(Value& out) {
  if (Status st = begin(); !st) return st;
  // Free-form values let the last of several equal names win; only the content of tagged unions
  // keeps them all.
  return parse_value(out, false);
}

// The skipped value must still be well-formed, down to its strings and numbers. Repeated keys are
// not noticed, and the depth limit is not applied.
Status TextInput::skip() {
  // Iterative, so that a deeply nested member that names no field never deepens the stack.
  if (Status st = begin(); !st) return st;
  std::string stack;  // '[' or '{' per open container
  // Receives the keys and the string values alike; they are decoded only to check them.
  std::string key;
  for (;;) {
    // One value.
    int c = peek_ws();
    if (c < 0) return peek_err("EOF while parsing a value");
    bool opened = false;
    switch (c) {
      case 'n': ++i_; if (Status st = parse_ident("ull"); !st) return st; break;
      case 't': ++i_; if (Status st = parse_ident("rue"); !st) return st; break;
      case 'f': ++i_; if (Status st = parse_ident("alse"); !st) return st; break;
      case '"': ++i_; if (Status st = parse_str(key); !st) return st; break;
      case '[':
      case '{':
        ++i_;
        stack += static_cast<char>(c);
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          Number n;
          if (Status st = parse_number(n); !st) return st;
          break;
        }
        return peek_err("expected value");
    }
    // What follows it: close containers, or move to the next element or member.
    bool first = opened;
    for (;;) {
      // The value just finished was the outermost one, so a plain scalar ends here on the first
      // round.
      if (stack.empty()) return {};
      int k = peek_ws();
      if (stack.back() == '[') {
        // The closed container is itself a finished item of its parent, so `first` is cleared and
        // the loop looks at what follows it. In [[1],2] the inner ']' leads to the comma check of
        // the outer list.
        if (k == ']') { ++i_; stack.pop_back(); first = false; continue; }
        if (!first) {
          if (k == ',') ++i_;
          else if (k < 0) return peek_err("EOF while parsing a list");
          else return peek_err("expected `,` or `]`");
        }
        break;  // next element
      }
      if (k == '}') { ++i_; stack.pop_back(); first = false; continue; }
      if (!first) {
        // Looks past the comma at once, so that in {"a":1,} the '}' meets the key check below and
        // is refused.
        if (k == ',') { ++i_; k = peek_ws(); }
        else if (k < 0) return peek_err("EOF while parsing an object");
        else return peek_err("expected `,` or `}`");
      }
      if (k < 0) return peek_err("EOF while parsing a value");
      if (k != '"') return peek_err("key must be a string");
      ++i_;
      if (Status st = parse_str(key); !st) return st;
      int colon = peek_ws();
      if (colon != ':') return colon < 0 ? peek_err("EOF while parsing an object") : peek_err("expected `:`");
      ++i_;
      break;  // the member's value
    }
  }
}

// Called by read_text after the value; white space may follow it, anything else is an error.
Status TextInput::end() {
  if (peek_ws() >= 0) return peek_err("trailing characters");
  return {};
}

}  // namespace molvek::json
