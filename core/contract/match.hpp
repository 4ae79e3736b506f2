#pragma once
// Pairing a saved request with the operation it most plausibly calls, and the Endpoint that
// names an operation to the user.

#include <optional>
#include <string>

#include "core/contract/spec.hpp"
#include "core/model/request.hpp"

namespace molvek::contract {

struct Endpoint {
  std::string method;
  std::string path;
  std::string operationId;
  std::string summary;
  bool operator==(const Endpoint&) const = default;
  /// {"method", "path", "operationId"?, "summary"?}: the last two only when not empty.
  static const json::RecordDef<Endpoint>& json_record();
};

Endpoint endpoint_of(const ContractSpec& spec, const SpecOperation& operation);

/// The operation a saved request calls: its URL's tail against each template ("{{var}}" and
/// ":name" segments are wildcards), scored 100 per segment plus 1 per literal; the first of the
/// best wins. Only `method` and `url` are read. Pure.
std::optional<Endpoint> match_operation(const ContractSpec& spec, const model::HttpRequest& request);
/// The same, giving the operation itself.
const SpecOperation* match_spec_operation(const ContractSpec& spec, std::string_view method, std::string_view url);

}  // namespace molvek::contract
