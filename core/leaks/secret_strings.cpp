// The strings of a JSON text that stand under secret-like keys, read in one pass without
// building the document or copying anything else. A strict reader (RFC 8259: one value, no
// trailing text, well-formed UTF-8 and escapes, nesting to json::kDepthLimit): a text it
// refuses counts as not JSON, and the collection scan then keeps to the pattern rules.

#include <cstdint>
#include <optional>

#include "core/json/decode.hpp"
#include "core/leaks/secret_strings.hpp"

#include "core/leaks/leaks.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/utf8.hpp"

namespace molvek::leaks::detail {

namespace {

class Reader {
 public:
  Reader(std::string_view s, std::vector<std::pair<std::size_t, std::size_t>>* inner) : s_(s), inner_(inner) {}

  bool document(std::vector<SecretString>& out) {
    out_ = &out;
    skip_space();
    if (!value(nullptr, 0)) return false;
    skip_space();
    return i_ == s_.size();
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<SecretString>* out_ = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>>* inner_ = nullptr;
  secrets::NameMemo memo_;
  bool marked_ = false;  // the last string held "=", "<" or an escape: JSON, XML or pairs may be in it
  std::string scratch_;

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }



  bool number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (digit(s_[i_])) {
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    } else {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !digit(s_[i_])) return false;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !digit(s_[i_])) return false;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    return true;
  }

  std::optional<unsigned> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }

  // A string at s_[i_] == '"'. Its decoded text goes to `into` when given; otherwise it is only
  // checked. Runs of plain bytes are taken whole: most strings have no escape.
  bool string(std::string* into) {
    ++i_;
    if (into) into->clear();
    marked_ = false;
    while (true) {
      std::size_t from = i_;
      // Locals, so the run stays in registers.
      const char* p = s_.data() + i_;
      const char* const end = s_.data() + s_.size();
      bool marked = false;
      while (p < end) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        marked |= c == '=' || c == '<';
        ++p;
      }
      i_ = static_cast<std::size_t>(p - s_.data());
      marked_ = marked_ || marked || (i_ < s_.size() && s_[i_] == '\\');
      if (into) into->append(s_.data() + from, i_ - from);
      if (i_ >= s_.size()) return false;
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        char32_t cp = 0;
        std::size_t n = util::decode_utf8_at(s_, i_, cp);
        if (n == 0) return false;
        if (into) into->append(s_.data() + i_, n);
        i_ += n;
        continue;
      }
      // An escape.
      if (++i_ >= s_.size()) return false;
      char e = s_[i_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return false;
          char32_t cp = *hi;
          if (*hi >= 0xD800 && *hi <= 0xDBFF) {
            if (!literal("\\u")) return false;
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return false;
            cp = 0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (*hi >= 0xDC00 && *hi <= 0xDFFF) {
            return false;
          }
          if (into) util::append_utf8(*into, cp);
          continue;
        }
        default:
          return false;
      }
      if (into) into->push_back(plain);
    }
  }

  // A value; `key` is the secret-like key it stands under, or null.
  bool value(const std::string* key, std::size_t depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': return object(depth + 1);
      case '[': return array(key, depth + 1);
      case '"': {
        if (!key) {
          const std::size_t from = i_ + 1;
          if (!string(nullptr)) return false;
          if (inner_ && marked_) inner_->emplace_back(from, i_ - 1);
          return true;
        }
        std::string text;
        if (!string(&text)) return false;
        out_->push_back({*key, std::move(text)});
        return true;
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(std::size_t depth) {
    if (depth > json::kDepthLimit) return false;
    ++i_;
    skip_space();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    std::string key;
    while (true) {
      if (i_ >= s_.size() || s_[i_] != '"' || !string(&key)) return false;
      skip_space();
      if (i_ >= s_.size() || s_[i_] != ':') return false;
      ++i_;
      skip_space();
      // Tested once per member, not once per string under it.
      if (!value(memo_.secret(key) ? &key : nullptr, depth)) return false;
      skip_space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return false;
      ++i_;
      skip_space();
    }
  }

  // An array's elements are read under the array's own key.
  bool array(const std::string* key, std::size_t depth) {
    if (depth > json::kDepthLimit) return false;
    ++i_;
    skip_space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      if (!value(key, depth)) return false;
      skip_space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return false;
      ++i_;
      skip_space();
    }
  }
};

}  // namespace

bool secret_strings(std::string_view text, std::vector<SecretString>& out,
                    std::vector<std::pair<std::size_t, std::size_t>>* inner) {
  std::vector<SecretString> found;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (!Reader(text, inner ? &spans : nullptr).document(found)) return false;
  out = std::move(found);
  if (inner) *inner = std::move(spans);
  return true;
}

}  // namespace molvek::leaks::detail
