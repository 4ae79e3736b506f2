#pragma once
// The collection runner: one saved request of any protocol executed and judged
// (run_request), and a list of them run over iterations and data rows with the extracted
// values carried forward (run_collection). Neither fails as an operation: every problem of a
// request ends up in its result.
//
//   run_collection ─ per iteration: row into the variables ─ per request: pause (delayMs)
//        │             ─ run_request ─ extracted into iteration + run variables ─ on_result
//        └─ RunReport {results, iterations, data, counts, totalMs, variables}
//   run_request ─ token ─ resolve ─ HTTP | WebSocket handshake | gRPC ─ checks ─ contract ─ pass rule

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/check/check.hpp"
#include "core/contract/spec.hpp"
#include "core/contract/verify.hpp"
#include "core/cookies/cookie_jar.hpp"
#include "core/http/response.hpp"
#include "core/json/json.hpp"
#include "core/model/request.hpp"
#include "core/oauth2/token_store.hpp"
#include "core/prepare/prepare.hpp"
#include "core/resolve/request.hpp"
#include "core/resolve/variables.hpp"
#include "core/secrets/gate.hpp"
#include "core/transport/send_options.hpp"

namespace molvek::runner {

/// An optional record held on the heap: one pointer while absent, so that the large response
/// and contract records cost a result nothing when it has none (runs keep every result).
/// Copies deep; compares by value.
template <class T>
class Kept {
 public:
  Kept() = default;
  Kept(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit like std::optional
  Kept(const Kept& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Kept(Kept&&) noexcept = default;
  Kept& operator=(const Kept& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Kept& operator=(Kept&&) noexcept = default;
  Kept& operator=(T value) {
    p_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  void reset() noexcept { p_.reset(); }
  bool operator==(const Kept& o) const { return p_ ? (o.p_ && *p_ == *o.p_) : !o.p_; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace molvek::runner

namespace molvek::json {
/// A kept response inside a result: written as the record's own JSON, read back with its reader.
template <>
struct Codec<http::HttpResponse> {
  static Status read(Input& in, http::HttpResponse& out);
  static void write(Writer& w, const http::HttpResponse& v);
};
/// Null (or absent) is none; otherwise the record.
template <class T>
struct Codec<runner::Kept<T>> {
  static Status read(Input& in, runner::Kept<T>& out) {
    bool is_null = false;
    if (Status st = in.read_null(is_null); !st || is_null) {
      if (st) out.reset();
      return st;
    }
    T value{};
    if (Status st = Codec<T>::read(in, value); !st) return st;
    out = std::move(value);
    return {};
  }
  static void write(Writer& w, const runner::Kept<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};
}  // namespace molvek::json

namespace molvek::runner {

using AssertionResult = check::AssertionResult;
using DataRow = std::map<std::string, std::string>;

/// The shared handles one request is executed with; cheap to copy, never serialised.
struct RunContext {
  std::shared_ptr<cookies::CookieJar> jar;
  std::shared_ptr<oauth2::TokenStore> tokens;
  contract::SharedSpec contract;  // none: no contract check
  /// What the run read from the answers to hops that carried a secret (extracted values): the
  /// run's requests carry them as saved secrets, so the gate keeps them from another origin.
  /// run_collection makes one for its run when none is given; none: a request on its own.
  std::shared_ptr<secrets::WireSecrets> read;
  /// A context of its own: a new empty jar and token store, no contract.
  static RunContext fresh();
};

/// One executed request. JSON keys in declaration order; status, timeMs, error and response are
/// written as null when absent, contract is left out when absent.
struct RequestResult {
  std::uint64_t iteration = 0;
  std::string requestId;
  std::string name;
  std::string method;
  std::string url;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> timeMs;
  std::optional<std::string> error;
  std::vector<AssertionResult> assertions;
  std::map<std::string, std::string> extracted;
  bool passed = false;
  Kept<http::HttpResponse> response;
  Kept<contract::ContractReport> contract;
  bool operator==(const RequestResult&) const = default;
  static const json::RecordDef<RequestResult>& json_record();
};

/// The options of a run: an object (unknown keys ignored, a repeated key refused) or an array
/// of at most four values in this order. `collection` and `context` are never read from JSON.
struct RunOptions {
  transport::SendOptions send;
  bool bail = false;
  std::uint64_t delayMs = 0;
  bool keepResponses = false;
  /// The collection the requests come from: its tokens and its folder (multipart and .proto files).
  prepare::CollectionRef collection;
  RunContext context = RunContext::fresh();
  static const json::RecordDef<RunOptions>& json_record();
};

/// The answer of a run. Every key is always written; read back, every key may be missing.
struct RunReport {
  std::vector<RequestResult> results;
  std::uint64_t iterations = 0;
  std::vector<DataRow> data;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t assertionsPassed = 0;
  std::uint64_t assertionsFailed = 0;
  std::uint64_t totalMs = 0;
  std::map<std::string, std::string> variables;
  /// What the requests' auths sent as secrets, in the forms the wire carried them (a Basic
  /// header, OAuth's client_secret_basic): the reports hide these as they hide the variables'.
  std::vector<std::string> authSecrets;
  static const json::RecordDef<RunReport>& json_record();
};

/// Executes one request of COLLECTION (inheritance already applied by the caller) and judges
/// it: prepared with the collection's OAuth 2.0 token and its folder's rule for files, then sent
/// by its protocol. Any thread; never fails: every fault is the result's `error`. Holds no lock
/// across a wait.
boost::asio::awaitable<RequestResult> run_request(boost::asio::any_io_executor ex, model::HttpRequest request,
                                                  Variables variables, prepare::CollectionRef collection,
                                                  transport::SendOptions options, RunContext context,
                                                  bool keepResponse);

/// The pass rule of an HTTP or gRPC response: every assertion passed when there is one, else a
/// status below 400; then a contract report with errors fails it. Pure.
bool passes(const std::vector<AssertionResult>& assertions, std::uint16_t status,
            const contract::ContractReport* contract);

/// The enabled assertions of a WebSocket request, each marked not evaluated and not passed: a
/// run checks only the handshake, and never reports as passed what it did not check. Pure.
std::vector<AssertionResult> unevaluated_websocket_assertions(const model::HttpRequest& request);

/// What a run loop needs of the world, replaceable in tests: the request step, the pause and
/// the clock. Defaults: run_request, a steady timer, std::chrono::steady_clock.
struct RunHooks {
  using Step = std::function<boost::asio::awaitable<RequestResult>(const model::HttpRequest&, const Variables&,
                                                                   const RunOptions&)>;
  Step runOne;
  std::function<boost::asio::awaitable<void>(std::uint64_t ms)> pause;
  std::function<std::chrono::steady_clock::time_point()> now;
};

/// Receives each result as it is made (written as JSON by the caller); must not throw.
using ResultSink = std::function<void(const RequestResult&)>;

/// The run loop: iterations (the larger of `iterations` and 1 without rows; `iterations`, else
/// the number of rows, with rows), the pause before every request but the first, extracted
/// values into the iteration's and the run's variables, bail at the first failure. Requests run
/// strictly one after another; the caller's cancellation (the page let go) ends the run before
/// its next request, with the report of what ran. Any thread; never fails.
boost::asio::awaitable<RunReport> run_collection(boost::asio::any_io_executor ex,
                                                 std::vector<model::HttpRequest> requests, Variables variables,
                                                 std::vector<DataRow> rows, std::uint64_t iterations,
                                                 RunOptions options, ResultSink on_result, RunHooks hooks = {});

/// The number of iterations a run makes. Pure.
std::uint64_t planned_iterations(std::size_t rows, std::uint64_t iterations);

/// An upper estimate of the bytes a result holds in memory (its record, texts, assertions,
/// extracted values; a kept response by its body and headers): how the run's memory is bounded.
std::size_t result_footprint(const RequestResult& result);

}  // namespace molvek::runner
