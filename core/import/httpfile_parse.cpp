// The .http / .rest request file reader.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/import/httpfile.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::httpfile {

using model::KeyValue;

namespace {

// A line and its 1-based number.
struct Line {
  std::string_view text;
  unsigned number;
};

// Whether `s` begins with the literal `prefix`: compared inline, the length known here (the
// reader asks this of nearly every line).
template <std::size_t N>
inline bool starts_with(std::string_view s, const char (&prefix)[N]) {
  return s.size() >= N - 1 && std::memcmp(s.data(), prefix, N - 1) == 0;
}
// `s` from `at` on, and its first `n` bytes, clamped to its size: substr without the check that
// may throw, which keeps it out of line.
inline std::string_view from(std::string_view s, std::size_t at) {
  at = std::min(at, s.size());
  return {s.data() + at, s.size() - at};
}
inline std::string_view head(std::string_view s, std::size_t n) { return {s.data(), std::min(n, s.size())}; }

// util's trims, with ASCII white space and the visible ASCII character after it handled here:
// the reader trims every line several times, and the rare other byte is util's to judge.
inline std::string_view trim_start(std::string_view s) {
  // A line that begins with a visible ASCII byte, as good as always, stands as it is.
  if (!s.empty() && static_cast<unsigned char>(s.front()) - 0x21u < 0x5Fu) return s;
  std::size_t i = 0;
  while (i < s.size() && util::is_space_ascii(s[i])) ++i;
  s.remove_prefix(i);
  return s.empty() || static_cast<unsigned char>(s.front()) < 0x80 ? s : util::trim_start_unicode(s);
}
inline std::string_view trim_end(std::string_view s) {
  if (!s.empty() && static_cast<unsigned char>(s.back()) - 0x21u < 0x5Fu) return s;
  std::size_t n = s.size();
  while (n > 0 && util::is_space_ascii(s[n - 1])) --n;
  s = head(s, n);
  return s.empty() || static_cast<unsigned char>(s.back()) < 0x80 ? s : util::trim_end_unicode(s);
}
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }
// trim_start after a mark (a header's colon, a "###"), where one space before the text is as
// good as always: told apart before the general trim.
inline std::string_view trim_start_after_mark(std::string_view s) {
  if (s.size() >= 2 && s[0] == ' ' && static_cast<unsigned char>(s[1]) - 0x21u < 0x5Fu) return {s.data() + 1, s.size() - 1};
  return trim_start(s);
}

// The lines of one "###" section, read in one pass over the text as they come, each cut where
// util::split_lines cuts (at "\n", a "\r" before it dropped; the text's last line as it stands):
// views into the text, no list of them. The section ends before the next "###" line, which the
// cursor then holds for the next section (`separator`). A copy reads the same lines again.
class Section {
 public:
  explicit Section(std::string_view text) : text_(text) { load(0); }
  /// Whether a line of this section is at hand.
  bool more() const { return has_; }
  /// The line at hand, the same without its leading white space, and its 1-based number.
  std::string_view line() const { return line_; }
  std::string_view lead() const { return lead_; }
  unsigned number() const { return number_; }
  void advance() {
    ++number_;
    load(next_);
  }
  /// After the section: whether a "###" line ends it, then its name; next() starts the
  /// section after it.
  bool separator() const { return separator_; }
  std::string_view name() const { return trim_end(trim_start_after_mark(from(lead_, 3))); }
  void next() {
    separator_ = false;
    advance();
  }
  /// The text from the line at hand to the section's end (before its "###" line, or the text's
  /// end), found by looking only at the "#" bytes; none when a "#" follows a byte above ASCII,
  /// which may end white space util is to judge. The section must have a line at hand.
  std::optional<std::string_view> rest() const {
    const std::size_t at = static_cast<std::size_t>(line_.data() - text_.data());
    const char* const data = text_.data();
    for (std::size_t p = at; p < text_.size(); ++p) {
      const auto* hash = static_cast<const char*>(std::memchr(data + p, '#', text_.size() - p));
      if (!hash) break;
      p = static_cast<std::size_t>(hash - data);
      std::size_t start = p;  // the line's start when only white space comes before the "#"
      while (start > at && data[start - 1] != '\n' && util::is_space_ascii(data[start - 1])) --start;
      if (start == at || data[start - 1] == '\n') {
        if (starts_with(std::string_view(hash, text_.size() - p), "###")) return std::string_view(data + at, start - at);
      } else if (static_cast<unsigned char>(data[start - 1]) >= 0x80) {
        return std::nullopt;
      }
    }
    return std::string_view(data + at, text_.size() - at);
  }
  /// Moves past `rest`, a view from rest(): to the line after it, counting the lines passed.
  void skip(std::string_view rest) {
    const std::size_t lines = count_line_feeds(rest) + (!rest.empty() && rest.back() != '\n');
    number_ += static_cast<unsigned>(lines);
    load(static_cast<std::size_t>(rest.data() + rest.size() - text_.data()));
  }

