// Evaluating one assertion: the number grammar of the comparisons, the wildcard matcher of
// "matches", the readable description and the outcome message.

#include <algorithm>
#include <optional>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/check/check.hpp"
#include "core/util/text.hpp"
#include "core/resolve/substitute.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/utf8.hpp"

namespace molvek::check {

namespace {

using model::AssertionOp;
using model::ValueSource;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A 64-bit floating-point literal: sign, digits with an optional point (at least one digit),
// an optional exponent; or inf, infinity, nan in any case. Nothing else, not even white space.
// Literals beyond the range read as infinity or zero, as a correctly rounding reader gives them.
std::optional<double> read_number(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (util::iequals_ascii(body, "inf") || util::iequals_ascii(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (util::iequals_ascii(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0, digits = 0, first_nonzero = std::string_view::npos, point = std::string_view::npos;
  for (; i < body.size(); ++i) {
    if (is_digit(body[i])) {
      if (first_nonzero == std::string_view::npos && body[i] != '0') first_nonzero = i;
      ++digits;
    } else if (body[i] == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    const std::size_t exp_start = i;
    for (; i < body.size() && is_digit(body[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    if (i == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  // A whole number of up to 15 digits is exact in a double: no general reader needed (a status
  // check reads two of them on every response of a load test).
  if (point == std::string_view::npos && mantissa_end == body.size() && digits <= 15) {
    std::uint64_t whole = 0;
    for (char c : body) whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    const double value = static_cast<double>(whole);
    return negative ? -value : value;
  }

  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // The decimal magnitude of the first significant digit tells overflow from underflow.
    const std::size_t int_end = point == std::string_view::npos ? mantissa_end : point;
    long long magnitude = first_nonzero < int_end ? static_cast<long long>(int_end - first_nonzero) - 1
                                                  : -static_cast<long long>(first_nonzero - int_end);
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// One character (Unicode scalar value, or one ill-formed unit) at `pos`: its length in bytes.
std::size_t char_length(std::string_view s, std::size_t pos) {
  bool whole = false;
  return util::utf8_step(s, pos, whole);
}

// Pattern characters as numbers: Unicode scalar values, or an ill-formed unit's bytes under a tag
// no scalar value has, so each unit equals only itself; "?" and "*" get values of their own.
constexpr std::uint32_t kAnyOne = 0xFFFFFFFFu;
constexpr std::uint32_t kStar = 0xFFFFFFFEu;

// The character of `s` at `pos` as a number (see above) and its length in bytes.
std::uint32_t character_at(std::string_view s, std::size_t pos, std::size_t& length) {
  char32_t c = 0;
  length = util::decode_utf8_at(s, pos, c);
  if (length != 0) return static_cast<std::uint32_t>(c);
  bool whole = false;
  length = util::utf8_step(s, pos, whole);  // an ill-formed unit is at most three bytes
  std::uint32_t code = 0x80000000u | static_cast<std::uint32_t>(length) << 24;
  for (std::size_t k = 0; k < length; ++k) code |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + k])) << (8 * k);
  return code;
}

// Reads the text one character at a time, front to back: the matcher never goes back in it.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  std::uint32_t next() {
    std::size_t n = 0;
    const std::uint32_t c = character_at(text_, pos_, n);
    pos_ += n;
    return c;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Finds where a star-free piece of the pattern ends in a stream of characters: Knuth-Morris-Pratt
// when the piece has no "?" (linear), else a bit-parallel shift-and over the piece, one word per 64
// characters of it. Characters that occur often in the piece get a whole mask, the others a list
// of their places, so the tables stay within a few times the piece's length.
class PieceFinder {
 public:
  explicit PieceFinder(std::span<const std::uint32_t> piece) : piece_(piece) {
    if (std::find(piece.begin(), piece.end(), kAnyOne) == piece.end()) {
      failure_.assign(piece.size(), 0);
      for (std::size_t i = 1, k = 0; i < piece.size(); ++i) {
        while (k > 0 && piece[i] != piece[k]) k = failure_[k - 1];
        if (piece[i] == piece[k]) ++k;
        failure_[i] = k;
      }
      return;
    }
    bit_parallel_ = true;
    words_ = (piece.size() + 63) / 64;
    any_.assign(words_, 0);
    state_.assign(words_, 0);
    shifted_.assign(words_, 0);
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> places;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == kAnyOne) any_[i / 64] |= std::uint64_t{1} << (i % 64);
      else places[piece[i]].push_back(static_cast<std::uint32_t>(i));
    }
    for (auto& [c, at] : places) {
      Places& entry = places_[c];
      if (at.size() >= words_) {  // at most 64 such characters: their masks take 8 bytes per piece character
        entry.mask.assign(words_, 0);
        for (std::uint32_t i : at) entry.mask[i / 64] |= std::uint64_t{1} << (i % 64);
      } else {
        entry.list = std::move(at);
      }
    }
  }

  /// Feeds one text character; true when the piece ends at it.
  bool feed(std::uint32_t c) {
    const std::size_t n = piece_.size();
    if (!bit_parallel_) {
      if (matched_ == n) matched_ = failure_[n - 1];
      while (matched_ > 0 && piece_[matched_] != c) matched_ = failure_[matched_ - 1];
      if (piece_[matched_] == c) ++matched_;
      return matched_ == n;
    }
    // shifted = state << 1 | 1: the piece's prefixes that may grow by this character.
    std::uint64_t carry = 1;
    for (std::size_t w = 0; w < words_; ++w) {
      shifted_[w] = state_[w] << 1 | carry;
      carry = state_[w] >> 63;
    }
    for (std::size_t w = 0; w < words_; ++w) state_[w] = shifted_[w] & any_[w];
    if (auto it = places_.find(c); it != places_.end()) {
      if (!it->second.mask.empty()) {
        for (std::size_t w = 0; w < words_; ++w) state_[w] |= shifted_[w] & it->second.mask[w];
      } else {
        for (std::uint32_t i : it->second.list) state_[i / 64] |= shifted_[i / 64] & (std::uint64_t{1} << (i % 64));
      }
    }
    return ((state_[(n - 1) / 64] >> ((n - 1) % 64)) & 1) != 0;
  }

 private:
  struct Places {
    std::vector<std::uint64_t> mask;
    std::vector<std::uint32_t> list;
  };
  std::span<const std::uint32_t> piece_;
  std::vector<std::size_t> failure_;
  std::size_t matched_ = 0;
  bool bit_parallel_ = false;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> any_, state_, shifted_;
  std::unordered_map<std::uint32_t, Places> places_;
};

// The whole of `text` against `pattern`: "?" one character, "*" any run, no classes, no escapes;
// a "*" in the pattern is always a wildcard, also where the text holds a "*". The pieces between
// stars are placed leftmost, in order (a leftmost place leaves the most text to the rest, so it
// never loses a match); the first piece is pinned to the start and the last to the end. Each
// text character is read once per piece it may belong to, so the time grows with the text plus
// the pattern, times a word per 64 characters of a piece that holds a "?".
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::vector<std::uint32_t> chars;
  chars.reserve(pattern.size());
  for (std::size_t p = 0, n = 0; p < pattern.size(); p += n) {
    const std::uint32_t c = character_at(pattern, p, n);
    chars.push_back(c == '?' ? kAnyOne : c == '*' ? kStar : c);
  }
  std::vector<std::span<const std::uint32_t>> pieces;
  for (std::size_t b = 0;;) {
    const std::size_t e = static_cast<std::size_t>(std::find(chars.begin() + static_cast<std::ptrdiff_t>(b), chars.end(), kStar) - chars.begin());
    pieces.emplace_back(chars.data() + b, e - b);
    if (e == chars.size()) break;
    b = e + 1;
  }
  TextReader reader(text);
  for (std::uint32_t want : pieces.front()) {
    if (reader.done()) return false;
    const std::uint32_t got = reader.next();
    if (want != kAnyOne && want != got) return false;
  }
  if (pieces.size() == 1) return reader.done();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    PieceFinder finder(pieces[i]);
    for (;;) {
      if (reader.done()) return false;
      if (finder.feed(reader.next())) break;
    }
  }
  if (pieces.back().empty()) return true;
  PieceFinder finder(pieces.back());
  bool ends_here = false;
  while (!reader.done()) ends_here = finder.feed(reader.next());
  return ends_here;
}

bool numbers_equal(std::string_view actual, std::string_view expected, bool& both_numbers) {
  auto a = read_number(actual);
  auto e = read_number(expected);
  both_numbers = a && e;
  return both_numbers && *a == *e;
}

bool passes(AssertionOp op, const std::string& actual, std::string_view expected) {
  const std::string_view trimmed = util::trim_unicode(actual);
  switch (op) {
    case AssertionOp::eq:
    case AssertionOp::ne: {
      bool numeric = false;
      const bool equal = numbers_equal(trimmed, expected, numeric) || (!numeric && trimmed == expected);
      return op == AssertionOp::eq ? equal : !equal;
    }
    case AssertionOp::lt:
    case AssertionOp::lte:
    case AssertionOp::gt:
    case AssertionOp::gte: {
      auto a = read_number(trimmed);
      auto e = read_number(expected);
      if (!a || !e) return false;
      if (op == AssertionOp::lt) return *a < *e;
      if (op == AssertionOp::lte) return *a <= *e;
      if (op == AssertionOp::gt) return *a > *e;
      return *a >= *e;
    }
    case AssertionOp::contains: return actual.find(expected) != std::string::npos;
    case AssertionOp::notContains: return actual.find(expected) == std::string::npos;
    case AssertionOp::exists: return true;
    case AssertionOp::notExists: return false;
    case AssertionOp::matches: return wildcard_match(expected, actual);
  }
  return false;
}

// The found value as a message shows it: at most 120 characters, then "…".
std::string shown(const std::string& actual) {
  constexpr std::size_t kShown = 120;
  std::size_t pos = 0, count = 0;
  while (pos < actual.size() && count < kShown) {
    pos += char_length(actual, pos);
    ++count;
  }
  if (pos >= actual.size()) return util::lossy_utf8(actual);
  return util::lossy_utf8(std::string_view(actual).substr(0, pos)) + "…";
}

std::string_view op_word(AssertionOp op) {
  switch (op) {
    case AssertionOp::eq: return "==";
    case AssertionOp::ne: return "!=";
    case AssertionOp::lt: return "<";
    case AssertionOp::lte: return "<=";
    case AssertionOp::gt: return ">";
    case AssertionOp::gte: return ">=";
    case AssertionOp::contains: return "contains";
    case AssertionOp::notContains: return "does not contain";
    case AssertionOp::matches: return "matches";
    case AssertionOp::exists: return "exists";
    case AssertionOp::notExists: return "does not exist";
  }
  return "";
}

}  // namespace

const json::RecordDef<AssertionResult>& AssertionResult::json_record() {
  static const auto def = json::RecordDef<AssertionResult>("AssertionResult")
                              .required("assertion", &AssertionResult::assertion)
                              .required("passed", &AssertionResult::passed)
                              .field("actual", &AssertionResult::actual)
                              .required("message", &AssertionResult::message);
  return def;
}

namespace {

// The assertion's text with `expected` as its value: "status == 200", "header x exists".
std::string describe(const model::Assertion& a, std::string_view expected) {
  std::string text;
  const std::string_view path = util::trim_unicode(a.path);
  switch (a.source) {
    case ValueSource::body: text = path.empty() ? std::string_view("body") : path; break;
    case ValueSource::header: text.append("header ").append(path); break;
    case ValueSource::status: text = "status"; break;
    case ValueSource::time: text = "time (ms)"; break;
  }
  text.append(" ").append(op_word(a.op));
  if (a.op != AssertionOp::exists && a.op != AssertionOp::notExists) text.append(" ").append(expected);
  return text;
}

// What a check names as its target for the secret rule: a body path or a header name; status
// and time name nothing.
std::string_view target_of(ValueSource source, std::string_view path) {
  return source == ValueSource::body || source == ValueSource::header ? path : std::string_view{};
}

// Whether the secret rule hides a check of `assertion` that read `actual` against `expected`.
bool reads_secret(const model::Assertion& assertion, const std::optional<std::string>& actual, std::string_view expected,
                  const secrets::SecretSet& saved) {
  return secrets::check_reads_secret(target_of(assertion.source, assertion.path), actual ? &*actual : nullptr, saved) ||
         saved.holds_any(expected) || secrets::value_is_secret(expected);
}

// The assertion judged against `expected`, its value with the variables resolved. `saved` gives
// the secrets to judge it by; nothing when a passed result needs no judging (Judged::failed).
// (A template, not a std::function: the load tester runs this on every response.)
template <class Saved>
AssertionResult evaluate(const model::Assertion& assertion, std::string_view expected, ValueReader& reader,
                         const Saved& saved) {
  AssertionResult out{assertion, false, reader.read(assertion.source, assertion.path), {}};
  out.passed = out.actual ? passes(assertion.op, *out.actual, util::trim_unicode(expected))
                          : assertion.op == AssertionOp::notExists;
  const secrets::SecretSet* judged_by = saved(out.passed);
  if (!judged_by) return out;
  out.secret = reads_secret(assertion, out.actual, expected, *judged_by);
  out.message = describe(assertion, out.secret ? kHiddenInMessage : expected);
  if (!out.actual) {
    if (!out.passed) out.message += ": value not found";
  } else if (!out.passed) {
    out.message += ": got " + (out.secret ? std::string(kHiddenInMessage) : shown(*out.actual));
  }
  return out;
}

}  // namespace

std::string describe_assertion(const model::Assertion& a) { return describe(a, a.expected); }

AssertionResult evaluate_assertion(const model::Assertion& assertion, ValueReader& reader) {
  const secrets::SecretSet none;
  return evaluate(assertion, assertion.expected, reader, [&](bool) { return &none; });
}

AssertionResult evaluate_assertion(const model::Assertion& assertion, const http::HttpResponse& response) {
  ValueReader reader(response);
  return evaluate_assertion(assertion, reader);
}

CheckOutcome run_checks(const model::HttpRequest& request, const http::HttpResponse& response,
                        const Variables& variables, Judged judged) {
  ValueReader reader(response);
  CheckOutcome out;
  // Extracted values a check would read as a secret are secrets too ("$.access_token", an echo
  // of a saved value): noted by their extraction, judged once the set is needed.
  // (A value a later extraction of the same name replaced is read by no check's text.)
  std::vector<std::pair<const model::Extraction*, const std::string*>> extracted;
  for (const auto& e : request.extract) {
    if (!e.enabled) continue;
    const std::string_view name = util::trim_unicode(e.variable);
    if (name.empty()) continue;
    if (auto value = reader.read(e.source, e.path)) {
      std::string& kept = out.extracted[std::string(name)];
      kept = std::move(*value);
      std::erase_if(extracted, [&](const auto& x) { return x.second == &kept; });
      extracted.emplace_back(&e, &kept);
    }
  }
  std::optional<secrets::SecretSet> saved;
  auto secrets_for = [&](bool passed) -> const secrets::SecretSet* {
    if (passed && judged == Judged::failed) return nullptr;
    if (!saved) {
      saved.emplace();
      for (const auto& [name, value] : variables) saved->add_named(name, value);
      for (const auto& [e, value] : extracted)
        if (secrets::check_reads_secret(target_of(e->source, e->path), value, *saved)) saved->add(*value);
    }
    return &*saved;
  };
  // The caller's variables are copied only when extracted values must shadow some of them.
  std::optional<Variables> shadowed;
  if (!out.extracted.empty()) {
    shadowed = variables;
    for (const auto& [name, value] : out.extracted) (*shadowed)[name] = value;
  }
  const Variables& lookup = shadowed ? *shadowed : variables;
  for (const auto& a : request.assertions) {
    if (!a.enabled) continue;
    // The result keeps the assertion as written; only its message shows the resolved value.
    out.assertions.push_back(evaluate(a, resolve::resolve_text(a.expected, lookup), reader, secrets_for));
  }
  return out;
}

}  // namespace molvek::check
