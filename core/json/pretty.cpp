// The one-pass two-space printer: what a parse and nlohmann's dump(2) of a JSON text give,
// written straight from the text.

#include "core/json/pretty.hpp"

#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::json {
namespace {

// A code point as nlohmann's dump writes it (ensure_ascii off): the short escapes, other
// controls as six-character escapes with lower-case hex, everything else as UTF-8.
void put_code_point(std::string& out, char32_t cp) {
  switch (cp) {
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0D: out += "\\r"; return;
    case 0x22: out += "\\\""; return;
    case 0x5C: out += "\\\\"; return;
    default: break;
  }
  if (cp < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[cp >> 4];
    out += kHex[cp & 15];
    return;
  }
  util::append_utf8(out, cp);
}

// One pass over JSON text writing what the rule's parse and dump(2) would: the same
// indentation, string escapes and number forms, without building the tree. Anything it does
// not reproduce exactly ends the pass with none.
class Reindent {
 public:
  Reindent(std::string_view in, const PrettyRule& rule) : in_(in), rule_(rule) { out_.reserve(in.size() + in.size() / 2 + 16); }

  std::optional<std::string> run() {
    bool want_value = true;
    while (true) {
      skip_space();
      if (want_value) {
        if (at_end()) return std::nullopt;
        const char c = in_[pos_];
        if (c == '{' || c == '[') {
          if (frames_.size() >= rule_.max_depth) return std::nullopt;  // this one would be one level more
          ++pos_;
          skip_space();
          const char close = c == '{' ? '}' : ']';
          out_ += c;
          if (!at_end() && in_[pos_] == close) {
            ++pos_;
            out_ += close;
            want_value = false;
            continue;
          }
          frames_.push_back(Frame{c == '{', {}, {}});
          out_ += '\n';
          indent();
          if (c == '{' && !member_key()) return std::nullopt;
          continue;
        }
        if (!scalar()) return std::nullopt;
        want_value = false;
        continue;
      }
      if (frames_.empty()) break;
      if (at_end()) return std::nullopt;
      const char c = in_[pos_++];
      if (c == ',') {
        out_ += ",\n";
        indent();
        if (frames_.back().object && !member_key()) return std::nullopt;
        want_value = true;
      } else if (c == (frames_.back().object ? '}' : ']')) {
        frames_.pop_back();
        out_ += '\n';
        indent();
        out_ += c;
      } else {
        return std::nullopt;
      }
    }
    if (!at_end()) return std::nullopt;
    return std::move(out_);
  }

 private:
  struct Frame {
    bool object;
    std::vector<std::pair<std::size_t, std::size_t>> keys;  // where each key stands in out_
    std::unordered_set<std::string> many;                     // the keys, once there are many
  };

  bool at_end() const { return pos_ >= in_.size(); }
  bool digit() const { return !at_end() && in_[pos_] >= '0' && in_[pos_] <= '9'; }
  void skip_space() {
    while (!at_end() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
  }
  void indent() { out_.append(2 * frames_.size(), ' '); }

  // A key, its colon, and the check that the object has not had it: the parse keeps one
  // member per key, which a copy of both would not.
  bool member_key() {
    skip_space();
    if (at_end() || in_[pos_] != '"') return false;
    const std::size_t start = out_.size();
    if (!string()) return false;
    const std::size_t length = out_.size() - start;
    Frame& frame = frames_.back();
    const std::string_view key(out_.data() + start, length);
    constexpr std::size_t kFewKeys = 16;
    if (frame.keys.size() < kFewKeys) {
      for (const auto& [at, n] : frame.keys)
        if (std::string_view(out_.data() + at, n) == key) return false;
      frame.keys.emplace_back(start, length);
    } else {
      if (frame.many.empty())
        for (const auto& [at, n] : frame.keys) frame.many.emplace(out_.data() + at, n);
      if (!frame.many.emplace(key).second) return false;
    }
    skip_space();
    if (at_end() || in_[pos_] != ':') return false;
    ++pos_;
    out_ += ": ";
    return true;
  }

  bool scalar() {
    const char c = in_[pos_];
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
      if (in_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        out_ += word;
        return true;
      }
    }
    return false;
  }

  std::optional<char32_t> hex4() {
    if (in_.size() - pos_ < 4) return std::nullopt;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = util::hex_digit(in_[pos_++]);
      if (digit < 0) return std::nullopt;
      v = (v << 4) | static_cast<char32_t>(digit);
    }
    return v;
  }

  bool string() {
    ++pos_;
    out_ += '"';
    while (true) {
      const std::size_t plain = pos_;
      while (!at_end()) {
        const auto b = static_cast<unsigned char>(in_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++pos_;
      }
      out_.append(in_.data() + plain, pos_ - plain);
      if (at_end()) return false;
      const auto b = static_cast<unsigned char>(in_[pos_]);
      if (b == '"') {
        ++pos_;
        out_ += '"';
        return true;
      }
      if (b < 0x20) return false;
      if (b >= 0x80) {
        char32_t cp = 0;
        const std::size_t n = util::decode_utf8_at(in_, pos_, cp);
        if (n == 0) return false;
        out_.append(in_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      if (in_.size() - pos_ < 2) return false;
      const char e = in_[pos_ + 1];
      pos_ += 2;
      char32_t cp = 0;
      switch (e) {
        case '"': cp = 0x22; break;
        case '\\': cp = 0x5C; break;
        case '/': cp = 0x2F; break;
        case 'b': cp = 0x08; break;
        case 'f': cp = 0x0C; break;
        case 'n': cp = 0x0A; break;
        case 'r': cp = 0x0D; break;
        case 't': cp = 0x09; break;
        case 'u': {
          auto unit = hex4();
          if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
          cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (in_.size() - pos_ < 2 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') return false;
            pos_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          break;
        }
        default: return false;
      }
      put_code_point(out_, cp);
    }
  }

  // Integers within 64 bits are written as they came ("-0" as the rule's parse holds it); any
  // other number as the parse's double, through nlohmann's own formatting.
  bool number() {
    const std::size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (!digit()) return false;
    if (in_[pos_] == '0') ++pos_;
    else
      while (digit()) ++pos_;
    bool integral = true;
    if (!at_end() && in_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    const char* first = in_.data() + start;
    const char* last = in_.data() + pos_;
    if (integral) {
      if (*first == '-') {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec != std::errc()) return false;
        if (v == 0 && rule_.negative_zero_is_float) {
          out_ += Value(-0.0).dump();
          return true;
        }
        if (v == 0) first = last - 1;
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec != std::errc()) return false;
      }
      out_.append(first, last);
      return true;
    }
    double v = 0;
    if (std::from_chars(first, last, v).ec != std::errc() || !std::isfinite(v)) return false;
    out_ += Value(v).dump();
    return true;
  }

  std::string_view in_;
  PrettyRule rule_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::string> pretty_text(std::string_view text, const PrettyRule& rule) { return Reindent(text, rule).run(); }

}  // namespace molvek::json