 private:
  // The "\n" bytes of `s`, eight at a time.
  static std::size_t count_line_feeds(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow7 = kOnes * 0x7F, kHigh = kOnes * 0x80;
    std::size_t n = 0, i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      const std::uint64_t x = w ^ (kOnes * '\n');
      // The high bit of exactly the bytes of `x` that are zero: no carry crosses a byte.
      const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & kHigh;
      n += static_cast<std::size_t>(((zero >> 7) * kOnes) >> 56);
    }
    for (; i < s.size(); ++i) n += s[i] == '\n';
    return n;
  }
  void load(std::size_t from) {
    if (from >= text_.size()) {
      has_ = false;
      line_ = {};
      return;
    }
    const auto* lf = static_cast<const char*>(std::memchr(text_.data() + from, '\n', text_.size() - from));
    // `from` is inside the text: views made without substr's check.
    if (!lf) {
      line_ = std::string_view(text_.data() + from, text_.size() - from);
      next_ = text_.size();
    } else {
      const auto end = static_cast<std::size_t>(lf - text_.data());
      line_ = std::string_view(text_.data() + from, end - from);
      if (line_.ends_with('\r')) line_.remove_suffix(1);
      next_ = end + 1;
    }
    lead_ = trim_start(line_);
    separator_ = starts_with(lead_, "###");
    has_ = !separator_;
  }
  std::string_view text_, line_, lead_;
  std::size_t next_ = 0;
  unsigned number_ = 1;
  bool has_ = false, separator_ = false;
};

// 0x20 in each byte of `w` that is an ASCII lower-case letter, else 0.
constexpr std::uint64_t lower_letter_bits(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow7 = kOnes * 0x7F, kHigh = kOnes * 0x80;
  const std::uint64_t low = w & kLow7;  // no carry crosses bytes below
  const std::uint64_t from_a = low + kOnes * (0x80 - 'a'), past_z = low + kOnes * (0x80 - 'z' - 1);
  return (from_a & ~past_z & ~w & kHigh) >> 2;
}
// "a", "Z", "{", "`", "z" and a byte above ASCII: only the two letters.
static_assert(lower_letter_bits(0x0000E17A607B5A61u) == 0x0000002000000020u);

// util::iequals_ascii against a name with no ASCII capitals, eight bytes at a time: a byte
// matches a lower-case letter when it equals it with the case bit set, any other byte exactly.
inline bool same_nocase(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, s.data() + i, 8);
    std::memcpy(&b, lower.data() + i, 8);
    if ((a | lower_letter_bits(b)) != b) return false;
  }
  if (i == s.size()) return true;
  std::uint64_t a = 0, b = 0;
  if (s.size() >= 8) {  // the last eight bytes, some of them compared again
    std::memcpy(&a, s.data() + s.size() - 8, 8);
    std::memcpy(&b, lower.data() + s.size() - 8, 8);
  } else {  // a short name (a method) byte by byte: fewer steps than making it a word
    for (std::size_t k = 0; k < s.size(); ++k) {
      const unsigned want = static_cast<unsigned char>(lower[k]), got = static_cast<unsigned char>(s[k]);
      if ((want - 'a' < 26u ? got | 0x20u : got) != want) return false;
    }
    return true;
  }
  return (a | lower_letter_bits(b)) == b;
}

bool is_comment(std::string_view trimmed) {
  return starts_with(trimmed, "#") || (trimmed.size() >= 2 && starts_with(trimmed, "//"));
}

