#pragma once
// What changed between the accepted and the current document: endpoints added and removed, and
// per operation present in both its parameter, request body and response changes, each with a
// flag that says whether an existing client may break. Pure; never fails.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/contract/match.hpp"
#include "core/contract/spec.hpp"

namespace molvek::contract {

struct DriftChange {
  std::string method;
  std::string path;
  std::string message;
  bool breaking = false;
  bool operator==(const DriftChange&) const = default;
  static const json::RecordDef<DriftChange>& json_record();
};

struct Drift {
  std::string from;
  std::string to;
  std::vector<Endpoint> added;
  std::vector<Endpoint> removed;
  std::vector<DriftChange> changes;
  std::uint64_t breaking = 0;
  bool operator==(const Drift&) const = default;
  bool empty() const { return added.empty() && removed.empty() && changes.empty(); }
  static const json::RecordDef<Drift>& json_record();
};

struct FlatField {
  std::string type;  // type names joined with "|", sorted; may be empty
  bool nullable = false;
  bool required = false;
  bool operator==(const FlatField&) const = default;
};
using FlatFields = std::map<std::string, FlatField>;

Drift diff_documents(const ContractSpec& old_spec, const ContractSpec& new_spec);
/// "GET /pets/{}": the method and the template with parameter names left out.
std::string endpoint_label(const SpecOperation& operation);
/// "query limit" → required, for the path item's and the operation's parameters (not path/body).
std::map<std::string, bool> operation_parameters(const ContractSpec& spec, const SpecOperation& operation);
const json::Value* request_body_schema(const ContractSpec& spec, const SpecOperation& operation);
std::map<std::string, const json::Value*> response_schemas(const ContractSpec& spec, const SpecOperation& operation);
/// One entry per field path below "$"; depth 8 and a per-branch set of references bound it.
FlatFields flatten_schema(const ContractSpec& spec, const json::Value& schema);

}  // namespace molvek::contract
