#pragma once
// Credentials of each vendor's published shape, made here from fixed character cycles: none is
// real, and none holds a placeholder word ("xxxx", "example", ...) that the scanner rejects.

#include <string>
#include <string_view>

namespace molvek::leaks::testing {

inline std::string cycle(std::string_view alphabet, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[(i * 7 + 3) % alphabet.size()]);
  return out;
}
inline std::string upper_digits(std::size_t n) { return cycle("QWERTYUPASDFGHJKLZCVBNM23456789", n); }
inline std::string alnum(std::size_t n) { return cycle("aQ7wE9rT2yU4iO6pZ3kL5mN8bV1cGhJ", n); }
inline std::string word(std::size_t n) { return cycle("aQ7w-E9rT_2yU4iO6pZ3kL5mN8bV1cGhJ", n); }

inline std::string aws_key() { return "AKIA" + upper_digits(16); }
inline std::string github_token() { return "ghp_" + alnum(36); }
inline std::string jwt() {
  // {"alg":"HS256"} . {"sub":"1234567890"} . a signature-shaped run
  return "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + word(43);
}

}  // namespace molvek::leaks::testing
