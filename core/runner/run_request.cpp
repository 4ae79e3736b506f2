// One request as a run sees it: the prepare step, the protocol's send, the checks, the
// contract and the pass rule. Every fault becomes the result's `error`.

#include <exception>

#include "core/check/check.hpp"
#include "core/contract/verify.hpp"
#include "core/http/send.hpp"
#include "core/runner/grpc.hpp"
#include "core/runner/runner.hpp"
#include "core/util/random.hpp"
#include "core/ws/connection.hpp"
#include "core/ws/frames.hpp"
#include "core/ws/ws.hpp"

namespace molvek::runner {

namespace asio = boost::asio;

namespace {

// A Close frame without status code, flushed, then the connection dropped; a run only wants
// to know that the handshake succeeded. Errors while closing change nothing.
asio::awaitable<void> close_quietly(ws::ConnectionPtr connection) {
  unsigned char mask[4];
  util::random_bytes(mask, sizeof mask);
  const std::string frame = ws::client_frame(ws::Opcode::close, "", mask);
  boost::system::error_code ec;
  co_await connection->write_all(frame, ec);
  co_await connection->shutdown();
  connection->close();
}

asio::awaitable<void> run_websocket(asio::any_io_executor ex, const model::HttpRequest& request,
                                    resolve::ResolvedRequest wire, const transport::SendOptions& options,
                                    const RunContext& context, RequestResult& result) {
  auto opened = co_await ws::connect_websocket(ex, std::move(wire), options, context.jar);
  if (!opened) {
    result.error = opened.error().message;
    co_return;
  }
  result.status = opened->open.status;
  result.timeMs = opened->open.handshakeMs;
  co_await close_quietly(std::move(opened->connection));
  result.assertions = unevaluated_websocket_assertions(request);
  result.passed = result.assertions.empty();
}

// The checks of an HTTP or gRPC response, the contract (HTTP only) and the pass rule.
void judge(const model::HttpRequest& request, const Variables& variables, http::HttpResponse response,
           const RunContext& context, bool check_contract, bool keep, RequestResult& result) {
  check::CheckOutcome outcome = check::run_checks(request, response, variables);
  result.status = response.status;
  result.timeMs = response.timeMs;
  if (check_contract && context.contract)
    result.contract = contract::verify_response(*context.contract, result.method, result.url, response);
  result.passed = passes(outcome.assertions, response.status, result.contract ? &*result.contract : nullptr);
  result.assertions = std::move(outcome.assertions);
  result.extracted = std::move(outcome.extracted);
  if (keep) result.response = std::move(response);
}

}  // namespace

asio::awaitable<RequestResult> run_request(asio::any_io_executor ex, model::HttpRequest request, Variables variables,
                                           prepare::CollectionRef collection, transport::SendOptions options,
                                           RunContext context, bool keepResponse) {
  RequestResult result;
  result.requestId = request.id;
  try {
    // The run's values read from a secret's answer go on as its saved secrets.
    resolve::SavedSecrets saved = prepare::saved_secrets(variables);
    if (context.read && !context.read->empty()) {
      auto set = std::make_shared<secrets::WireSecrets>(saved.get());
      set->add_all(*context.read);
      saved.set = std::move(set);
    }
    auto prepared = co_await prepare::prepare_request(request, variables, collection, *context.tokens, options, &saved);
    // A request that fails its token step is still named by what it would have sent.
    resolve::ResolvedRequest wire = prepared ? std::move(prepared->wire) : resolve::resolve_request(request, variables);
    result.name = request.name.empty() ? wire.method + " " + wire.url : request.name;
    result.method = wire.method;
    result.url = wire.url;
    if (!prepared) {
      result.error = prepared.error().message;
      co_return result;
    }

    if (request.is_websocket()) {
      co_await run_websocket(ex, request, std::move(wire), options, context, result);
      co_return result;
    }
    if (request.is_grpc()) {
      auto called = co_await call_grpc_leg(ex, std::move(wire), std::move(prepared->grpc), options,
                                           std::move(prepared->files));
      if (!called) {
        result.error = called.error().message;
        co_return result;
      }
      judge(request, variables, std::move(*called), context, false, keepResponse, result);
      co_return result;
    }
    // Asked before the wire is handed on, and only of a request that reads values.
    const bool reads_secret_answer = context.read && !request.extract.empty() && http::carries_secret(wire);
    auto sent = co_await http::send_http(ex, std::move(wire), options, context.jar);
    if (auto* failure = std::get_if<http::SendError>(&sent)) {
      result.error = std::move(failure->error.message);  // the hops recorded so far are not kept
      co_return result;
    }
    judge(request, variables, std::move(std::get<http::HttpResponse>(sent)), context, true, keepResponse, result);
    // What is read from the answer to a hop that carried a secret is a secret, and so is what is
    // read from under a secret's name ("$.access_token") whatever bought it.
    if (context.read) {
      for (const auto& x : request.extract) {
        auto it = result.extracted.find(x.variable);
        if (x.enabled && it != result.extracted.end() && (reads_secret_answer || secrets::is_secret_path(x.path)))
          context.read->add(it->second);
      }
    }
  } catch (const std::exception& e) {
    // A broken invariant below must not end the run: the request fails with its words.
    result.error = e.what();
    result.passed = false;
  }
  co_return result;
}

}  // namespace molvek::runner
