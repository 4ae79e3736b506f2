#pragma once
// The JSON reader of the collection scan: the strings under secret-like keys, in one pass.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace molvek::leaks::detail {

struct SecretString {
  std::string key;    // the member's key, decoded
  std::string value;  // the string, decoded
};

/// The (key, string) pairs of a JSON text whose key passes `secrets::is_secret_name`, in document order
/// (array elements under the array's key); false, with `out` untouched, when the text is not
/// one well-formed JSON value or nests deeper than json::kDepthLimit. Pure, linear, never throws.
/// With `inner`, also the [begin, end) in the text of every other string value whose content
/// holds "=", "<" or a backslash: where JSON, XML or pairs may be written inside a string.
bool secret_strings(std::string_view text, std::vector<SecretString>& out,
                    std::vector<std::pair<std::size_t, std::size_t>>* inner = nullptr);

}  // namespace molvek::leaks::detail
