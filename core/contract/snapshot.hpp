#pragma once
// The accepted copy of a collection's contract (one file per collection under "contracts" in
// the data directory) and the status that compares the current document with it: coverage of
// the collection's requests, the drift and the requests it touches.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/contract/diff.hpp"
#include "core/contract/load.hpp"
#include "core/contract/match.hpp"
#include "core/model/request.hpp"

namespace molvek::contract {

struct Snapshot {
  std::string source;
  std::uint64_t savedAtMs = 0;
  std::string text;
  static const json::RecordDef<Snapshot>& json_record();
};

struct AffectedRequest {
  std::string requestId;
  std::string name;
  std::string method;
  std::string path;
  bool removed = false;
  bool breaking = false;
  bool operator==(const AffectedRequest&) const = default;
  static const json::RecordDef<AffectedRequest>& json_record();
};

struct ContractStatus {
  std::string spec;
  std::uint64_t endpoints = 0;
  std::vector<Endpoint> uncovered;
  std::optional<Drift> drift;
  std::vector<AffectedRequest> affected;
  std::uint64_t acceptedAtMs = 0;
  static const json::RecordDef<ContractStatus>& json_record();
};

/// The snapshot file name of a collection id: ASCII letters, digits and "-" kept, every other
/// character "_"; an id that needed any replacement also gets "-" and 12 hex digits of its
/// SHA-256, so "a/b" and "a_b" never share a file. An empty id gives "collection.json".
std::string snapshot_file_name(std::string_view collection_id);

/// Writes {source, savedAtMs, text} through a temporary sibling and a rename, so a crash leaves
/// the old or the new acceptance, never half of one. Answers savedAtMs; error "PATH: reason".
Result<std::uint64_t> write_snapshot(const std::filesystem::path& path, std::string_view source, std::string_view text);
/// The snapshot in the file, or nullopt when it cannot be read or is not a snapshot.
std::optional<Snapshot> read_snapshot(const std::filesystem::path& path);

/// The status of a collection's current document against the snapshot at `snapshot_file`
/// (written anew when missing, unreadable or of another source). `source` is trimmed.
Result<ContractStatus> compute_status(const LoadedSpec& current, std::string_view source,
                                      const std::filesystem::path& snapshot_file,
                                      const std::vector<model::HttpRequest>& requests);

/// Operations of the spec that no request matches, in document order.
std::vector<Endpoint> uncovered_endpoints(const ContractSpec& spec, const std::vector<model::HttpRequest>& requests);

}  // namespace molvek::contract
