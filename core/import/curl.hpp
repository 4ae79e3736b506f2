#pragma once
// curl command lines, as browsers copy them ("Copy as cURL" for a POSIX shell or the Windows
// command prompt), read into one request. Pure: no file named in the command is read.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/model.hpp"
#include "core/util/result.hpp"

namespace molvek::import::curl {

/// The shell's words: POSIX quoting and escapes, plus the command prompt's caret when the text
/// holds a caret before a line break or a double quote. No expansion, comments or globbing.
/// Error: the kind of quote left open ("double", "single", "$'", "cmd").
struct UnterminatedQuote {
  std::string kind;
};
using Words = std::variant<std::vector<std::string>, UnterminatedQuote>;
Words split_words(std::string_view text);

struct ParseState {
  std::optional<std::string> method;
  std::optional<std::string> url;
  std::vector<model::KeyValue> headers;
  std::vector<std::string> data;
  std::vector<model::FormField> form;
  std::optional<std::string> user;
  std::optional<std::string> bearer;
  bool json = false;
  bool get = false;
  bool head = false;
};

/// "unterminated {} quote", "not a curl command", "no URL found in the curl command",
/// "option {} needs a value".
struct ParseError {
  std::string message;
};

/// The request a curl command line describes; empty id and name.
std::variant<model::HttpRequest, ParseError> parse_curl(std::string_view text);

/// Applies one long option ("--data") with its value, if it takes one.
void apply_option(ParseState& state, std::string_view option, const std::optional<std::string>& value);
/// Whether the long option consumes a value.
bool takes_value(std::string_view option);
/// The text as form-urlencoded pairs, or nullopt when it is not such a text.
std::optional<std::vector<model::KeyValue>> form_pairs(std::string_view text);
/// Letters, digits and "-._~" stay; every other byte becomes "%XX".
std::string percent_encode(std::string_view text);

}  // namespace molvek::import::curl
