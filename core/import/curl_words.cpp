// The shell's word splitting of a pasted command line (POSIX, and the command prompt's caret).

#include "core/import/curl.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::curl {

namespace {


// Splits a pasted command line into words with one cursor, i_, that moves forward over the text.
// run dispatches on the character at the cursor and hands quoted stretches to double_quoted,
// ansi_c_quoted or caret_quoted, which start just after the opening quote and return false if the
// text ends first. All of them append to the shared word_, so adjacent pieces join: a"b c"'d' is
// the one word "ab cd". Only a blank outside quotes, or the end, closes a word. An instance serves
// one run, which moves the words out.
class Splitter {
 public:
  explicit Splitter(std::string_view text) : s_(text) {
    // Decided once for the whole text, so that without these signs a caret is an ordinary
    // character, as in a POSIX shell.
    caret_ = s_.find("^\n") != std::string_view::npos || s_.find("^\r\n") != std::string_view::npos ||
             s_.find("^\"") != std::string_view::npos;
  }

  Words run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      char32_t cp = 0;
      // Blanks are judged by whole code points, so a multi-byte Unicode space also separates
      // words.
      const std::size_t n = util::decode_utf8_at(s_, i_, cp);
      if (n > 0 && util::is_space_unicode(cp)) {
        close_word();
        i_ += n;
        continue;
      }
      if (c == '"') {
        ++i_;
        open_ = true;
        if (!double_quoted()) return UnterminatedQuote{"double"};
      } else if (c == '\'') {
        const std::size_t end = s_.find('\'', i_ + 1);
        if (end == std::string_view::npos) return UnterminatedQuote{"single"};
        // Nothing is an escape between single quotes, so the stretch is copied in one piece.
        word_.append(s_.substr(i_ + 1, end - i_ - 1));
        open_ = true;
        i_ = end + 1;
      } else if (c == '$' && at(1) == '\'') {
        i_ += 2;
        open_ = true;
        if (!ansi_c_quoted()) return UnterminatedQuote{"$'"};
      } else if (c == '\\') {
        // A continued line vanishes without closing the word: "ab", backslash, line break, "cd"
        // gives "abcd".
        if (at(1) == '\n') {
          i_ += 2;
        } else if (at(1) == '\r' && at(2) == '\n') {
          i_ += 3;
        } else if (i_ + 1 >= s_.size()) {
          // A backslash that ends the text is dropped. split_words trims the text first, so a
          // final continuation arrives here without its line break.
          ++i_;
        } else {
          ++i_;
          // Taken literally, so an escaped blank or quote neither splits the word nor opens a
          // quote.
          take_char();
        }
      } else if (c == '^' && caret_) {
        if (at(1) == '\n') {
          i_ += 2;
        } else if (at(1) == '\r' && at(2) == '\n') {
          i_ += 3;
        } else if (at(1) == '"') {
          i_ += 2;
          open_ = true;
          if (!caret_quoted()) return UnterminatedQuote{"cmd"};
        } else if (i_ + 1 >= s_.size()) {
          ++i_;
        } else {
          ++i_;
          take_char();
        }
      } else {
        take_char();
      }
    }
    close_word();
    return std::move(words_);
  }

 private:
  // NUL past the end lets the callers look ahead without bounds checks. It cannot be told from a
  // NUL in the text, so the tests for the end compare i_ instead.
  char at(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

  // Appends the (whole UTF-8) character at the cursor and opens the word.
  void take_char() {
    bool whole = false;
    const std::size_t n = util::utf8_step(s_, i_, whole);
    word_.append(s_.substr(i_, n));
    i_ += n;
    open_ = true;
  }

  void close_word() {
    // open_, not the length of word_, tells whether there is a word: '' yields an empty word,
    // while a run of blanks yields none.
    if (!open_) return;
    words_.push_back(std::move(word_));
    word_.clear();
    open_ = false;
  }

  bool double_quoted() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        const char next = at(1);
        if (next == '"' || next == '$' || next == '`' || next == '\\') {
          word_ += next;
          i_ += 2;
          continue;
        }
        if (next == '\n') {
          i_ += 2;
          continue;
        }
        // Before any other character the backslash is itself text, so "\d" keeps both characters.
        word_ += '\\';
        ++i_;
        continue;
      }
      word_ += c;
      ++i_;
    }
    return false;
  }

  // Reads up to `max` digits of `base` at the cursor; false when there is none.
  bool digits(unsigned base, std::size_t max, std::uint32_t& value) {
    std::size_t k = 0;
    value = 0;
    while (k < max && i_ < s_.size()) {
      const char c = s_[i_];
      const bool ok = base == 8 ? (c >= '0' && c <= '7') : util::hex_digit(c) >= 0;
      if (!ok) break;
      // At most 8 hex digits are asked for, which just fit 32 bits.
      value = value * base + static_cast<unsigned>(util::hex_digit(c));
      ++i_;
      ++k;
    }
    return k > 0;
  }

  void append_code(std::uint32_t code) {
    // Surrogates and numbers above 0x10FFFF are no characters, so they add nothing.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return;
    util::append_utf8(word_, static_cast<char32_t>(code));
  }

  bool ansi_c_quoted() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\'') {
        ++i_;
        return true;
      }
      if (c != '\\') {
        word_ += c;
        ++i_;
        continue;
      }
      if (i_ + 1 >= s_.size()) return false;
      const char e = s_[i_ + 1];
      i_ += 2;
      std::uint32_t code = 0;
      switch (e) {
        case '\\': case '\'': case '"': case '?': word_ += e; break;
        case 'a': word_ += '\x07'; break;
        case 'b': word_ += '\x08'; break;
        case 'e': case 'E': word_ += '\x1B'; break;
        case 'f': word_ += '\x0C'; break;
        case 'n': word_ += '\n'; break;
        case 'r': word_ += '\r'; break;
        case 't': word_ += '\t'; break;
        case 'v': word_ += '\x0B'; break;
        case 'x': case 'u': case 'U': {
          const std::size_t max = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          if (digits(16, max, code)) {
            append_code(code);
          } else {
            // With no digit after it the escape is kept as typed: \xg stays \xg.
            word_ += '\\';
            word_ += e;
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            // The digit in e is already consumed, so step back and let digits read it with up to
            // two more: \101 is 65, "A".
            --i_;
            digits(8, 3, code);
            append_code(code);
          } else {
            word_ += '\\';
            word_ += e;
          }
      }
    }
    return false;
  }

  bool caret_quoted() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      // Both spellings of an inner quote must be tested before the closing ^" and the general
      // caret, which would otherwise end the text early. ^"{^\^"a^\^":1}^" gives {"a":1}.
      if (c == '\\' && at(1) == '^' && at(2) == '"') {
        word_ += '"';
        i_ += 3;
      } else if (c == '^' && at(1) == '\\' && at(2) == '^' && at(3) == '"') {
        word_ += '"';
        i_ += 4;
      } else if (c == '^' && at(1) == '\n') {
        i_ += 2;
      } else if (c == '^' && at(1) == '\r' && at(2) == '\n') {
        i_ += 3;
      } else if (c == '^' && at(1) == '"') {
        i_ += 2;
        return true;
      } else if (c == '^' && i_ + 1 < s_.size()) {
        // The caret goes and the next byte is kept, so ^& gives "&". The remaining bytes of a
        // multi-byte character are copied by the following rounds.
        ++i_;
        word_ += s_[i_];
        ++i_;
      } else {
        word_ += c;
        ++i_;
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool caret_ = false;
  bool open_ = false;
  std::string word_;
  std::vector<std::string> words_;
};

}  // namespace

Words split_words(std::string_view text) { return Splitter(util::trim_unicode(text)).run(); }

}  // namespace molvek::import::curl
