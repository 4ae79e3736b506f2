/*
 * Turns a request's name, or its method and URL when the name is blank, into a lower-case slug of
 * letters, numbers and single dashes. The chosen text is decoded to code points, lower-cased,
 * filtered, cut and encoded as UTF-8 again. Cutting before encoding keeps a character's bytes
 * together.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

#include "core/store/layout.hpp"
#include "core/util/text.hpp"

namespace molvek::store {
namespace {

constexpr std::size_t kSlugLength = 60;

std::string_view url_tail(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  std::string_view rest = url.substr(scheme + 3);
  if (const std::size_t next = rest.find("://"); next != std::string_view::npos) rest = rest.substr(0, next);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return url;
  return rest.substr(slash + 1);
}

// Full lower-case mapping, one character at a time. U+0130 is the only character whose lower case
// is two characters; ICU's simple mapping covers the rest.
void append_lower(char32_t c, std::u32string& out) {
  if (c == 0x130) {
    out += U'i';
    out += char32_t{0x307};
    return;
  }
  out += static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(char32_t c, std::string& out) {
  char buf[4];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

std::string slug(std::string_view name, std::string_view method, std::string_view url) {
  std::string source;
  if (!util::trim_unicode(name).empty()) {
    source = std::string(name);
  } else {
    source = std::string(method) + " " + std::string(url_tail(url));
  }

  std::u32string lower;
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(source.size()); i < n;) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(source.data()), i, n, c);
    // Ill-formed bytes decode to a negative value; U+FFFD is not alphanumeric, so they act as a
    // separator below.
    append_lower(c < 0 ? 0xFFFD : static_cast<char32_t>(c), lower);
  }

  std::u32string out;
  for (char32_t c : lower) {
    if (is_alphanumeric(c)) {
      out += c;
    } else if (!out.empty() && out.back() != U'-') {
      // Written only after a kept character, so no dash leads or doubles: "get users/7" becomes
      // "get-users-7".
      out += U'-';
    }
  }
  if (!out.empty() && out.back() == U'-') out.pop_back();
  if (out.size() > kSlugLength) out.resize(kSlugLength);
  // A name such as "!!!" is not blank, so it ends here instead of using the method and URL.
  if (out.empty()) return "request";

  std::string text;
  for (char32_t c : out) append_utf8(c, text);
  return text;
}

}  // namespace molvek::store
