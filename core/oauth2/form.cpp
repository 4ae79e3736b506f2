/*
 * Decodes form text into ordered pairs, and encodes a single credential by way of the query
 * encoder.
 */
#include "core/oauth2/form.hpp"

#include "core/http/encoding.hpp"

namespace molvek::oauth2 {

Form form_decode(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::string_view rest(cleaned);
  rest = rest.substr(0, rest.find('#'));
  Form out;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // "a" and "a=" both give an empty value.
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    // Decoded only after splitting, so an escaped separator stays data: "a=1%262" is one pair, a
    // with "1&2".
    out.emplace_back(http::percent_decode(name), http::percent_decode(value));
  }
  return out;
}

std::string form_encode_credential(std::string_view text) {
  // Encoded as a name with an empty value; the loop below strips the "=" this can leave.
  std::string encoded = http::encode_query({{std::string(text), std::string()}});
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return encoded;
}

}  // namespace molvek::oauth2
