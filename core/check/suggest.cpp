// Rule-based test suggestions: fixed proposals for status, time and content type, then a
// bounded walk of the JSON body (8 members at the top, 5 below, the first element of arrays).

#include "core/check/suggest.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <set>
#include <tuple>

#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::check {

namespace {

using model::AssertionOp;
using model::ValueSource;

// Builds both aggregates by position, so a change in the member order of Assertion or ProposedTest
// must be followed here. The strings are taken by value and moved on; proposals without an
// expected value, such as the exists checks, pass "".
ProposedTest test(ValueSource source, std::string path, AssertionOp op, std::string expected, std::string reason) {
  return {model::Assertion{source, std::move(path), op, std::move(expected), true}, std::move(reason)};
}

// A limit above the measured time on a coarse grid: 3x the time (at least 150 ms), rounded up
// to 100 ms steps up to 1 s, 500 ms steps up to 5 s, whole seconds above.
std::uint64_t time_limit(std::uint64_t time_ms) {
  // The floor of 50 ms keeps very quick answers from getting a limit that ordinary jitter would
  // break: 0 ms and 50 ms both give h = 150 and a limit of 200.
  const std::uint64_t h = 3 * std::max<std::uint64_t>(time_ms, 50);
  // The step is chosen from the tripled time, not the measured one: 120 ms gives h = 360, step
  // 100, limit 400; 400 ms gives h = 1200, step 500, limit 1500; 2000 ms gives h = 6000, step
  // 1000, limit 6000.
  const std::uint64_t step = h <= 1000 ? 100 : h <= 5000 ? 500 : 1000;
  // Integer round-up: a value already on the grid stays as it is, so h = 1000 gives 1000 and h =
  // 1001 gives 1500.
  return (h + step - 1) / step * step;
}

// Decides between the two spellings of member_path. An empty key, a leading digit or a byte
// outside ASCII letters, digits, "_" and "-" forces the bracket form, so "2fa" becomes "['2fa']".
bool is_plain_key(std::string_view k) {
  if (k.empty() || (k.front() >= '0' && k.front() <= '9')) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

// "$.key" for plain keys, else "$['key']" with each apostrophe and backslash escaped, which
// the path reader takes back.
std::string member_path(const std::string& parent, std::string_view key) {
  if (is_plain_key(key)) return parent + "." + std::string(key);
  std::string out = parent + "['";
  for (char c : key) {
    // Without the backslash an apostrophe in the key would end the quoted part early: it's is
    // written as ['it\'s'].
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "']";
}

// Full upper-casing of one character, as far as the C library's Unicode table goes; "ß" is the
// one common letter whose capital is two.
std::string upper_char(std::string_view c) {
  char32_t cp = 0;
  // Bytes that do not decode as exactly one character are returned unchanged, so malformed text
  // passes through.
  if (util::decode_utf8_at(c, 0, cp) != c.size()) return std::string(c);
  if (cp < 0x80) return std::string(1, static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
  if (cp == 0xDF) return "SS";
  // Created once and kept for the life of the process. Passing this locale to towupper_l makes the
  // result independent of the global locale, which stays untouched.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Where the system has no C.UTF-8 locale, non-ASCII letters other than "ß" keep their case.
  if (!utf8) return std::string(c);
  const auto up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
  std::string out;
  util::append_utf8(out, up);
  return out;
}

// "order_items" → "orderItems": each "-" and "_" dropped, the character after it upper-cased.
std::string camel_case(std::string_view s) {
  std::string out;
  bool upper_next = false;
  for (std::size_t i = 0; i < s.size();) {
    bool whole = false;
    // Steps by whole characters, so a multi-byte letter reaches upper_char in one piece.
    const std::size_t n = util::utf8_step(s, i, whole);
    const std::string_view c = s.substr(i, n);
    i += n;
    if (c == "-" || c == "_") {
      // The flag stays set through a run of separators and is lost at the end of the text: "a__b"
      // gives "aB" and "a_" gives "a".
      upper_next = true;
      continue;
    }
    out += upper_next ? upper_char(c) : std::string(c);
    upper_next = false;
  }
  return out;
}

// The variable of an identifier found inside the object at `path`: named after that object.
std::string identifier_variable(std::string_view path) {
  while (!path.empty() && ((path.back() >= '0' && path.back() <= '9') || path.back() == ']')) path.remove_suffix(1);
  while (!path.empty() && path.back() == '[') path.remove_suffix(1);
  // Ends up as the last non-empty piece between ".", "[" and apostrophes, after the loops above
  // cut a trailing index. "$.data.order_items[0]" is cut to "$.data.order_items", leaves
  // "order_items", loses its "s" and becomes "orderItemId".
  std::string_view last;
  std::size_t start = 0;
  // Runs one position past the end so that the final piece is closed too.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '.' || path[i] == '[' || path[i] == '\'') {
      const std::string_view piece = path.substr(start, i - start);
      if (!piece.empty() && piece != "$") last = piece;
      start = i + 1;
    }
  }
  // Wrapper names say nothing about the object they hold, so "$.data[0]" yields plain "id" rather
  // than "dataId".
  static const std::set<std::string_view> kGeneric = {"data",   "rows",    "list",    "items",  "result",
                                                      "values", "results", "records", "content"};
  std::string name;
  if (!last.empty() && !kGeneric.contains(last)) {
    // A crude singular: "users" becomes "user", while names under four bytes, such as "gas", are
    // left alone.
    if (last.size() >= 4 && last.back() == 's') last.remove_suffix(1);
    name = camel_case(last);
  }
  if (name.empty() || name == "item") return "id";
  return name + "Id";
}

enum class KeyKind { none, identifier, token, refresh_token };

// Compares in ASCII lower case, so "accessToken" and "ID" match as well. The whole key must match:
// "user_id" is none.
KeyKind key_kind(std::string_view key) {
  const std::string k = util::lower_ascii(key);
  if (k == "id" || k == "_id" || k == "uuid") return KeyKind::identifier;
  if (k == "token" || k == "id_token" || k == "accesstoken" || k == "access_token") return KeyKind::token;
  if (k == "refreshtoken" || k == "refresh_token") return KeyKind::refresh_token;
  return KeyKind::none;
}

// Token names ignore the parent, so tokens found in two objects share a name and
// evaluate_suggested_extractions keeps the first. An identifier takes its parent's name except at
// the root, where there is none.
std::string variable_name(KeyKind kind, const std::string& parent_path, int depth) {
  if (kind == KeyKind::refresh_token) return "refreshToken";
  if (kind == KeyKind::token) return "token";
  return depth == 0 ? "id" : identifier_variable(parent_path);
}

// Case-sensitive: "order_status" counts, "orderStatus" does not. The caller asks this for scalar
// members of the root object alone.
bool says_how_it_went(std::string_view key) {
  return key.ends_with("status") || key == "ok" || key == "success" || key == "type";
}

}  // namespace

void suggest_body_tests(const JsonNode& value, const std::string& path, int depth, std::vector<ProposedTest>& tests,
                        std::vector<ProposedExtraction>& extractions) {
  if (value.is_array()) {
    auto first = value.element(0);
    // An empty array gives no proposal, since a check for its first element would fail on this
    // very response.
    if (!first) return;
    const std::string first_path = path + "[0]";
    tests.push_back(test(ValueSource::body, first_path, AssertionOp::exists, "", "The list is not empty"));
    // Arrays descend one level deeper than objects do, so the first element of a list held by a
    // depth 1 object still has its members looked at.
    if (depth < 3) suggest_body_tests(*first, first_path, depth + 1, tests, extractions);
    return;
  }
  if (!value.is_object()) return;
  std::size_t left = depth == 0 ? 8 : 5;
  value.for_each_member([&](std::string_view key, const JsonNode& member) {
    // Every member uses up one unit, whatever it leads to, and false ends the walk. At depth 0 the
    // ninth member stops it.
    if (left-- == 0) return false;
    const std::string at = member_path(path, key);
    const std::string k(key);
    if (const KeyKind kind = key_kind(key); kind != KeyKind::none && member.is_scalar())
      extractions.push_back({model::Extraction{variable_name(kind, path, depth), ValueSource::body, at, true},
                             "Reuse `" + k + "` in the next request"});
    // Containers at depth 2 or more fall to the last branch: their presence is checked but they
    // are not entered.
    if (member.is_container() && depth < 2) {
      tests.push_back(test(ValueSource::body, at, AssertionOp::exists, "", "`" + k + "` is part of the contract"));
      suggest_body_tests(member, at, depth + 1, tests, extractions);
    } else if (member.is_scalar() && depth == 0 && says_how_it_went(key)) {
      // Here the current value itself is pinned, so a later change from "ok" to "error" fails the
      // test.
      tests.push_back(test(ValueSource::body, at, AssertionOp::eq, member.value_text(), "`" + k + "` says how the call went"));
    } else {
      tests.push_back(test(ValueSource::body, at, AssertionOp::exists, "", "`" + k + "` is always returned"));
    }
    return true;
  });
}

// A proposal that fails is still returned, with passed false and its message.
std::vector<SuggestedTest> evaluate_suggestions(const std::vector<ProposedTest>& tests, ValueReader& reader) {
  std::vector<SuggestedTest> out;
  std::set<std::tuple<ValueSource, std::string, AssertionOp>> seen;
  for (const auto& t : tests) {
    const auto& a = t.assertion;
    // The expected value is not part of the key: of two proposals "status eq 200" and "status eq
    // 201" the first wins. Trimming serves the comparison only; the assertion is evaluated and
    // returned as given.
    if (!seen.emplace(a.source, std::string(util::trim_unicode(a.path)), a.op).second) continue;
    AssertionResult r = evaluate_assertion(a, reader);
    out.push_back({a, t.reason, r.passed, std::move(r.actual), std::move(r.message)});
  }
  return out;
}

std::vector<SuggestedTest> evaluate_suggestions(const std::vector<ProposedTest>& tests, const http::HttpResponse& response) {
  // One reader serves the whole list, so the body is parsed at most once.
  ValueReader reader(response);
  return evaluate_suggestions(tests, reader);
}

std::vector<SuggestedExtraction> evaluate_suggested_extractions(const std::vector<ProposedExtraction>& extractions,
                                                                ValueReader& reader) {
  std::vector<SuggestedExtraction> out;
  std::set<std::string> seen;
  for (const auto& e : extractions) {
    const std::string name(util::trim_unicode(e.extraction.variable));
    // Names are compared case-sensitively. An extraction whose value is not found still stays in
    // the list and still reserves its name.
    if (name.empty() || !seen.insert(name).second) continue;
    out.push_back({e.extraction, e.reason, reader.read(e.extraction.source, e.extraction.path)});
  }
  return out;
}

std::vector<SuggestedExtraction> evaluate_suggested_extractions(const std::vector<ProposedExtraction>& extractions,
                                                                const http::HttpResponse& response) {
  ValueReader reader(response);
  return evaluate_suggested_extractions(extractions, reader);
}

// Collects proposals in order of importance, cuts both lists, then evaluates them. Status, time
// and content type go in first so that the cut can drop body proposals only.
TestSuggestions suggest_tests(const http::HttpResponse& response) {
  std::vector<ProposedTest> tests;
  std::vector<ProposedExtraction> extractions;
  tests.push_back(test(ValueSource::status, "", AssertionOp::eq, std::to_string(response.status),
                       "Fails when the endpoint starts returning a different status"));
  tests.push_back(test(ValueSource::time, "", AssertionOp::lt, std::to_string(time_limit(response.timeMs)),
                       "Took " + std::to_string(response.timeMs) + " ms now; catches big slowdowns"));
  for (const auto& [name, value] : response.headers) {
    if (!util::iequals_ascii(name, "content-type")) continue;
    // Drops parameters: "application/json; charset=utf-8" is checked as "application/json".
    // Without a ";" find returns npos and substr keeps the whole value.
    const std::string_view media = util::trim_unicode(std::string_view(value).substr(0, value.find(';')));
    if (!media.empty())
      tests.push_back(test(ValueSource::header, "content-type", AssertionOp::contains, std::string(media),
                           "Clients parse the body by this type"));
    // Only the first Content-Type header counts, even when its value is blank.
    break;
  }
  ValueReader reader(response);
  if (const JsonDocument* doc = reader.document()) suggest_body_tests(doc->root(), "$", 0, tests, extractions);
  // The cut comes before evaluation, which may shorten the lists further by dropping repeats.
  if (tests.size() > kMaxSuggestedTests) tests.resize(kMaxSuggestedTests);
  if (extractions.size() > kMaxSuggestedExtractions) extractions.resize(kMaxSuggestedExtractions);
  // The reader that supplied the document is passed on, so evaluation reuses the parsed body.
  return TestSuggestions{"rules", std::nullopt, evaluate_suggestions(tests, reader),
                         evaluate_suggested_extractions(extractions, reader)};
}

const json::RecordDef<SuggestedTest>& SuggestedTest::json_record() {
  // Built on the first call and shared afterwards. The optional member is registered with field,
  // the others with required.
  static const auto def = json::RecordDef<SuggestedTest>("SuggestedTest")
                              .required("assertion", &SuggestedTest::assertion)
                              .required("reason", &SuggestedTest::reason)
                              .required("passed", &SuggestedTest::passed)
                              .field("actual", &SuggestedTest::actual)
                              .required("message", &SuggestedTest::message);
  return def;
}

const json::RecordDef<SuggestedExtraction>& SuggestedExtraction::json_record() {
  static const auto def = json::RecordDef<SuggestedExtraction>("SuggestedExtraction")
                              .required("extraction", &SuggestedExtraction::extraction)
                              .required("reason", &SuggestedExtraction::reason)
                              .field("value", &SuggestedExtraction::value);
  return def;
}

const json::RecordDef<TestSuggestions>& TestSuggestions::json_record() {
  // The member called extract holds the extractions, and its JSON key is the same short word.
  static const auto def = json::RecordDef<TestSuggestions>("TestSuggestions")
                              .required("source", &TestSuggestions::source)
                              .field("summary", &TestSuggestions::summary)
                              .required("tests", &TestSuggestions::tests)
                              .required("extract", &TestSuggestions::extract);
  return def;
}

}  // namespace molvek::check
