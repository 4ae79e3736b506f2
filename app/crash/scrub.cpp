#include "app/crash/scrub.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/leaks/leaks.hpp"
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
  std::array<std::string_view, 4> group;
  std::string_view before;  // the text before the match
};

// What takes the place of a match: a text, or nothing (the match stays as it is).
using Rule = std::optional<std::string> (*)(const Match&);

// Where a step that reads the text by other means than a pattern finds what to redact.
using Finder = std::vector<std::pair<std::size_t, std::size_t>> (*)(std::string_view);

struct Step {
  const char* pattern;  // "%SCHEMES%" stands for the one rule's auth scheme words
  Rule rule;
  // A match whose rule keeps it is looked at again from the end of its first group: the value
  // of a plain name ("status: password=x") may itself be a name.
  bool againAfterName = false;
  Finder finder = nullptr;  // instead of a pattern: each span found becomes "<redacted>"
};

std::optional<std::string> redacted(const Match&) { return "<redacted>"; }

// The match with group `g` made "<redacted>", the rest as it was.
std::string redact_group(const Match& m, std::size_t g) {
  const std::size_t at = static_cast<std::size_t>(m.group[g].data() - m.whole.data());
  return std::string(m.whole.substr(0, at)) + "<redacted>" + std::string(m.whole.substr(at + m.group[g].size()));
}

std::optional<std::string> value_redacted(const Match& m) { return redact_group(m, 1); }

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

bool has_ascii_symbol(std::string_view s) { return s.find_first_of("+/=_~:.-!@#$%^&*") != std::string_view::npos; }

bool has_mixed_case(std::string_view s) {
  bool lower = false, upper = false;
  for (char c : s) {
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  return lower && upper;
}

// A value under any name the program's one credential rule calls secret ("password: x",
// "session_token=x", "--db-pass x", "Password — x"). Without a ":", "=" or dash between them
// only a quoted value or one shaped like a credential counts, so that prose ("invalid token
// format") stays. A name is ASCII or wholly of another script: a word that merely contains an
// English one ("passwordé") is a word of the message, the rule's word of another script
// ("пароль") is a name.
bool holds_script_word(std::string_view name) {
  const auto& scripts = molvek::secrets::secret_words().scripts;
  return std::any_of(scripts.begin(), scripts.end(), [&](std::string_view w) { return name.find(w) != std::string_view::npos; });
}

// The name with the words written before it on its line, one blank apart, at most two: a name
// of several words ("mot de passe") is judged whole.
std::string_view with_words_before(std::string_view before, std::string_view name) {
  const char* begin = name.data();
  const char* floor = before.data();
  for (int words = 0; words < 2; ++words) {
    const char* p = begin;
    if (p == floor || p[-1] != ' ') break;
    --p;
    const char* word_end = p;
    while (p > floor && (std::isalpha(static_cast<unsigned char>(p[-1])) != 0)) --p;
    if (p == word_end) break;
    begin = p;
  }
  return {begin, static_cast<std::size_t>(name.data() + name.size() - begin)};
}

std::optional<std::string> named_secret(const Match& m) {
  const std::string_view name = m.group[1];
  const bool ascii = std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!ascii && has_ascii_letter(name) && !holds_script_word(name)) return std::nullopt;
  const std::string_view separator = m.group[2];
  const std::string_view value = m.group[3];
  const bool marked = separator.find_first_not_of(" \t\r\n\"'") != std::string_view::npos;
  // Words before the name count only before a ":" or "=", so that prose stays.
  if (!molvek::secrets::is_sensitive_name(name) &&
      !(marked && molvek::secrets::is_sensitive_name(with_words_before(m.before, name))))
    return std::nullopt;
  const bool quoted = value.front() == '"' || value.front() == '\'';
  if (!marked && !quoted && !has_ascii_digit(value) && !has_mixed_case(value) && !has_ascii_symbol(value)) return std::nullopt;
  return std::string(name) + std::string(separator) + "<redacted>";
}

// Every pair of a Cookie line, not only the first.
std::optional<std::string> cookie_line(const Match& m) { return std::string(m.group[1]) + "<redacted>"; }

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The shapes of known tokens and keys, private-key blocks and URL passwords: the leak scanner's.
Spans leak_spans(std::string_view text) {
  Spans out;
  for (const auto& m : molvek::leaks::scan_text(text)) out.emplace_back(m.start, m.end);
  return out;
}

