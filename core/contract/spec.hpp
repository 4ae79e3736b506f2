#pragma once
// A contract document (OpenAPI 3 or Swagger 2) in the parsed form every contract check works on:
// its operations with their path templates compiled once, the base paths of its servers and the
// whole tree for pointers into it. Immutable once built; shared read-only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/util/result.hpp"

namespace molvek::contract {

/// One segment of a path template: a literal (`prefix` holds its text) or a parameter with a
/// literal prefix and suffix ("v{major}.json": prefix "v", suffix ".json"). Names are not kept.
struct SegmentPattern {
  bool parameter = false;
  std::string prefix;
  std::string suffix;
  bool operator==(const SegmentPattern&) const = default;
};
using Segments = std::vector<SegmentPattern>;

struct SpecOperation {
  std::string method;    // upper case: "GET"
  std::string path;      // the key of "paths" as written
  Segments segments;
  std::string pointer;   // JSON pointer of the operation object: /paths/~1pets/get
  std::size_t literals = 0;  // number of literal segments
};

struct ContractSpec {
  std::string title = "OpenAPI";
  std::string version;
  bool swagger = false;
  std::vector<Segments> basePaths;
  std::vector<SpecOperation> operations;  // paths in document order, methods in kMethods order
  /// Path items given only as a reference into another file, which is never read: their
  /// methods are unknown (`method` is empty), so a response on one of these paths goes unchecked.
  std::vector<SpecOperation> elsewhere;
  json::Value document;
};
using SharedSpec = std::shared_ptr<const ContractSpec>;

/// The method keys of a path item, in the order operations are listed.
inline constexpr std::string_view kMethods[] = {"get", "post", "put", "patch", "delete", "head", "options", "trace"};
/// "$ref" hops followed at most wherever a reference is resolved.
inline constexpr int kMaxRefHops = 16;

/// The document a text holds (JSON, else YAML through the shared loader), or one of the texts
/// "not JSON or YAML: {}", "not an OpenAPI or Swagger document (no "openapi" or "swagger"
/// field)", "the document has no paths". Pure.
Result<ContractSpec> parse_spec(std::string_view text);

/// The title, a blank and the version; the title alone without a version.
std::string spec_label(const ContractSpec& spec);

/// The path of a URL: after "://" from the first "/" (or "/"), cut before "?" or "#".
std::string strip_origin(std::string_view url);
/// The pieces between "/" characters, empty ones dropped.
std::vector<std::string> split_path(std::string_view path);
Segments segment_patterns(const std::vector<std::string>& segments);

/// Whether a URL segment of plain text fits a template segment: a literal byte for byte; a
/// parameter when the text is longer than prefix and suffix together and carries both.
bool segment_fits(const SegmentPattern& pattern, std::string_view text);

/// The node a local "$ref" ("#" or "#/...") leads to, followed at most kMaxRefHops times; the
/// node itself when it holds no such reference or the reference leads nowhere.
const json::Value& resolve(const json::Value& document, const json::Value& node);
/// The "$ref" of a node that refers into another file (a string not beginning with "#"), or nullptr.
const std::string* external_ref(const json::Value& node);
/// The value at a JSON pointer of the document, or nullptr.
const json::Value* pointer_target(const json::Value& document, std::string_view pointer);
/// The member when `object` is an object holding it, else nullptr.
const json::Value* member(const json::Value& object, std::string_view key);

}  // namespace molvek::contract
