#pragma once
// Appending query rows to a URL without disturbing what the URL already says.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace molvek::resolve {

using Pairs = std::vector<std::pair<std::string, std::string>>;

/// Appends "key=value" pairs ("key" alone for an empty value) to the URL's query: after "&"
/// when the part before any "#fragment" already holds a "?", else after "?", and always before
/// the fragment. Bytes that would change the URL's structure ("&", "#", "=", white space and
/// control bytes, a "%" that starts no escape) and "+" (a row's plus, which a form reader would
/// take for a space) are percent-encoded; existing %XX escapes stay.
/// Pure; any thread.
std::string append_query_pairs(std::string_view url, const Pairs& pairs);

/// Percent-encodes only what would change a query's structure (see append_query_pairs).
std::string encode_query_part(std::string_view text);

}  // namespace molvek::resolve
