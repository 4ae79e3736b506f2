#pragma once
// .http / .rest request files: reading them into requests and file variables, and writing
// requests back out in the same format.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/http/encoding.hpp"
#include "core/import/result.hpp"
#include "core/model/model.hpp"

namespace molvek::import::httpfile {

struct ParsedHttpFile {
  std::vector<model::KeyValue> variables;
  std::vector<model::HttpRequest> requests;
};

/// The first fault: "missing URL" or "expected a header, got \"…\"" at a 1-based line.
using HttpFileError = LineError;

/// Requests separated by "###" lines, "@name" comments, "@var = value" lines, request line,
/// headers, body; response handlers and redirect lines skipped. Pure. STOP is asked per block.
std::variant<ParsedHttpFile, HttpFileError> parse_http_file(std::string_view text, ImportStop* stop = nullptr);

/// True when the text, leading white space removed, begins with "{" or "[" and is one JSON document.
bool looks_like_json(std::string_view text);
/// "&"-separated pairs, each side through form_decode; empty pieces skipped.
std::vector<model::KeyValue> form_fields(std::string_view text);
/// "+" as a space, "%XX" as its byte (any other "%" kept), invalid UTF-8 replaced: the form
/// decoding the token endpoints' answers share (http::percent_decode).
inline std::string form_decode(std::string_view text) { return http::percent_decode(text); }

/// The multipart boundary of exported requests.
inline constexpr std::string_view kBoundary = "----MolvekBoundary";

/// The requests (resolved against no variables, so references stay) as .http text, with the
/// enabled, named variables as "@" lines at the top. Never fails.
std::string export_http(const std::vector<model::HttpRequest>& requests, const std::vector<model::KeyValue>& variables);

}  // namespace molvek::import::httpfile
