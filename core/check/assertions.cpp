// Evaluating one assertion: the number grammar of the comparisons, the wildcard matcher of
// "matches", the readable description and the outcome message.

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/check/check.hpp"
#include "core/util/text.hpp"
#include "core/resolve/substitute.hpp"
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
  const std::string lowered = util::lower_ascii(body);
  if (lowered == "inf" || lowered == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lowered == "nan") return std::numeric_limits<double>::quiet_NaN();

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

// The whole of `text` against `pattern`: "?" one character, "*" any run, greedy with one
// remembered star. A "*" in the pattern is always a wildcard, also where the text holds a "*".
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::optional<std::pair<std::size_t, std::size_t>> star;  // pattern position of "*", text position
  while (t < text.size()) {
    const std::size_t tn = char_length(text, t);
    if (p < pattern.size() && pattern[p] == '*') {
      star.emplace(p, t);
      ++p;
      continue;
    }
    if (p < pattern.size()) {
      const std::size_t pn = char_length(pattern, p);
      if ((pn == 1 && pattern[p] == '?') || pattern.substr(p, pn) == text.substr(t, tn)) {
        p += pn;
        t += tn;
        continue;
      }
    }
    if (!star) return false;
    star->second += char_length(text, star->second);
    t = star->second;
    p = star->first + 1;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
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

std::string describe_assertion(const model::Assertion& a) {
  std::string subject;
  const std::string_view path = util::trim_unicode(a.path);
  switch (a.source) {
    case ValueSource::body: subject = path.empty() ? "body" : std::string(path); break;
    case ValueSource::header: subject = "header " + std::string(path); break;
    case ValueSource::status: subject = "status"; break;
    case ValueSource::time: subject = "time (ms)"; break;
  }
  if (a.op == AssertionOp::exists || a.op == AssertionOp::notExists) return subject + " " + std::string(op_word(a.op));
  return subject + " " + std::string(op_word(a.op)) + " " + a.expected;
}

AssertionResult evaluate_assertion(const model::Assertion& assertion, ValueReader& reader) {
  AssertionResult out{assertion, false, reader.read(assertion.source, assertion.path), {}};
  const std::string description = describe_assertion(assertion);
  if (!out.actual) {
    out.passed = assertion.op == AssertionOp::notExists;
    out.message = out.passed ? description : description + ": value not found";
    return out;
  }
  out.passed = passes(assertion.op, *out.actual, util::trim_unicode(assertion.expected));
  out.message = out.passed ? description : description + ": got " + shown(*out.actual);
  return out;
}

AssertionResult evaluate_assertion(const model::Assertion& assertion, const http::HttpResponse& response) {
  ValueReader reader(response);
  return evaluate_assertion(assertion, reader);
}

CheckOutcome run_checks(const model::HttpRequest& request, const http::HttpResponse& response,
                        const Variables& variables) {
  ValueReader reader(response);
  CheckOutcome out;
  for (const auto& e : request.extract) {
    if (!e.enabled) continue;
    const std::string_view name = util::trim_unicode(e.variable);
    if (name.empty()) continue;
    if (auto value = reader.read(e.source, e.path)) out.extracted[std::string(name)] = std::move(*value);
  }
  Variables lookup = variables;
  for (const auto& [name, value] : out.extracted) lookup[name] = value;
  for (const auto& a : request.assertions) {
    if (!a.enabled) continue;
    model::Assertion resolved = a;
    resolved.expected = resolve::resolve_text(a.expected, lookup);
    AssertionResult result = evaluate_assertion(resolved, reader);
    result.assertion = a;
    out.assertions.push_back(std::move(result));
  }
  return out;
}

}  // namespace molvek::check
