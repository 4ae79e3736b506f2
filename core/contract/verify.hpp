#pragma once
// One response held against the contract: the operation its URL and method call, the declared
// status, required headers, content type and the JSON body against its schema. Never fails.

#include <optional>
#include <string>
#include <vector>

#include "core/contract/match.hpp"
#include "core/contract/schema.hpp"
#include "core/contract/spec.hpp"
#include "core/http/response.hpp"

namespace molvek::contract {

/// Issues a report keeps at most, after merging.
inline constexpr std::size_t kMaxReportIssues = 200;

struct ContractReport {
  std::string spec;
  std::optional<Endpoint> operation;
  std::optional<std::string> response;
  bool bodyChecked = false;
  std::vector<Issue> issues;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t infos = 0;
  bool operator==(const ContractReport&) const = default;
  static const json::RecordDef<ContractReport>& json_record();
  /// Reads a stored report: "operation" and "response" may be absent or null, all else required.
  static Result<ContractReport> deserialize(const json::Value& value);
};

ContractReport verify_response(const ContractSpec& spec, std::string_view method, std::string_view url,
                               const http::HttpResponse& response);
/// application/json, text/json, application/*, */* or any "+json" type (parameters ignored).
bool is_json_media_type(std::string_view content_type);
/// Merges repeats (array indices read as "[*]"), sorts by severity, keeps 200, counts.
ContractReport finish_report(ContractReport report, std::vector<Issue> issues);
json::Value report_to_json(const ContractReport& report);

}  // namespace molvek::contract