// The first place from `i` on that holds no visible ASCII byte (0x21 to 0x7E), eight bytes at a
// time: the bulk of a request line, and never white space.
std::size_t skip_visible_ascii(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = kOnes * 0x80;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // The bytes below 0x21 or above 0x7E: not exact byte by byte, as a borrow or carry may mark
    // a byte after a marked one, but the first marked byte is exactly the first such byte.
    const std::uint64_t below = (w - kOnes * 0x21) & ~w & kHigh;
    const std::uint64_t above = ((w + kOnes * (127 - 0x7E)) | w) & kHigh;
    if (const std::uint64_t marked = below | above; marked != 0) {
      if constexpr (std::endian::native == std::endian::little) return i + static_cast<std::size_t>(std::countr_zero(marked)) / 8;
      break;
    }
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) - 0x21u < 0x5Eu) ++i;
  return i;
}

// Whether `s` holds only visible ASCII bytes and single spaces between them: a trimmed request
// line as good as always, whose pieces are then what cutting it at each space gives.
bool plain_single_spaced(std::string_view s) {
  for (std::size_t i = skip_visible_ascii(s, 0); i < s.size(); i = skip_visible_ascii(s, i + 1))
    if (i == 0 || s[i] != ' ' || i + 1 == s.size() || s[i + 1] == ' ') return false;
  return true;
}

// The next piece of `s` between Unicode white space from `i` on, leaving `i` after it; empty at the end.
std::string_view next_piece(std::string_view s, std::size_t& i) {
  // The byte length of the white space at `at`, 0 when there is none (ASCII decided here).
  auto space_at = [&](std::size_t at) -> std::size_t {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) return util::is_space_ascii(static_cast<char>(b)) ? 1 : 0;
    char32_t c = 0;
    const std::size_t n = util::decode_utf8_at(s, at, c);
    return n != 0 && util::is_space_unicode(c) ? n : 0;
  };
  for (std::size_t n; i < s.size() && (n = space_at(i)) != 0;) i += n;
  const std::size_t start = i;
  while (i < s.size()) {
    i = skip_visible_ascii(s, i);
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (util::is_space_ascii(static_cast<char>(b))) break;
      ++i;
      continue;
    }
    if (space_at(i) != 0) break;
    char32_t c = 0;
    const std::size_t n = util::decode_utf8_at(s, i, c);
    i += n == 0 ? 1 : n;
  }
  return s.substr(start, i - start);
}

// Lines before the request line: "# @name" comments name the request, "@key = value" lines set
// file variables. Returns the request line and leaves `lines` after it; none when the section has none.
std::optional<Line> read_preamble(Section& lines, std::string& name, std::vector<KeyValue>& variables) {
  for (; lines.more(); lines.advance()) {
    const std::string_view t = trim_end(lines.lead());
    if (t.empty()) continue;
    if (is_comment(t)) {
      std::string_view rest = trim(from(t, t[0] == '#' ? 1 : 2));
      if (rest.size() >= 5 && starts_with(rest, "@name")) {
        rest.remove_prefix(5);
        while (!rest.empty() && (rest.front() == '=' || rest.front() == ' ')) rest.remove_prefix(1);
        util::assign_text(name, trim(rest));
      }
      continue;
    }
    if (t[0] == '@') {
      const std::size_t eq = t.find('=');
      if (eq == std::string_view::npos) continue;
      std::string key(trim(t.substr(1, eq - 1)));
      std::string value(trim(t.substr(eq + 1)));
      variables.erase(std::remove_if(variables.begin(), variables.end(), [&](const KeyValue& v) { return v.key == key; }),
                      variables.end());
      variables.push_back({std::move(key), std::move(value), true});
      continue;
    }
    const Line line{t, lines.number()};
    lines.advance();
    return line;
  }
  return std::nullopt;
}

