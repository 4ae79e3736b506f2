// The records of a run and their JSON form.

#include "core/runner/runner.hpp"

namespace molvek::json {

// The text is parsed in two stages: any JSON value first, then http::HttpResponse::from_value
// turns it into a response. A refusal by from_value becomes a fault carrying its message. The
// target is assigned only after both stages succeed, so a failed read leaves it as it was.
Status Codec<http::HttpResponse>::read(Input& in, http::HttpResponse& out) {
  Value v;
  if (Status st = in.read_any(v); !st) return st;
  auto r = http::HttpResponse::from_value(v);
  if (!r) return fault(r.error().message);
  out = std::move(*r);
  return {};
}

void Codec<http::HttpResponse>::write(Writer& w, const http::HttpResponse& v) { w.value(http::to_json(v)); }

}  // namespace molvek::json

namespace molvek::runner {

// The two nulls are the contract and the read set: judge then skips the contract check, and
// run_collection puts in a read set of its own. Copies of one context share its jar and token
// store through the pointers.
RunContext RunContext::fresh() {
  return RunContext{cookies::CookieJar::in_memory(), std::make_shared<oauth2::TokenStore>(), nullptr, nullptr};
}

// The table is built once, on the first call, and shared by later ones. The order of the entries
// is the order of the JSON keys, and the write_when at the end belongs to the contract entry just
// before it.
const json::RecordDef<RequestResult>& RequestResult::json_record() {
  static const auto def = json::RecordDef<RequestResult>("RequestResult")
                              .field("iteration", &RequestResult::iteration)
                              .required("requestId", &RequestResult::requestId)
                              .required("name", &RequestResult::name)
                              .required("method", &RequestResult::method)
                              .required("url", &RequestResult::url)
                              .field("status", &RequestResult::status)
                              .field("timeMs", &RequestResult::timeMs)
                              .field("error", &RequestResult::error)
                              .required("assertions", &RequestResult::assertions)
                              .required("extracted", &RequestResult::extracted)
                              .required("passed", &RequestResult::passed)
                              .field("response", &RequestResult::response)
                              .field("contract", &RequestResult::contract)
                              .write_when([](const RequestResult& r) { return r.contract.has_value(); });
  return def;
}

// Since options may also arrive as an array, moving an entry here changes what each position means
// to callers.
const json::RecordDef<RunOptions>& RunOptions::json_record() {
  static const auto def = json::RecordDef<RunOptions>("RunOptions")
                              .field("send", &RunOptions::send)
                              .field("bail", &RunOptions::bail)
                              .field("delayMs", &RunOptions::delayMs)
                              .field("keepResponses", &RunOptions::keepResponses);
  return def;
}

// The authSecrets entry lets a report that was read back from JSON still hide what the auths sent.
const json::RecordDef<RunReport>& RunReport::json_record() {
  static const auto def = json::RecordDef<RunReport>("RunReport")
                              .field("results", &RunReport::results)
                              .field("iterations", &RunReport::iterations)
                              .field("data", &RunReport::data)
                              .field("passed", &RunReport::passed)
                              .field("failed", &RunReport::failed)
                              .field("assertionsPassed", &RunReport::assertionsPassed)
                              .field("assertionsFailed", &RunReport::assertionsFailed)
                              .field("totalMs", &RunReport::totalMs)
                              .field("variables", &RunReport::variables)
                              .field("authSecrets", &RunReport::authSecrets);
  return def;
}

bool passes(const std::vector<AssertionResult>& assertions, std::uint16_t status,
            const contract::ContractReport* contract) {
  bool passed = true;
  // The status counts only when there are no assertions: a 404 without any fails, while a 404
  // whose assertions all passed is a pass.
  if (assertions.empty()) {
    passed = status < 400;
  } else {
    for (const AssertionResult& a : assertions) passed = passed && a.passed;
  }
  // The contract can only turn a pass into a failure. A null report, or one with zero errors,
  // leaves the verdict as it stands.
  if (contract && contract->errors > 0) passed = false;
  return passed;
}

// run_websocket passes a request only when this list is empty, so a single enabled assertion fails
// it even after a successful handshake. Disabled ones are left out and do not count.
std::vector<AssertionResult> unevaluated_websocket_assertions(const model::HttpRequest& request) {
  std::vector<AssertionResult> out;
  for (const model::Assertion& a : request.assertions) {
    if (!a.enabled) continue;
    AssertionResult r;
    r.assertion = a;
    r.message = check::describe_assertion(a) + ": not evaluated (a WebSocket request is checked by its handshake only)";
    out.push_back(std::move(r));
  }
  return out;
}

std::size_t result_footprint(const RequestResult& r) {
  // Capacity is counted, not length, plus one for the terminator. A short string stored inside its
  // object is counted twice, which errs on the high side.
  auto text = [](const std::string& s) { return s.capacity() + 1; };
  std::size_t n = sizeof(RequestResult) + text(r.requestId) + text(r.name) + text(r.method) + text(r.url);
  if (r.error) n += text(*r.error);
  for (const AssertionResult& a : r.assertions) {
    n += sizeof(AssertionResult) + text(a.assertion.path) + text(a.assertion.expected) + text(a.message);
    if (a.actual) n += text(*a.actual);
  }
  for (const auto& [k, v] : r.extracted) n += 64 + text(k) + text(v);  // a map node's own bytes
  // Kept stores its record on the heap, so sizeof(RequestResult) covers only the pointer and the
  // record's own size is added here; the contract below is treated likewise.
  if (r.response) {
    n += sizeof(http::HttpResponse) + text(r.response->body) + text(r.response->statusText) + text(r.response->finalUrl);
    for (const auto& [k, v] : r.response->headers) n += sizeof(http::HeaderPair) + text(k) + text(v);
  }
  if (r.contract) {
    n += sizeof(contract::ContractReport) + text(r.contract->spec);
    for (const auto& issue : r.contract->issues)
      n += sizeof(issue) + text(issue.path) + text(issue.expected) + text(issue.actual) + text(issue.message);
  }
  return n;
}

}  // namespace molvek::runner
