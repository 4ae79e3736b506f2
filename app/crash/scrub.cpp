#include "app/crash/scrub.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek_lib::crash {

namespace {

// PCRE2 rather than RE2: the rules need Unicode \b, \w, \d and \s, which RE2 only has for ASCII.

// The page's own origins, lower case. Every other URL is taken out whole.
constexpr std::array<std::string_view, 5> kOwnOrigins = {
    "molvek://localhost",       // the custom scheme that serves the page
    "http://molvek.localhost",  // its http and https forms
    "https://molvek.localhost",
    "ipc://localhost",        // the command channel
    "http://localhost:1420",  // the development server
};

constexpr std::array<std::string_view, 9> kSourceSuffixes = {".rs", ".js", ".mjs", ".ts", ".tsx",
                                                              ".cpp", ".hpp", ".h", ".cc"};

// One match: the whole span and the spans of the capture groups (npos when a group is unset).
struct Match {
  std::string_view whole;
  std::array<std::string_view, 3> group;
};

// What takes the place of a match: a text, or nothing (the match stays as it is).
using Rule = std::optional<std::string> (*)(const Match&);

struct Step {
  const char* pattern;
  Rule rule;
};

std::optional<std::string> redacted(const Match&) { return "<redacted>"; }

std::optional<std::string> credential(const Match& m) {
  return std::string(m.group[1]) + std::string(m.group[2]) + "<redacted>";
}

std::optional<std::string> url(const Match& m) {
  std::string lower = molvek::util::lower_ascii(m.whole);
  for (auto origin : kOwnOrigins) {
    // The origin must end where the match's authority ends: "molvek://localhost.evil.example"
    // and "http://localhost:14200" are someone else's.
    if (!lower.starts_with(origin)) continue;
    std::string_view rest = m.whole.substr(origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return "app:" + std::string(rest);
  }
  return "<url>";
}

std::optional<std::string> email(const Match&) { return "<email>"; }
std::optional<std::string> home(const Match&) { return "~"; }
std::optional<std::string> ip(const Match&) { return "<ip>"; }

std::optional<std::string> path(const Match& m) {
  std::string_view s = m.whole;
  std::size_t n = 0;
  while (n < s.size() && std::string_view("\t\n \"'(=").find(s[n]) != std::string_view::npos) ++n;
  if (is_source_file(s.substr(n))) return std::nullopt;
  return std::string(s.substr(0, n)) + "<path>";
}

bool has_ascii_letter(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

bool has_ascii_digit(std::string_view s) {
  for (char c : s) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

std::optional<std::string> dotted(const Match& m) {
  if (is_source_file(m.whole) || !has_ascii_letter(m.whole)) return std::nullopt;
  return "<host>";
}

std::optional<std::string> quoted(const Match& m) {
  std::string_view content = m.whole.substr(1, m.whole.size() - 2);
  bool telling = has_ascii_digit(content) || content.find_first_of("-./:@\\") != std::string_view::npos;
  if (!telling || content.starts_with('<')) return std::nullopt;
  char q = m.whole.front();
  return std::string(1, q) + "<name>" + std::string(1, q);
}

std::optional<std::string> hyphenated(const Match& m) {
  if (!has_ascii_digit(m.whole)) return std::nullopt;
  return "<name>";
}

// A value under any name the program's one credential rule calls secret ("session_token=",
// "x-auth-key:", "passphrase:"), not only under the fixed words of the first step.
// Names are ASCII identifiers: a word of another script that merely contains one ("passwordé")
// is a word of the message.
std::optional<std::string> named_secret(const Match& m) {
  const std::string_view name = m.group[1];
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return std::nullopt;
  if (!molvek::secrets::is_sensitive_name(name)) return std::nullopt;
  return std::string(m.group[1]) + std::string(m.group[2]) + "<redacted>";
}

// Every pair of a Cookie line, not only the first.
std::optional<std::string> cookie_line(const Match& m) { return std::string(m.group[1]) + "<redacted>"; }

bool has_mixed_case(std::string_view s) {
  bool lower = false, upper = false;
  for (char c : s) {
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  return lower && upper;
}

// "Basic dXNlcjpwYXNz" or "Bearer abc123" anywhere: a credential by its scheme word, whatever
// precedes it. Plain words after the scheme ("Basic authentication") stay.
std::optional<std::string> scheme_credential(const Match& m) {
  const std::string_view value = m.group[2];
  if (!has_ascii_digit(value) && !has_mixed_case(value) && value.find_first_of("+/=") == std::string_view::npos) return std::nullopt;
  return std::string(m.group[1]) + " <redacted>";
}

// In this order: each step sees the output of the one before.
constexpr std::array<Step, 15> kSteps = {{
    {R"re((?i)\b((?:access|refresh|id)[_-]?token|token|password|passwd|secret|api[_-]?key|authorization|bearer|client[_-]?(?:key|secret)|set-cookie|cookie)\b(["']?\s*[:=]?\s*)((?:bearer|basic)\s+\S+|"[^"]*"|'[^']*'|\S+))re",
     credential},
    {R"re((?i)(?<![\w-])(cookie\s*:\s*)[^\r\n]+)re", cookie_line},
    {R"re((?i)(?<![\w.-])([\w.-]*\w)(["']?\s*[:=]\s*)(?:(?:bearer|basic)\s+\S+|"[^"]*"|'[^']*'|[^\s,;&"'<>]+))re", named_secret},
    {R"re((?i)\b(basic|bearer)\s+([A-Za-z0-9+/._~-]{8,}={0,2}))re", scheme_credential},
    {R"re(\beyJ[\w-]+\.[\w-]+\.[\w-]*)re", redacted},
    {R"re((?i)\b[a-z][a-z0-9+.-]*://[^\s"'<>()\]]+)re", url},
    {R"re((?i)\b[\w.+-]+@[\w-]+(?:\.[\w-]+)+\b)re", email},
    {R"re((?i)(?:/Users/|/home/|/root\b|[a-z]:\\Users\\)[^/\\\s]*)re", home},
    {R"re((?i)(?:\b[a-z]:\\|(?:^|[\s"'(=])/)[^\s"'()<>,;]+)re", path},
    {R"re(\b\d{1,3}(?:\.\d{1,3}){3}(?::\d+)?\b)re", ip},
    {R"re((?i)\b(?:[0-9a-f]{1,4}:){3,7}[0-9a-f]{1,4}\b)re", ip},
    {R"re((?i)\b[a-z0-9-]+(?:\.[a-z0-9-]+){2,}\b)re", dotted},
    {R"re([A-Za-z0-9+/_-]{32,}={0,2})re", redacted},
    {R"re("[^"\n]{1,200}"|'[^'\n]{1,200}')re", quoted},
    {R"re(\b[a-z0-9]+(?:-[a-z0-9]+)+\b)re", hyphenated},
}};

// Bounds one step's work on hostile text (a megabyte of "a.a.a.…" makes some steps retry at
// every position); past it the step redacts the rest instead of letting it through unscrubbed.
constexpr std::uint32_t kMatchLimit = 50'000'000;

struct Compiled {
  std::array<pcre2_code*, kSteps.size()> code{};
  pcre2_match_context* context = nullptr;
};

// Compiled once per process, on first use; a second thread arriving first-time waits here.
// Leaked on purpose: the panic hook may scrub while static destructors run.
const Compiled& compiled() {
  static const Compiled c = [] {
    Compiled out;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
      int err = 0;
      PCRE2_SIZE offset = 0;
      out.code[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kSteps[i].pattern), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
      if (out.code[i] == nullptr) {
        // A fixed pattern that does not compile is a defect of this file, caught by every test.
        std::fprintf(stderr, "crash scrubber: pattern %zu does not compile at %zu\n", i, static_cast<std::size_t>(offset));
        std::abort();
      }
      // Without JIT (an SELinux policy may forbid executable memory) the interpreter still matches.
      (void)pcre2_jit_compile(out.code[i], PCRE2_JIT_COMPLETE);
    }
    out.context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(out.context, kMatchLimit);
    return out;
  }();
  return c;
}

struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

// Replaces every match of one step, left to right; nothing when no match changed anything,
// so text without anything to scrub is never copied.
std::optional<std::string> apply(const Compiled& c, std::size_t i, std::string_view subject) {
  const pcre2_code* code = c.code[i];
  MatchData md(code);
  std::optional<std::string> out;
  auto emit = [&](std::size_t from, std::size_t to, std::string_view with) {
    if (!out) out.emplace();
    out->append(subject.substr(from, to - from));
    out->append(with);
  };
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos,
                         PCRE2_NO_UTF_CHECK, md.data, c.context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      emit(copied, pos, "<redacted>");
      copied = subject.size();
      break;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    Match m;
    m.whole = subject.substr(ov[0], ov[1] - ov[0]);
    for (std::size_t g = 0; g < m.group.size(); ++g) {
      if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET) m.group[g] = subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    }
    if (auto with = kSteps[i].rule(m)) {
      emit(copied, ov[0], *with);
      copied = ov[1];
    }
    if (ov[1] > ov[0]) {
      pos = ov[1];
    } else {
      // No step matches empty text; should one ever, step over one whole character.
      if (ov[1] >= subject.size()) break;
      bool whole = false;
      pos = ov[1] + molvek::util::utf8_step(subject, ov[1], whole);
    }
  }
  if (!out) return std::nullopt;
  out->append(subject.substr(copied));
  return out;
}

}  // namespace

bool is_source_file(std::string_view text) {
  while (!text.empty() && (text.back() == ':' || (text.back() >= '0' && text.back() <= '9'))) text.remove_suffix(1);
  for (auto suffix : kSourceSuffixes) {
    if (text.ends_with(suffix)) return true;
  }
  return false;
}

std::string scrub(std::string_view text) {
  const Compiled& c = compiled();
  std::string buffer;
  std::string_view current = text;
  if (!molvek::util::is_utf8(current)) {
    buffer = molvek::util::lossy_utf8(current);
    current = buffer;
  }
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    if (auto next = apply(c, i, current)) {
      buffer = std::move(*next);
      current = buffer;
    }
  }
  return std::string(current);
}

}  // namespace molvek_lib::crash
