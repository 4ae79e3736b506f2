/*
 * Keeps the accepted text of a contract in a file and reports how the current document and a
 * collection's requests stand against it. compute_status drives the rest: it reads the snapshot,
 * writes a new one when none fits the source, otherwise diffs the accepted text against the
 * current spec, and finally lists the operations without a request. Finding drift leaves the file
 * untouched, so the same drift is reported again on the next call. What carries over from one call
 * to the next is the snapshot file.
 */
#include "core/contract/snapshot.hpp"

#include <chrono>
#include <set>
#include <unordered_map>

#include "core/util/digest.hpp"
#include "core/util/files.hpp"
#include "core/util/utf8.hpp"

namespace molvek::contract {

// These keys are the format on disk. After a rename, files already written would fail to read, and
// compute_status would then accept the current document in their place and lose the drift.
const json::RecordDef<Snapshot>& Snapshot::json_record() {
  static const auto def = json::RecordDef<Snapshot>("Snapshot")
                              .required("source", &Snapshot::source)
                              .required("savedAtMs", &Snapshot::savedAtMs)
                              .required("text", &Snapshot::text);
  return def;
}

const json::RecordDef<AffectedRequest>& AffectedRequest::json_record() {
  static const auto def = json::RecordDef<AffectedRequest>("AffectedRequest")
                              .required("requestId", &AffectedRequest::requestId)
                              .required("name", &AffectedRequest::name)
                              .required("method", &AffectedRequest::method)
                              .required("path", &AffectedRequest::path)
                              .required("removed", &AffectedRequest::removed)
                              .required("breaking", &AffectedRequest::breaking);
  return def;
}

const json::RecordDef<ContractStatus>& ContractStatus::json_record() {
  static const auto def = json::RecordDef<ContractStatus>("ContractStatus")
                              .required("spec", &ContractStatus::spec)
                              .required("endpoints", &ContractStatus::endpoints)
                              .required("uncovered", &ContractStatus::uncovered)
                              .field("drift", &ContractStatus::drift)
                              .required("affected", &ContractStatus::affected)
                              .required("acceptedAtMs", &ContractStatus::acceptedAtMs);
  return def;
}

// The underscore is not among the kept characters, so "a_b" counts as replaced too. "a/b" and
// "a_b" both start with "a_b-" and differ in the digits, which are taken from the untouched id.
std::string snapshot_file_name(std::string_view id) {
  if (id.empty()) return "collection.json";
  std::string name;
  bool replaced = false;
  for (std::size_t i = 0; i < id.size();) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      name += static_cast<char>(c);
      ++i;
      continue;
    }
    replaced = true;
    name += '_';
    // One "_" per character: a multi-byte UTF-8 sequence counts once.
    bool whole = false;
    i += util::utf8_step(id, i, whole);
  }
  if (replaced) name += "-" + util::sha256_hex(id).substr(0, 12);
  return name + ".json";
}

Result<std::uint64_t> write_snapshot(const std::filesystem::path& path, std::string_view source, std::string_view text) {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0; casting the negative count to unsigned would give a huge time
  // instead.
  const std::uint64_t saved = since.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
  Snapshot snapshot{std::string(source), saved, std::string(text)};
  if (auto written = util::replace_file(path, json::to_text(snapshot)); !written) {
    const Error& e = written.error();
    return make_os_error(path.string() + ": " + (e.osError ? util::os_error_text(e.osError) : e.message), e.osError);
  }
  return saved;
}

// Both failures give the same nullopt, which compute_status takes as "nothing accepted yet".
std::optional<Snapshot> read_snapshot(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return std::nullopt;
  auto snapshot = json::read_text<Snapshot>(*text);
  if (!snapshot) return std::nullopt;
  return std::move(*snapshot);
}