// The method (GET when the line names none) and the target of the request line, without its
// " HTTP/..." version. The target is a view into the line when its pieces are apart by single
// spaces (as good as always), else joined by single spaces in `joined` (the caller's, reused
// from request to request). Error: "missing URL".
bool read_request_line(const Line& line, std::string& method, std::string& joined, std::string_view& target,
                       std::optional<HttpFileError>& error) {
  static constexpr std::array<std::string_view, 9> methods = {"GET", "POST", "PUT", "PATCH", "DELETE",
                                                              "HEAD", "OPTIONS", "TRACE", "CONNECT"};
  static constexpr std::array<std::string_view, 9> lower = {"get", "post", "put", "patch", "delete",
                                                            "head", "options", "trace", "connect"};
  std::size_t at = 0;
  // A trimmed line of visible ASCII and single spaces: its first piece ends at the first space
  // and the rest is the target as it stands.
  const bool plain = plain_single_spaced(line.text);
  const std::string_view first = plain ? head(line.text, line.text.find(' ')) : next_piece(line.text, at);
  // The lengths first: most names are told apart without comparing a byte; a name written in
  // capitals, as good as always, then matches as it stands.
  std::size_t named = 0;
  while (named < lower.size() && (lower[named].size() != first.size() ||
                                  (first != methods[named] && !same_nocase(first, lower[named]))))
    ++named;
  // The record's method is "GET" when made: most lines leave it as it stands.
  auto set_method = [&](std::string_view m) {
    if (method != m) method.assign(m);
  };
  if (!first.empty() && named < lower.size() && plain) {
    set_method(methods[named]);
    target = from(line.text, first.size() + 1);
  } else if (!first.empty() && named < lower.size()) {
    set_method(methods[named]);
    const char* begin = nullptr;
    const char* end = nullptr;
    bool single_spaced = true;
    for (std::string_view piece = next_piece(line.text, at); !piece.empty(); piece = next_piece(line.text, at)) {
      if (!begin) begin = piece.data();
      else single_spaced = single_spaced && piece.data() == end + 1 && *end == ' ';
      end = piece.data() + piece.size();
    }
    if (!begin) target = {};
    else if (single_spaced) target = std::string_view(begin, static_cast<std::size_t>(end - begin));
    else {
      joined.clear();
      at = static_cast<std::size_t>(first.data() + first.size() - line.text.data());
      for (std::string_view piece = next_piece(line.text, at); !piece.empty(); piece = next_piece(line.text, at)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
      }
      target = joined;
    }
  } else {
    set_method("GET");
    target = line.text;
  }
  target = trim(head(target, target.find(" HTTP/")));
  if (target.empty()) {
    error = HttpFileError{"missing URL", line.number};
    return false;
  }
  return true;
}

// One header line as read: views into the text, kept as records only once auth and body have
// taken theirs.
struct HeaderView {
  std::string_view key, value;
};

// Header lines up to the first blank line; `in_body` tells whether one came (the body follows).
// Error: "expected a header, got ...".
// Into `headers`, emptied first (the caller's, reused from request to request).
bool read_headers(Section& lines, bool& in_body, std::vector<HeaderView>& headers, std::optional<HttpFileError>& error) {
  headers.clear();
  in_body = false;
  for (; lines.more(); lines.advance()) {
    const std::string_view t = trim_end(lines.lead());
    if (t.empty()) {
      in_body = true;
      lines.advance();
      break;
    }
    if (is_comment(t)) continue;
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
      error = HttpFileError{"expected a header, got \"" + std::string(t) + "\"", lines.number()};
      return false;
    }
    // `t` is trimmed at both ends already: so are the name's start and the value's end.
    headers.push_back({trim_end(head(t, colon)), trim_start_after_mark(from(t, colon + 1))});
  }
  return true;
}

// Calls `keep(line, lead)` (`lead`: the line without its leading white space) for the body lines
// of `lines` that are not response handlers ("> {% ... %}", "> file") or redirections (">> ",
// ">>! "); stops when it answers false (else at the section's end).
template <class Keep>
void each_body_line(Section& lines, Keep keep) {
  bool in_script = false;
  for (; lines.more(); lines.advance()) {
    const std::string_view raw = lines.line();
    const std::string_view lead = lines.lead();
    if (in_script) {
      if (lead.find("%}") != std::string_view::npos) in_script = false;
      continue;
    }
    if (!lead.empty() && lead.front() == '>') {  // the rare line that may be a handler: told apart here
      if (starts_with(lead, "> {%")) {
        if (lead.find("%}", 4) == std::string_view::npos) in_script = true;
        continue;
      }
      if (starts_with(lead, ">> ") || starts_with(lead, ">>! ") || starts_with(lead, "> ")) continue;
    }
    if (!keep(raw, lead)) return;
  }
}

// `rest` (a section's lines from the body's first on) as the body when it is one piece of the
// text, as good as always: no line in it may be a handler (no ">" at all) and none ends in "\r"
// (the lines are then as they stand in the text), and its blank lines at the end are told apart
// by ASCII alone. Without its blank lines at the end; none when it is not such a piece.
std::optional<std::string_view> plain_body(std::string_view rest) {
  if (std::memchr(rest.data(), '>', rest.size()) || std::memchr(rest.data(), '\r', rest.size())) return std::nullopt;
  std::size_t end = rest.size();
  while (end > 0 && util::is_space_ascii(rest[end - 1])) --end;
  if (end == 0) return std::string_view();
  if (static_cast<unsigned char>(rest[end - 1]) >= 0x80) return std::nullopt;  // may end in white space util is to judge
  // The last line that is not blank ends at its line feed; its white space before it stays.
  const auto* lf = static_cast<const char*>(std::memchr(rest.data() + end, '\n', rest.size() - end));
  return rest.substr(0, lf ? static_cast<std::size_t>(lf - rest.data()) : rest.size());
}

