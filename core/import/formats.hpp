#pragma once
// The format importers behind import_any, each from a parsed document to an ImportResult
// without source (import_any sets it through finalize), and the detectors that choose them.

#include <optional>
#include <string>
#include <string_view>

#include "core/import/bruno.hpp"
#include "core/import/insomnia.hpp"
#include "core/import/result.hpp"
#include "core/json/json.hpp"

namespace molvek::import {

namespace postman {
/// A Postman v2.x collection; error "the Postman collection has no requests". Each item of the
/// document is freed once converted; with `streamed`, requests are written as they are made.
ImportOutcome import_postman(json::Value document, StreamedRequests* streamed = nullptr, ImportStop* stop = nullptr);
/// The published schema host that Postman v2.x collections name in "info.schema".
inline constexpr std::string_view kSchemaHost = "schema.getpostman.com";
}  // namespace postman

namespace hoppscotch {
bool is_hoppscotch(const json::Value& document);
/// One collection or an array of them; error "the Hoppscotch collection has no requests".
ImportOutcome import_hoppscotch(const json::Value& document, ImportStop* stop = nullptr);
/// "<<name>>" references rewritten as "{{name}}" (names without white space only).
std::string convert_vars(std::string_view text);
}  // namespace hoppscotch

namespace openapi {
/// An OpenAPI 3 or Swagger 2 document; error "the document has no paths".
ImportOutcome import_openapi(const json::Value& document, ImportStop* stop = nullptr);
}  // namespace openapi

/// The format a text holds, decided in a fixed order, and its import finished with the source
/// set; the error is the importer's text unchanged or the unrecognised-format text. With STOP,
/// the importers' loops ask it as they go: a stop ends the import with `import_cancelled()`.
ImportOutcome import_any(std::string_view text, const std::optional<std::string>& file_name, ImportStop* stop = nullptr);
/// The same import as the JSON text of its result (`ImportResult::to_json`), made without holding
/// every request as a record: what a command answers.
Result<std::string> import_any_json(std::string_view text, const std::optional<std::string>& file_name,
                                    ImportStop* stop = nullptr);

/// The text for input no format accepts.
inline constexpr std::string_view kUnrecognised =
    "unrecognised format: expected a Postman collection (v2.x), an Insomnia export (v4 JSON/YAML or v5 YAML), "
    "a Bruno collection (.bru or JSON export), a Hoppscotch collection, OpenAPI 3 / Swagger 2 (JSON or YAML), "
    "an .http file or a cURL command";

/// The collection name a file name gives: its stem, else the name itself; "Imported" without one.
std::string collection_name(const std::optional<std::string>& file_name);

/// Importers walk trees recursively; deeper than this they stop with "… nested too deeply".
inline constexpr std::size_t kMaxTreeDepth = 100;

}  // namespace molvek::import