// The credential after any auth scheme word ("Negotiate YII...", "AWS AKID:sig"), as the one
// rule reads them.
Spans scheme_spans(std::string_view text) {
  Spans out;
  for (const auto& c : molvek::secrets::scheme_credentials(text)) out.emplace_back(c.begin, c.end);
  return out;
}

// Passwords on command lines ("mysql -pX", "sshpass -p X", "curl -u ann:X", "redis-cli -a X",
// "docker login -p X"), as the one rule reads them everywhere.
Spans command_line_spans(std::string_view text) {
  Spans out;
  for (const auto& c : molvek::secrets::command_line_passwords(text)) out.emplace_back(c.begin, c.end);
  return out;
}

// In this order: each step sees the output of the one before.
constexpr std::array<Step, 17> kSteps = {{
    {nullptr, nullptr, false, leak_spans},
    {R"re((?<![\w.-])([\w.-]*\w)(["']?\s*(?:[:=\x{FF1A}\x{2014}\x{2013}]|(?<=\s)-(?=\s))?\s*)((?i:%SCHEMES%)\s+\S+|"[^"]*"|'[^']*'|\S+))re",
     named_secret, true},
    {R"re((?i)(?<![\w-])(cookie\s*:\s*)[^\r\n]+)re", cookie_line},
    // A cookie as a server sets it, by the attributes that follow its value.
    {R"re((?<![\w.-])[\w.-]+=([^;\s]+)(?=;\s*(?i:httponly|secure|path=|domain=|expires=|max-age=|samesite|partitioned)))re",
     value_redacted},
    {nullptr, nullptr, false, scheme_spans},
    {nullptr, nullptr, false, command_line_spans},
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

// The pattern with "%SCHEMES%" replaced by the one rule's scheme words as alternatives.
std::string with_schemes(std::string_view pattern) {
  constexpr std::string_view kMark = "%SCHEMES%";
  const std::size_t at = pattern.find(kMark);
  if (at == std::string_view::npos) return std::string(pattern);
  std::string words;
  for (std::string_view w : molvek::secrets::scheme_words()) {
    if (!words.empty()) words += '|';
    for (char c : w) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) words += '\\';
      words += c;
    }
  }
  return std::string(pattern.substr(0, at)) + words + std::string(pattern.substr(at + kMark.size()));
}

// Compiled once per process, on first use; a second thread arriving first-time waits here.
// Leaked on purpose: the panic hook may scrub while static destructors run.
const Compiled& compiled() {
  static const Compiled c = [] {
    Compiled out;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
      if (kSteps[i].pattern == nullptr) continue;
      const std::string pattern = with_schemes(kSteps[i].pattern);
      int err = 0;
      PCRE2_SIZE offset = 0;
      out.code[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &err,
                                  &offset, nullptr);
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
std::optional<std::string> apply_finder(Finder finder, std::string_view subject) {
  const Spans spans = finder(subject);
  if (spans.empty()) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (const auto& [begin, end] : spans) {
    if (begin < copied) continue;
    out.append(subject.substr(copied, begin - copied));
    out.append("<redacted>");
    copied = end;
  }
  out.append(subject.substr(copied));
  return out;
}

std::optional<std::string> apply(const Compiled& c, std::size_t i, std::string_view subject) {
  if (kSteps[i].finder != nullptr) return apply_finder(kSteps[i].finder, subject);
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
    m.before = subject.substr(0, ov[0]);
    for (std::size_t g = 0; g < m.group.size(); ++g) {
      if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET) m.group[g] = subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    }
    if (auto with = kSteps[i].rule(m)) {
      emit(copied, ov[0], *with);
      copied = ov[1];
    } else if (kSteps[i].againAfterName && !m.group[1].empty()) {
      pos = static_cast<std::size_t>(m.group[1].data() + m.group[1].size() - subject.data());
      continue;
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

std::string scrub(std::string_view text, const molvek::secrets::SecretSet& saved) {
  if (saved.empty()) return scrub(text);
  return scrub(saved.mask(text, "<redacted>"));
}

}  // namespace molvek_lib::crash