// The body lines to the section's end (where it leaves `lines`), without response handlers and
// redirections, and without trailing blank lines.
std::string read_body(Section& lines) {
  if (!lines.more()) return {};
  if (const std::optional<std::string_view> rest = lines.rest()) {
    if (const std::optional<std::string_view> body = plain_body(*rest)) {
      lines.skip(*rest);
      return std::string(*body);
    }
  }
  const Section start = lines;
  // The kept lines up to the last that is not blank, and whether they follow each other in the
  // text with nothing cut between them (then they are one piece of it).
  std::string_view first, last;
  std::size_t count = 0, upto_last = 0;
  bool whole = true, whole_upto_last = true;
  const char* next = nullptr;
  each_body_line(lines, [&](std::string_view raw, std::string_view lead) {
    if (count == 0) first = raw;
    else if (raw.data() != next) whole = false;
    next = raw.data() + raw.size() + 1;
    ++count;
    // Blank exactly when nothing is left after the leading white space.
    if (!lead.empty()) {
      last = raw;
      upto_last = count;
      whole_upto_last = whole;
    }
    return true;
  });
  if (upto_last == 0) return {};
  if (whole_upto_last) return std::string(first.data(), last.data() + last.size());
  std::string body;
  std::size_t k = 0;
  Section again = start;
  each_body_line(again, [&](std::string_view raw, std::string_view) {
    if (k) body += '\n';
    body += raw;
    return ++k < upto_last;
  });
  return body;
}

bool contains_ascii_nocase(std::string_view s, std::string_view lower_needle) {
  if (lower_needle.size() > s.size()) return false;
  for (std::size_t at = 0; at + lower_needle.size() <= s.size(); ++at)
    if (same_nocase(s.substr(at, lower_needle.size()), lower_needle)) return true;
  return false;
}

// A "Bearer" Authorization header becomes the request's auth; the body takes its kind from the
// Content-Type (or its look), which then leaves the headers when the kind implies it. The
// headers left become the request's.
void place_auth_and_body(model::HttpRequest& req, std::vector<HeaderView>& headers, std::string body) {
  // The first Authorization and the first Content-Type, found in one look at the names' lengths.
  constexpr std::string_view kAuthorization = "authorization", kContentType = "content-type";
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t auth_at = kNone, ct_at = kNone;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string_view key = headers[i].key;
    // Each as usually written first, then in any case.
    if (auth_at == kNone && key.size() == kAuthorization.size() && (key == "Authorization" || same_nocase(key, kAuthorization)))
      auth_at = i;
    else if (ct_at == kNone && key.size() == kContentType.size() && (key == "Content-Type" || same_nocase(key, kContentType)))
      ct_at = i;
  }
  if (auth_at != kNone && headers[auth_at].value.size() >= 7 && starts_with(headers[auth_at].value, "Bearer ")) {
    util::assign_text(req.auth.emplace<model::AuthBearer>().token, trim(from(headers[auth_at].value, 7)));
    headers.erase(headers.begin() + static_cast<std::ptrdiff_t>(auth_at));
    if (ct_at != kNone && ct_at > auth_at) --ct_at;
  }
  // A body that is not blank (read_body leaves out blank lines at its end).
  if (!body.empty()) {
    const auto ct = ct_at == kNone ? headers.end() : headers.begin() + static_cast<std::ptrdiff_t>(ct_at);
    const bool has_ct = ct != headers.end();
    const std::string_view media = has_ct ? ct->value : std::string_view();
    if (const bool plain_json = media == "application/json" || same_nocase(media, "application/json"); plain_json || contains_ascii_nocase(media, "json")) {
      req.body.emplace<model::BodyJson>(model::BodyJson{std::move(body)});
      if (plain_json) headers.erase(ct);
    } else if (media.empty() && looks_like_json(body)) {
      req.body.emplace<model::BodyJson>(model::BodyJson{std::move(body)});
      if (has_ct) headers.erase(ct);
    } else if (constexpr std::string_view form = "application/x-www-form-urlencoded";
               media.size() >= form.size() && same_nocase(media.substr(0, form.size()), form)) {
      req.body = model::BodyFormUrlEncoded{form_fields(body)};
      headers.erase(ct);
    } else {
      req.body = model::BodyRaw{std::move(body), has_ct ? std::optional<std::string>(ct->value) : std::nullopt};
      if (has_ct) headers.erase(ct);
    }
  }
  req.headers.reserve(headers.size());
  for (const HeaderView& h : headers) {
    KeyValue& row = req.headers.emplace_back();
    util::assign_text(row.key, h.key);
    util::assign_text(row.value, h.value);
  }
}

