// THE matcher of saved secrets (SecretSet). An echo is rarely one clean encoding: a 404 page
// writes "k=Zq8%2BKp2/Vw9%3D" (only some characters escaped), a JSON writer turns "/" into "\/"
// inside a percent-encoded "return_to", a mail gateway writes "=3D". So the text is not compared
// with a list of spellings; it is read through three stages, each byte once:
//
//   layers   escapes are decoded where they stand, the decoded character standing in the text
//            again, so an escape spelled by escapes ("%2541", "\\u0041", "&amp;#37;") is
//            decoded too, each character at most `kLayers` deep. A window of the last bytes
//            is kept for that; a byte with no escape opener before it in the window goes on at
//            once, so plain text costs one table look per byte.
//   letters  bytes become characters: zero-width ones and soft hyphens are left out, letters
//            are decomposed (NFD) and case-folded, "+" reads as a space.
//   scan     one automaton over every form of every secret, each form normalised by the same
//            two stages, so a secret that itself holds "%41" or "Ä" compares alike.
//
// The original offset of every byte is carried through, so what is found is a span of the text
// as it was written.

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "core/secrets/secrets.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::secrets {

namespace {

struct Decomposition {
  char32_t cp;
  char32_t parts[3];
};
#include "core/secrets/decompositions.inc"

constexpr bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
constexpr bool is_word_char(unsigned char c) { return is_alnum(c) || c == '_' || c == '-'; }
constexpr bool is_upper_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
constexpr bool is_hex(unsigned char c) { return util::hex_digit(static_cast<char>(c)) >= 0; }
constexpr unsigned hex_value(unsigned char c) { return static_cast<unsigned>(util::hex_digit(static_cast<char>(c))); }

// The length a UTF-8 lead byte announces; 0 for a byte that cannot lead.
constexpr int lead_length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}
constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Simple case folding of the letters that have a case in Latin, Greek and Cyrillic; decomposed
// letters arrive here as their base letter.
constexpr char32_t folded(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x178) return 0xFF;
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) == odd_upper ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c == 0x1E9E) return 0xDF;
  return c;
}

constexpr bool is_invisible(char32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF || c == 0x180E;
}

const Decomposition* decomposition(char32_t c) {
  if (c < 0xC0) return nullptr;
  const auto* end = std::end(kDecompositions);
  const auto* it = std::lower_bound(std::begin(kDecompositions), end, c, [](const Decomposition& d, char32_t v) { return d.cp < v; });
  return it != end && it->cp == c ? it : nullptr;
}

constexpr std::array<unsigned char, 256> ascii_fold() {
  std::array<unsigned char, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c + 32);
  t['+'] = ' ';
  return t;
}
constexpr std::array<unsigned char, 256> kAsciiFold = ascii_fold();