// A request covers at most the one operation that match_spec_operation picks for it. Both sides of
// the lookup come from the same spec, so the path template can be compared as spelled.
std::vector<Endpoint> uncovered_endpoints(const ContractSpec& spec, const std::vector<model::HttpRequest>& requests) {
  std::set<std::pair<std::string, std::string>> covered;
  for (const model::HttpRequest& r : requests)
    if (const SpecOperation* op = match_spec_operation(spec, r.method, r.url)) covered.emplace(op->method, op->path);
  std::vector<Endpoint> out;
  for (const SpecOperation& op : spec.operations)
    if (!covered.count({op.method, op.path})) out.push_back(endpoint_of(spec, op));
  return out;
}

namespace {

// The diff's key of an endpoint named by method and template: parameter names left out.
std::string key_of(const std::string& method, const std::string& path) {
  // Going through segment_patterns drops what stands between the braces, so "/users/{id}" and
  // "/users/{userId}" end in the same key.
  SpecOperation op;
  op.method = method;
  op.segments = segment_patterns(split_path(path));
  return endpoint_label(op);
}

// Requests are matched against the accepted spec, not the current one, because a removed operation
// can no longer be found in the current one. The keys built from the drift must come out the same
// as endpoint_label of the matched operation, or the lookups miss.
std::vector<AffectedRequest> affected_requests(const ContractSpec& accepted, const Drift& drift,
                                               const std::vector<model::HttpRequest>& requests) {
  std::set<std::string> removed;
  for (const Endpoint& e : drift.removed) removed.insert(key_of(e.method, e.path));
  std::unordered_map<std::string, std::vector<const DriftChange*>> changes;
  // The map holds pointers into drift.changes, so the drift must stay in place until this function
  // returns.
  for (const DriftChange& c : drift.changes) changes[key_of(c.method, c.path)].push_back(&c);
  std::vector<AffectedRequest> out;
  for (const model::HttpRequest& r : requests) {
    const SpecOperation* op = match_spec_operation(accepted, r.method, r.url);
    if (!op) continue;
    const std::string key = endpoint_label(*op);
    const bool gone = removed.count(key) > 0;
    auto it = changes.find(key);
    const bool changed = it != changes.end();
    if (!gone && !changed) continue;
    // A removed operation is breaking by itself; otherwise one breaking change among those under
    // the key is enough.
    bool breaking = gone;
    if (changed)
      for (const DriftChange* c : it->second) breaking = breaking || c->breaking;
    out.push_back(AffectedRequest{r.id, r.name.empty() ? r.method + " " + r.url : r.name, op->method, op->path, gone, breaking});
  }
  return out;
}

}  // namespace

// Both current.spec and current.text are dereferenced unchecked, so the caller must have set them.
Result<ContractStatus> compute_status(const LoadedSpec& current, std::string_view source,
                                      const std::filesystem::path& snapshot_file,
                                      const std::vector<model::HttpRequest>& requests) {
  const ContractSpec& spec = *current.spec;
  ContractStatus status;
  status.spec = spec_label(spec);
  status.endpoints = spec.operations.size();
  auto snapshot = read_snapshot(snapshot_file);
  // A first run or a changed source accepts the current document as it is, so drift stays unset
  // and affected stays empty. A failed write ends the whole status with its error.
  if (!snapshot || snapshot->source != source) {
    auto saved = write_snapshot(snapshot_file, source, *current.text);
    if (!saved) return std::move(saved).error();
    status.acceptedAtMs = *saved;
  } else {
    status.acceptedAtMs = snapshot->savedAtMs;
    // An accepted text that does not parse leaves drift unset, just as an unchanged contract does;
    // acceptedAtMs is filled in either way.
    if (auto accepted = parse_spec(snapshot->text)) {
      Drift drift = diff_documents(*accepted, spec);
      if (!drift.empty()) {
        // This must come before the move below, which empties the drift it reads.
        status.affected = affected_requests(*accepted, drift, requests);
        status.drift = std::move(drift);
      }
    }
  }
  status.uncovered = uncovered_endpoints(spec, requests);
  return status;
}

}  // namespace molvek::contract