// What reading one request needs beside its block, reused from request to request.
struct Scratch {
  std::string joined;  // a request line's target whose pieces were apart by more than a space
  std::string target;  // a target that lines after the request line continue
  std::vector<HeaderView> headers;
};

// Reads the request of the section named `name` into `req`; false when it has none or on an error.
bool parse_block(Section& lines, std::string_view name, model::HttpRequest& req, std::vector<KeyValue>& variables,
                 Scratch& scratch, std::optional<HttpFileError>& error) {
  util::assign_text(req.name, name);
  const std::optional<Line> request_line = read_preamble(lines, req.name, variables);
  if (!request_line) return false;
  std::string_view target;
  if (!read_request_line(*request_line, req.method, scratch.joined, target, error)) return false;
  // Lines that begin with "?" or "&" continue the query.
  for (bool owned = false; lines.more(); lines.advance()) {
    const std::string_view t = trim_end(lines.lead());
    if (t.empty() || (t[0] != '?' && t[0] != '&')) break;
    if (!owned) {
      scratch.target.assign(target);
      owned = true;
    }
    scratch.target += t;
    target = scratch.target;
  }
  bool in_body = false;
  if (!read_headers(lines, in_body, scratch.headers, error)) return false;
  place_auth_and_body(req, scratch.headers, in_body ? read_body(lines) : std::string());
  model::split_url_into(target, req.url, req.params);
  return true;
}

// A default request made in its place in the list: `emplace_back()` value-initialises, which
// zeroes the whole record (over a kilobyte) before its members are made.
struct FreshRequest {
  operator model::HttpRequest() const {
    model::HttpRequest fresh;
    return fresh;
  }
};

}  // namespace

bool looks_like_json(std::string_view text) {
  const std::string_view lead = util::trim_start_unicode(text);
  if (lead.empty() || (lead.front() != '{' && lead.front() != '[')) return false;
  return json::Value::accept(text.begin(), text.end());
}

std::vector<KeyValue> form_fields(std::string_view text) {
  std::vector<KeyValue> rows;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t amp = text.find('&', start);
    const std::size_t end = amp == std::string_view::npos ? text.size() : amp;
    const std::string_view piece = util::trim_unicode(text.substr(start, end - start));
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos)
        rows.push_back({form_decode(piece), "", true});
      else
        rows.push_back({form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)), true});
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return rows;
}

std::variant<ParsedHttpFile, HttpFileError> parse_http_file(std::string_view text, ImportStop* stop) {
  ParsedHttpFile out;
  // Room for the requests at once: growing a vector of requests this large costs more than
  // reading them. Each section after the first begins with a "###", so there are at most as
  // many requests as those and one, bounded by the text's size (a file of "###" alone, or of
  // sections without a request, reserves little); a file past the bound grows the list.
  std::size_t sections = 1;
  for (std::size_t at = text.find("###"); at != std::string_view::npos; at = text.find("###", at + 3)) ++sections;
  // One more for a last section without a request, which is made and then dropped.
  out.requests.reserve(std::min(sections, text.size() / 64 + 1) + 1);
  Scratch scratch;
  Section lines(text);
  std::string_view name;  // the first section has none
  for (;;) {
    tick(stop);
    std::optional<HttpFileError> error;
    model::HttpRequest& req = out.requests.emplace_back(FreshRequest{});
    const bool read = parse_block(lines, name, req, out.variables, scratch, error);
    if (error) return *error;
    if (!read) out.requests.pop_back();
    while (lines.more()) lines.advance();
    if (!lines.separator()) break;
    name = lines.name();
    lines.next();
  }
  return out;
}

}  // namespace molvek::import::httpfile