// Bytes that open an escape (or a joint of two JSON strings): only after one of these can a
// later byte complete something to decode.
constexpr std::array<bool, 256> openers() {
  std::array<bool, 256> t{};
  for (unsigned char c : {'%', '=', '\\', '&', '"'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kOpener = openers();

// Bytes that can end an escape (or a joint): only after one of these is the window's end read.
constexpr std::array<bool, 256> escape_ends() {
  std::array<bool, 256> t{};
  for (unsigned c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned c = 'a'; c <= 'f'; ++c) t[c] = t[c - 32] = true;
  for (unsigned char c : {'"', '\\', '/', 'n', 'r', 't', ';', '\n'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kEndsEscape = escape_ends();

// Named entities: ASCII punctuation (HTML5's names), the invisible ones, and letters.
struct Entity {
  std::string_view name;
  char32_t cp;
};
constexpr Entity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},         {"quot", '"'},      {"apos", '\''},    {"nbsp", 0xA0},
    {"plus", '+'},     {"equals", '='},   {"sol", '/'},        {"percnt", '%'},    {"num", '#'},      {"excl", '!'},
    {"quest", '?'},    {"colon", ':'},    {"commat", '@'},     {"lowbar", '_'},    {"period", '.'},   {"comma", ','},
    {"semi", ';'},     {"lpar", '('},     {"rpar", ')'},       {"ast", '*'},       {"dollar", '$'},   {"Hat", '^'},
    {"grave", '`'},    {"lsqb", '['},     {"rsqb", ']'},       {"lbrack", '['},    {"rbrack", ']'},   {"lcub", '{'},
    {"rcub", '}'},     {"lbrace", '{'},   {"rbrace", '}'},     {"verbar", '|'},    {"vert", '|'},     {"bsol", '\\'},
    {"tilde", '~'},    {"hyphen", '-'},   {"dash", '-'},       {"shy", 0xAD},      {"zwj", 0x200D},   {"zwnj", 0x200C},
    {"ZeroWidthSpace", 0x200B},           {"NoBreak", 0x2060}, {"szlig", 0xDF},    {"aelig", 0xE6},   {"AElig", 0xC6},
    {"oslash", 0xF8},  {"Oslash", 0xD8},  {"eth", 0xF0},       {"ETH", 0xD0},      {"thorn", 0xFE},   {"THORN", 0xDE},
    {"euro", 0x20AC},  {"copy", 0xA9},    {"reg", 0xAE},       {"sect", 0xA7},     {"deg", 0xB0},     {"micro", 0xB5},
};
// "auml", "Eacute", ...: a letter and its accent, read as the letter and the combining mark.
struct Accent {
  std::string_view name;
  char32_t mark;
};
constexpr Accent kAccents[] = {{"acute", 0x301}, {"grave", 0x300}, {"uml", 0x308},  {"circ", 0x302},
                               {"tilde", 0x303}, {"ring", 0x30A},  {"cedil", 0x327}, {"caron", 0x30C}};

// A code point's UTF-8, without allocating: this runs for every letter of a text.
int utf8_bytes(char32_t cp, unsigned char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// The longest escape a window must hold: "&ZeroWidthSpace;" and a surrogate pair of "\u".
constexpr std::size_t kLongestEscape = 16;

// What an entity's name (between "&" and ";") stands for, as UTF-8 (a letter with its accent
// as the letter and the combining mark): its length, or -1 for no entity.
int entity_bytes(std::string_view inner, unsigned char out[4]) {
  if (inner.empty()) return -1;
  if (inner[0] == '#') {
    const bool hex = inner.size() > 1 && (inner[1] == 'x' || inner[1] == 'X');
    const std::string_view digits = inner.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return -1;
    char32_t v = 0;
    for (char d : digits) {
      const int value = hex ? util::hex_digit(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
      if (value < 0) return -1;
      v = v * (hex ? 16 : 10) + static_cast<char32_t>(value);
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return -1;
    return utf8_bytes(v, out);
  }
  for (const auto& e : kEntities)
    if (e.name[0] == inner[0] && e.name == inner) return utf8_bytes(e.cp, out);
  if (inner.size() >= 4 && is_alnum(static_cast<unsigned char>(inner[0])))
    for (const auto& a : kAccents)
      if (inner.substr(1) == a.name) {
        unsigned char mark[4];
        const int n = utf8_bytes(a.mark, mark);  // a combining mark: two bytes
        if (n > 3) return -1;
        out[0] = static_cast<unsigned char>(inner[0]);
        std::copy(mark, mark + n, out + 1);
        return 1 + n;
      }
  return -1;
}

// The escape written at text[at] as the text holds it (no layer below): its bytes in `out` and
// its length in `length`; -1 when none starts there. A soft line break has no bytes.
int raw_escape(std::string_view t, std::size_t at, unsigned char out[4], std::size_t& length) {
  const std::size_t left = t.size() - at;
  auto hex2 = [&](std::size_t j) { return j + 1 < t.size() && is_hex(static_cast<unsigned char>(t[j])) && is_hex(static_cast<unsigned char>(t[j + 1])); };
  auto value2 = [&](std::size_t j) { return hex_value(static_cast<unsigned char>(t[j])) * 16 + hex_value(static_cast<unsigned char>(t[j + 1])); };
  auto uhex2 = [&](std::size_t j) {
    return j + 1 < t.size() && is_upper_hex(static_cast<unsigned char>(t[j])) && is_upper_hex(static_cast<unsigned char>(t[j + 1]));
  };
  switch (t[at]) {
    case '%':
      if (!hex2(at + 1)) return -1;
      out[0] = static_cast<unsigned char>(value2(at + 1));
      length = 3;
      return 1;
    case '=': {
      if (left >= 2 && t[at + 1] == '\n') return length = 2, 0;
      if (left >= 3 && t[at + 1] == '\r' && t[at + 2] == '\n') return length = 3, 0;
      if (!uhex2(at + 1)) return -1;
      const unsigned first = value2(at + 1);
      if (first == 0x3D) {
        out[0] = '=';
        length = 3;
        return 1;
      }
      const int count = lead_length(static_cast<unsigned char>(first));
      if (count == 0) return -1;
      out[0] = static_cast<unsigned char>(first);
      for (int k = 1; k < count; ++k) {
        const std::size_t j = at + 3 * static_cast<std::size_t>(k);
        if (j >= t.size() || t[j] != '=' || !uhex2(j + 1)) return -1;
        const unsigned next = value2(j + 1);
        if (!is_continuation(static_cast<unsigned char>(next))) return -1;
        out[k] = static_cast<unsigned char>(next);
      }
      length = 3 * static_cast<std::size_t>(count);
      return count;
    }
    case '\\': {
      if (left < 2) return -1;
      const char c = t[at + 1];
      char simple = 0;
      switch (c) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        default: break;
      }
      if (simple) {
        out[0] = static_cast<unsigned char>(simple);
        length = 2;
        return 1;
      }
      if ((c == 'x' || c == 'X') && hex2(at + 2)) {
        out[0] = static_cast<unsigned char>(value2(at + 2));
        length = 4;
        return 1;
      }
      if (c != 'u' || !hex2(at + 2) || !hex2(at + 4)) return -1;
      const unsigned unit = value2(at + 2) * 256 + value2(at + 4);
      if (unit >= 0xDC00 && unit < 0xE000) return -1;
      if (unit >= 0xD800 && unit < 0xDC00) {
        if (left < 12 || t[at + 6] != '\\' || t[at + 7] != 'u' || !hex2(at + 8) || !hex2(at + 10)) return -1;
        const unsigned low = value2(at + 8) * 256 + value2(at + 10);
        if (low < 0xDC00 || low >= 0xE000) return -1;
        length = 12;
        return utf8_bytes(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
      }
      length = 6;
      return utf8_bytes(unit, out);
    }
    case '&': {
      const std::size_t semi = t.substr(at + 1, kLongestEscape).find(';');
      if (semi == std::string_view::npos || semi == 0) return -1;
      const int n = entity_bytes(t.substr(at + 1, semi), out);
      if (n > 0) length = semi + 2;
      return n > 0 ? n : -1;
    }
    default:
      return -1;
  }
}

// Stage two: bytes to characters, what is compared of them out to `Emit` (byte, begin, end).
template <class Emit>
class Letters {
 public:
  explicit Letters(Emit& emit) : emit_(emit) {}

  [[gnu::always_inline]] void put(unsigned char b, std::size_t begin, std::size_t end) {
    if (need_ == 0 && b < 0x80) emit_(kAsciiFold[b], begin, end);
    else put_other(b, begin, end);
  }

  void finish() { spill(); }
  bool idle() const { return need_ == 0; }

 private:
  // A byte of a character outside ASCII, or one after a lead byte.
  [[gnu::noinline]] void put_other(unsigned char b, std::size_t begin, std::size_t end) {
    if (need_ == 0) {
      const int length = lead_length(b);
      if (length == 0) {
        emit_(b, begin, end);  // a stray byte stands as itself
        return;
      }
      bytes_[0] = b;
      begins_[0] = begin;
      ends_[0] = end;
      got_ = 1;
      need_ = length;
      return;
    }
    if (!is_continuation(b)) {
      spill();
      put(b, begin, end);
      return;
    }
    bytes_[got_] = b;
    begins_[got_] = begin;
    ends_[got_] = end;
    if (++got_ < need_) return;
    char32_t cp = 0;
    const std::string_view seq(reinterpret_cast<const char*>(bytes_), static_cast<std::size_t>(got_));
    if (util::decode_utf8_at(seq, 0, cp) != seq.size()) {
      spill();
      return;
    }
    need_ = got_ = 0;
    letter(cp, begins_[0], end);
  }

  void spill() {
    const int got = got_;
    need_ = got_ = 0;
    for (int i = 0; i < got; ++i) emit_(bytes_[i], begins_[i], ends_[i]);
  }

  void letter(char32_t cp, std::size_t begin, std::size_t end) {
    if (is_invisible(cp)) return;
    if (const Decomposition* d = decomposition(cp)) {
      for (char32_t part : d->parts)
        if (part) code_point(folded(part), begin, end);
      return;
    }
    code_point(folded(cp), begin, end);
  }

  void code_point(char32_t cp, std::size_t begin, std::size_t end) {
    if (cp < 0x80) {
      emit_(kAsciiFold[cp], begin, end);
      return;
    }
    unsigned char bytes[4];
    const int n = utf8_bytes(cp, bytes);
    for (int i = 0; i < n; ++i) emit_(bytes[i], begin, end);
  }

  Emit& emit_;
  unsigned char bytes_[4] = {};
  std::size_t begins_[4] = {};
  std::size_t ends_[4] = {};
  int got_ = 0;
  int need_ = 0;
};

// Stage one: escapes decoded where they stand, to `Next` (a Letters).
template <class Next>
class Layers {
 public:
  explicit Layers(Next& next) : next_(next) {}

  void put(unsigned char b, std::size_t at) {
    if (!kOpener[b]) {
      if (n_ == 0) {
        next_.put(b, at, at + 1);
        return;
      }
      if (++since_opener_ > kWindow) {  // nothing in the window can open an escape any more
        while (n_) flush_one();
        next_.put(b, at, at + 1);
        return;
      }
    } else {
      since_opener_ = 0;
    }
    push({at, 1, b, 0});
    while (decode_tail()) {
    }
    while (n_ > kWindow) flush_one();
  }

  // Reads text[at], or the whole escape written there (so that a text of escapes costs one
  // entry per escape): where reading goes on.
  std::size_t put_at(std::string_view text, std::size_t at) {
    const unsigned char b = static_cast<unsigned char>(text[at]);
    if (!kOpener[b]) {
      put(b, at);
      return at + 1;
    }
    if (b == '"' && n_ == 0) {
      // A quote opens nothing but a joint of two strings, which the text shows as it stands.
      if (const std::size_t joint = raw_joint(text, at)) return at + joint;
      next_.put(b, at, at + 1);
      return at + 1;
    }
    unsigned char bytes[4];
    std::size_t length = 0;
    const int n = raw_escape(text, at, bytes, length);
    if (n < 0) {
      // No escape opens here as the text stands, and no other opener follows close enough for
      // a decoded character to complete one: the byte is plain.
      if (n_ == 0 && !may_complete(b, text, at + 1)) next_.put(b, at, at + 1);
      else put(b, at);
      return at + 1;
    }
    bool opens = false;
    for (int i = 0; i < n; ++i) opens = opens || kOpener[bytes[i]];
    if (n_ == 0 && !opens) {
      for (int i = 0; i < n; ++i) next_.put(bytes[i], at, at + length);
      return at + length;
    }
    since_opener_ = opens ? 0 : since_opener_ + 1;
    for (int i = 0; i < n; ++i) push({at, static_cast<std::uint32_t>(length), bytes[i], 1});
    while (decode_tail()) {
    }
    while (n_ > kWindow) flush_one();
    return at + length;
  }

  void finish() {
    while (n_) flush_one();
  }
  bool idle() const { return n_ == 0; }

  // The length of `"`, blanks, an optional "," or "+", blanks and `"` at `at` (as joint()
  // reads them at the window's end), 0 when there is none.
  static std::size_t raw_joint(std::string_view t, std::size_t at) {
    std::size_t k = at + 1;
    auto blanks = [&] {
      for (int i = 0; i < 4 && k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\n' || t[k] == '\r'); ++i) ++k;
    };
    blanks();
    if (k < t.size() && (t[k] == ',' || t[k] == '+')) ++k;
    blanks();
    return k < t.size() && t[k] == '"' ? k + 1 - at : 0;
  }

  // Whether a byte decoded within reach after the opener `x` (whose escape the text does not
  // hold as it stands) could complete one that `x` opens: a decoded character of that escape's
  // alphabet, a decoded opener, a soft line break or an opener that opens nothing as it stands.
  static bool may_complete(unsigned char x, std::string_view text, std::size_t from) {
    const std::size_t end = std::min(text.size(), from + kLongestEscape);
    for (std::size_t i = from; i < end; ++i) {
      if (!kOpener[static_cast<unsigned char>(text[i])]) continue;
      unsigned char bytes[4];
      std::size_t length = 0;
      const int n = raw_escape(text, i, bytes, length);
      if (n <= 0) return true;
      for (int k = 0; k < n; ++k)
        if (kOpener[bytes[k]] || continues(x, bytes[k])) return true;
      i += length - 1;
    }
    return false;
  }

  // A byte an escape opened by `x` may hold after it.
  static bool continues(unsigned char x, unsigned char c) {
    switch (x) {
      case '%': return is_hex(c);
      case '=': return is_upper_hex(c) || c == '\r' || c == '\n';
      case '&': return is_alnum(c) || c == '#' || c == ';';
      case '\\':
        return is_hex(c) || c == 'u' || c == 'x' || c == 'X' || c == '"' || c == '/' || c == 'n' || c == 'r' || c == 't';
      default: return true;
    }
  }

 private:
  struct Entry {
    std::size_t begin;    // where its bytes begin in the text
    std::uint32_t width;  // and how many they are
    unsigned char byte;
    unsigned char depth;  // how many layers were decoded to make it
    std::size_t end() const { return begin + width; }
  };
  static constexpr std::size_t kRing = 64;
  static constexpr std::size_t kWindow = 2 * kLongestEscape;

  void push(const Entry& e) {
    ring_[(head_ + n_) % kRing] = e;
    ++n_;
    if (kOpener[e.byte]) since_opener_ = 0;
  }
  void flush_one() {
    const Entry& e = ring_[head_];
    next_.put(e.byte, e.begin, e.end());
    head_ = (head_ + 1) % kRing;
    --n_;
  }
  // The entry k places before the last (0: the last).
  const Entry& tail(std::size_t k) const { return ring_[(head_ + n_ - 1 - k) % kRing]; }
  unsigned char at(std::size_t k) const { return tail(k).byte; }

  // Replaces the last `count` entries by `bytes` (none for a soft line break), one layer deeper
  // than the deepest of them; false when that would be deeper than the bound.
  bool replace(std::size_t count, std::string_view bytes) {
    unsigned depth = 0;
    for (std::size_t k = 0; k < count; ++k) depth = std::max<unsigned>(depth, tail(k).depth);
    if (++depth > SecretSet::kLayers) return false;
    const std::size_t begin = tail(count - 1).begin, end = tail(0).end();
    n_ -= count;
    for (char c : bytes)
      push({begin, static_cast<std::uint32_t>(end - begin), static_cast<unsigned char>(c), static_cast<unsigned char>(depth)});
    return true;
  }
  bool replace_byte(std::size_t count, unsigned value) {
    const char c = static_cast<char>(value);
    return replace(count, std::string_view(&c, 1));
  }
  bool replace_code_point(std::size_t count, char32_t cp) {
    unsigned char bytes[4];
    const int n = utf8_bytes(cp, bytes);
    return replace(count, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)));
  }

  unsigned hex_at(std::size_t from, std::size_t digits) const {  // `from` counts back from the end
    unsigned v = 0;
    for (std::size_t k = 0; k < digits; ++k) v = v * 16 + hex_value(at(from - k));
    return v;
  }
  bool hex_run(std::size_t from, std::size_t digits) const {
    for (std::size_t k = 0; k < digits; ++k)
      if (!is_hex(at(from - k))) return false;
    return true;
  }

  // Decodes the escape that ends at the last entry, if one does.
  bool decode_tail() {
    if (n_ < 2) return false;
    const unsigned char c = at(0);
    if (!kEndsEscape[c]) return false;
    if (is_hex(c)) {
      if (n_ >= 3 && at(2) == '%' && is_hex(at(1))) return replace_byte(3, hex_at(1, 2));
      if (n_ >= 3 && at(2) == '=' && is_upper_hex(at(1)) && is_upper_hex(c) && quoted_printable()) return true;
      if (n_ >= 4 && at(3) == '\\' && (at(2) == 'x' || at(2) == 'X') && is_hex(at(1))) return replace_byte(4, hex_at(1, 2));
      if (n_ >= 6 && at(5) == '\\' && at(4) == 'u' && hex_run(3, 4)) return json_unit();
    }
    if (at(1) == '\\') {
      switch (c) {
        case '"': return replace_byte(2, '"');
        case '\\': return replace_byte(2, '\\');
        case '/': return replace_byte(2, '/');
        case 'b': return replace_byte(2, '\b');
        case 'f': return replace_byte(2, '\f');
        case 'n': return replace_byte(2, '\n');
        case 'r': return replace_byte(2, '\r');
        case 't': return replace_byte(2, '\t');
        default: break;
      }
    }
    if (c == ';') return entity();
    if (c == '"') return joint();
    if (c == '\n') {  // a quoted-printable soft line break
      if (at(1) == '=') return replace(2, {});
      if (n_ >= 3 && at(1) == '\r' && at(2) == '=') return replace(3, {});
    }
    return false;
  }

  // "=3D", and a UTF-8 character written as quoted-printable escapes ("=C3=A4"). Other
  // "=XX" are left: "k=ABCD" is a name and a value far more often than an escape.
  bool quoted_printable() {
    const unsigned last = hex_at(1, 2);
    if (last == 0x3D) return replace_byte(3, '=');
    if (!is_continuation(static_cast<unsigned char>(last))) return false;
    for (std::size_t count = 2; count <= 4 && 3 * count <= n_; ++count) {
      const std::size_t first = 3 * count - 1;  // the "=" of the escape `count` from the end
      if (at(first) != '=' || !is_upper_hex(at(first - 1)) || !is_upper_hex(at(first - 2))) return false;
      const unsigned b = hex_at(first - 1, 2);
      if (is_continuation(static_cast<unsigned char>(b))) continue;
      if (lead_length(static_cast<unsigned char>(b)) != static_cast<int>(count)) return false;
      std::string bytes;
      for (std::size_t e = count; e > 0; --e) bytes += static_cast<char>(hex_at(3 * e - 2, 2));
      return replace(3 * count, bytes);
    }
    return false;
  }

  // "\uXXXX", and a surrogate pair of two; a high surrogate waits for its low half.
  bool json_unit() {
    const unsigned unit = hex_at(3, 4);
    if (unit >= 0xD800 && unit < 0xDC00) return false;
    if (unit >= 0xDC00 && unit < 0xE000) {
      if (n_ < 12 || at(11) != '\\' || at(10) != 'u' || !hex_run(9, 4)) return false;
      const unsigned high = hex_at(9, 4);
      if (high < 0xD800 || high >= 0xDC00) return false;
      return replace_code_point(12, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
    }
    return replace_code_point(6, unit);
  }

  // "&name;", "&#NN;", "&#xHH;".
  bool entity() {
    std::size_t amp = 1;
    while (amp < n_ && amp <= kLongestEscape && at(amp) != '&') ++amp;
    if (amp >= n_ || amp > kLongestEscape || amp < 2) return false;
    char name[kLongestEscape + 1];
    std::size_t len = 0;
    for (std::size_t k = amp - 1; k >= 1; --k) name[len++] = static_cast<char>(at(k));
    unsigned char bytes[4];
    const int n = entity_bytes(std::string_view(name, len), bytes);
    return n > 0 && replace(amp + 1, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)));
  }

  // Two JSON strings side by side ("ab", "cd" or "ab" + "cd") read as one, so a secret split
  // over them is read whole.
  bool joint() {
    std::size_t k = 1;
    auto blanks = [&] {
      for (int i = 0; i < 4 && k < n_ && (at(k) == ' ' || at(k) == '\t' || at(k) == '\n' || at(k) == '\r'); ++i) ++k;
    };
    blanks();
    if (k < n_ && (at(k) == ',' || at(k) == '+')) ++k;
    blanks();
    if (k >= n_ || at(k) != '"') return false;
    return replace(k + 1, {});
  }

  Next& next_;
  Entry ring_[kRing] = {};
  std::size_t head_ = 0;
  std::size_t n_ = 0;
  std::size_t since_opener_ = kWindow + 1;
};

// A text through both stages, out to `emit` (byte, begin, end): how a form is read as a text
// would hold it.
template <class Emit>
void normalise(std::string_view text, Emit&& emit) {
  Letters<std::remove_reference_t<Emit>> letters(emit);
  Layers<decltype(letters)> layers(letters);
  for (std::size_t i = 0; i < text.size();) i = layers.put_at(text, i);
  layers.finish();
  letters.finish();
}

std::string normalised(std::string_view text) {
  std::string out;
  normalise(text, [&](unsigned char b, std::size_t, std::size_t) { out += static_cast<char>(b); });
  return out;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// UTF-16 of a UTF-8 text, little or big endian; empty when the text is not UTF-8.
std::string utf16_of(std::string_view text, bool big) {
  if (!util::is_utf8(text)) return {};
  std::string out;
  auto unit = [&](unsigned u) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += big ? hi : lo;
    out += big ? lo : hi;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += util::decode_utf8_at(text, i, cp);
    if (cp > 0xFFFF) {
      unit(0xD800 + static_cast<unsigned>((cp - 0x10000) >> 10));
      unit(0xDC00 + static_cast<unsigned>((cp - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  return out;
}

// What a reader that takes UTF-8 for Latin-1 shows of it: each byte as its own character.
std::string latin1_misread(std::string_view text) {
  std::string out;
  for (unsigned char c : text) util::append_utf8(out, c);
  return out;
}

// A secret longer than this is held as itself only: its other forms would make the automaton
// large for echoes nobody writes (a private key as hex).
constexpr std::size_t kLongestWithForms = 1024;

}  // namespace

struct SecretSet::Automaton {
  std::array<std::uint16_t, 256> cls{};  // byte -> class; 0 for bytes no form holds
  std::size_t classes = 1;
  std::vector<std::uint32_t> delta;      // state * classes + class -> state
  std::vector<std::int32_t> first;       // the first form that ends at a state, -1 for none
  std::vector<std::int32_t> next_form;   // the next form that ends where this one does
  std::vector<std::uint32_t> dict;       // the nearest state on the fail chain where a form ends
  std::vector<std::uint8_t> accepting;   // a form ends here or on the fail chain
  std::size_t longest = 0;
  std::size_t ring_mask = 0;
  // What plain text costs: an ASCII byte that opens no escape goes to the automaton folded.
  std::array<bool, 256> plain{};
  std::array<std::uint16_t, 256> plain_cls{};
  // `delta` holds rows (state * classes), this bit set where the state accepts.
  static constexpr std::uint32_t kAccepts = 1u << 31;
};

SecretSet::SecretSet(std::span<const std::string> secrets) {
  for (const auto& s : secrets) add(s);
}

std::size_t SecretSet::hold(std::string_view value) {
  std::string v(util::trim_unicode(value));
  if (v.empty()) return std::string::npos;
  if (index_.count(v)) return std::string::npos;
  index_.emplace(v, held_.size());
  held_.push_back(v);
  secrets_.insert(std::upper_bound(secrets_.begin(), secrets_.end(), v, [](const auto& a, const auto& b) { return a.size() > b.size(); }),
                  std::move(v));
  built_.reset();
  return held_.size() - 1;
}

void SecretSet::add_form(std::string_view form, std::size_t secret) {
  std::string pattern = normalised(form);
  if (pattern.empty()) return;
  if (!patterns_.insert(pattern).second) return;
  forms_.push_back(Form{std::move(pattern), secret, held_[secret].size() < kShortestAnywhere});
  built_.reset();
}

void SecretSet::add_forms_of(std::size_t secret) {
  const std::string value = held_[secret];
  add_form(value, secret);
  if (value.size() > kLongestWithForms) return;
  for (auto alphabet : {util::Base64::standard, util::Base64::url}) {
    const std::string b64 = util::base64_encode(value, alphabet);
    add_form(b64, secret);
    add_form(std::string_view(b64).substr(0, b64.find_last_not_of('=') + 1), secret);
  }
  add_form(hex_of(value), secret);
  add_form(utf16_of(value, false), secret);
  add_form(utf16_of(value, true), secret);
  if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    add_form(latin1_misread(value), secret);
}

void SecretSet::add(std::string_view secret) {
  const std::size_t k = hold(secret);
  if (k != std::string::npos) add_forms_of(k);
}

void SecretSet::add_basic(std::string_view user, std::string_view password) {
  if (util::trim_unicode(password).empty()) return;
  add(password);
  const std::size_t k = index_.at(std::string(util::trim_unicode(password)));
  for (const auto& s : basic_spellings(user, password)) add_form(s, k);
}

void SecretSet::add_client_secret_basic(std::string_view client_id, std::string_view client_secret) {
  if (util::trim_unicode(client_secret).empty()) return;
  add(client_secret);
  const std::size_t k = index_.at(std::string(util::trim_unicode(client_secret)));
  for (const auto& s : client_secret_basic_spellings(client_id, client_secret)) add_form(s, k);
}

void SecretSet::add_named(std::string_view name, std::string_view value) {
  for (const auto part : secret_pair_parts(name, value)) add(value.substr(part.begin, part.end - part.begin));
}

void SecretSet::add_all(const SecretSet& other) {
  for (const auto& s : other.held_) add(s);
  for (const auto& f : other.forms_) {
    const std::string& secret = other.held_[f.secret];
    const auto k = index_.find(secret);
    if (k == index_.end() || !patterns_.insert(f.pattern).second) continue;
    forms_.push_back(Form{f.pattern, k->second, f.whole_word});
    built_.reset();
  }
}

const SecretSet::Automaton& SecretSet::automaton() const {
  std::lock_guard lock(*building_);
  if (built_) return *built_;
  auto a = std::make_shared<Automaton>();
  for (const auto& f : forms_)
    for (unsigned char c : f.pattern)
      if (a->cls[c] == 0) a->cls[c] = static_cast<std::uint16_t>(a->classes++);
  const std::size_t C = a->classes;
  a->delta.assign(C, 0);
  a->first.assign(1, -1);
  a->next_form.assign(forms_.size(), -1);
  // The trie: an edge to 0 is no edge, as no edge leads back to the root.
  for (std::size_t i = 0; i < forms_.size(); ++i) {
    std::uint32_t s = 0;
    for (unsigned char c : forms_[i].pattern) {
      std::uint32_t& edge = a->delta[s * C + a->cls[c]];
      if (edge == 0) {
        edge = static_cast<std::uint32_t>(a->first.size());
        a->first.push_back(-1);
        a->delta.resize(a->delta.size() + C, 0);
      }
      s = a->delta[s * C + a->cls[c]];
    }
    a->next_form[i] = a->first[s];
    a->first[s] = static_cast<std::int32_t>(i);
    a->longest = std::max(a->longest, forms_[i].pattern.size());
  }
  const std::size_t states = a->first.size();
  std::vector<std::uint32_t> fail(states, 0), order;
  a->dict.assign(states, 0);
  a->accepting.assign(states, 0);
  order.reserve(states);
  for (std::size_t c = 0; c < C; ++c)
    if (const std::uint32_t child = a->delta[c]) order.push_back(child);
  for (std::size_t q = 0; q < order.size(); ++q) {
    const std::uint32_t s = order[q];
    const std::uint32_t f = fail[s];
    a->dict[s] = a->first[f] >= 0 ? f : a->dict[f];
    a->accepting[s] = a->first[s] >= 0 || a->dict[s] != 0;
    for (std::size_t c = 0; c < C; ++c) {
      std::uint32_t& edge = a->delta[s * C + c];
      if (edge) {
        fail[edge] = a->delta[f * C + c];
        order.push_back(edge);
      } else {
        edge = a->delta[f * C + c];
      }
    }
  }
  for (auto& next : a->delta) next = next * static_cast<std::uint32_t>(C) | (a->accepting[next] ? Automaton::kAccepts : 0);
  for (unsigned b = 0; b < 0x80; ++b) {
    a->plain[b] = !kOpener[b];
    a->plain_cls[b] = a->cls[kAsciiFold[b]];
  }
  std::size_t ring = 1;
  while (ring < a->longest + 1) ring *= 2;
  a->ring_mask = ring - 1;
  built_ = std::move(a);
  return *built_;
}

// Calls found(begin, end, form) for every form that stands in the text, in the order they end;
// found returns false to stop.
template <class Found>
[[gnu::flatten]] void SecretSet::scan(std::string_view text, Found&& found) const {
  if (forms_.empty() || text.empty()) return;
  const Automaton& a = automaton();
  std::vector<std::size_t> begins(a.ring_mask + 1, 0);
  const std::size_t mask = a.ring_mask;
  const std::uint32_t* delta = a.delta.data();
  std::uint32_t row = 0;  // the state's row in `delta`
  std::size_t k = 0;      // bytes read out of the stages so far
  bool stop = false;
  // Every form that ends with the byte just read (`end` is where that byte ended in the text).
  auto report = [&](std::size_t end) {
    const std::uint32_t state = row / static_cast<std::uint32_t>(a.classes);
    for (std::uint32_t t = a.first[state] >= 0 ? state : a.dict[state]; t != 0; t = a.dict[t])
      for (std::int32_t f = a.first[t]; f >= 0; f = a.next_form[static_cast<std::size_t>(f)]) {
        const Form& form = forms_[static_cast<std::size_t>(f)];
        const std::size_t from = begins[(k - form.pattern.size()) & mask];
        if (form.whole_word && ((from > 0 && is_word_char(static_cast<unsigned char>(text[from - 1]))) ||
                                (end < text.size() && is_word_char(static_cast<unsigned char>(text[end])))))
          continue;
        if (!found(from, end, form)) {
          stop = true;
          return;
        }
      }
  };
  auto step = [&](std::uint16_t cls, std::size_t begin, std::size_t end) {
    begins[k & mask] = begin;
    ++k;
    const std::uint32_t next = delta[row + cls];
    row = next & ~Automaton::kAccepts;
    if ((next & Automaton::kAccepts) && !stop) report(end);
  };
  auto emit = [&](unsigned char b, std::size_t begin, std::size_t end) { step(a.cls[b], begin, end); };
  Letters<decltype(emit)> letters(emit);
  Layers<decltype(letters)> layers(letters);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size() && !stop;) {
    const unsigned char b = bytes[i];
    // Plain text, nothing pending: straight to the automaton.
    if (a.plain[b] && layers.idle() && letters.idle()) {
      step(a.plain_cls[b], i, i + 1);
      ++i;
    } else {
      i = layers.put_at(text, i);
    }
  }
  if (stop) return;
  layers.finish();
  letters.finish();
}

std::vector<SecretSet::Hit> SecretSet::hits(std::string_view text) const {
  std::vector<Hit> out;
  scan(text, [&](std::size_t begin, std::size_t end, const Form& form) {
    out.push_back(Hit{Span{begin, end}, held_[form.secret]});
    return true;
  });
  return out;
}

std::vector<Span> SecretSet::find(std::string_view text) const {
  std::vector<Span> out;
  scan(text, [&](std::size_t begin, std::size_t end, const Form&) {
    // Hits come in the order they end; one that reaches back over earlier ones joins them.
    while (!out.empty() && out.back().end > begin) {
      begin = std::min(begin, out.back().begin);
      end = std::max(end, out.back().end);
      out.pop_back();
    }
    out.push_back(Span{begin, end});
    return true;
  });
  return out;
}

bool SecretSet::contains(std::string_view text) const {
  bool any = false;
  scan(text, [&](std::size_t, std::size_t, const Form&) {
    any = true;
    return false;
  });
  return any;
}

std::string SecretSet::mask(std::string_view text, std::string_view marker) const {
  return replace_spans(text, find(text), marker);
}

}  // namespace molvek::secrets
