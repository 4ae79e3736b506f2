// The gRPC leg of a run: the gRPC client's call_grpc and its call loop, with the run's limits
// on top (the unary wait is the loop's own deadline; the abandon limit is a timer here).

#include "core/runner/grpc.hpp"

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "core/grpc/grpc.hpp"

namespace molvek::runner {

GrpcLimits grpc_limits(std::uint64_t timeoutMs, bool clientStreaming, bool serverStreaming) {
  GrpcLimits l;
  l.limitMs = timeoutMs == 0 ? 1 : timeoutMs;
  if (!clientStreaming && !serverStreaming) {
    l.sentTimeoutMs = l.limitMs;
    l.waitMs = l.limitMs + 500;
  }
  l.abandonMs = l.limitMs + 1000;
  return l;
}

GrpcDeadline grpc_deadline(GrpcLimitHit hit, const GrpcLimits& limits, std::uint64_t measuredMs) {
  GrpcDeadline d;
  if (hit == GrpcLimitHit::wait) {
    d.elapsedMs = measuredMs;
    d.keepMessages = true;
  } else {
    d.elapsedMs = limits.limitMs;
  }
  return d;
}

bool calls_without_message(bool clientStreaming) { return clientStreaming; }

boost::asio::awaitable<Result<http::HttpResponse>> call_grpc_leg(boost::asio::any_io_executor ex,
                                                                 resolve::ResolvedRequest request,
                                                                 model::GrpcSettings settings,
                                                                 transport::SendOptions options, util::FolderRule files) {
  auto setup = co_await grpc::call_grpc(ex, std::move(request), settings, options, std::move(files));
  if (!setup) co_return setup.error();
  const auto& method = *setup->method;
  const bool client_streaming = method.client_streaming();
  const GrpcLimits limits = grpc_limits(options.timeoutMs, client_streaming, method.server_streaming());

  grpc::CallControl control;
  control.cancel = std::make_shared<grpc::CancelSignal>();
  std::optional<std::string> first;
  if (!client_streaming) {
    first = settings.message;  // a message that does not encode ends the call with code 3
  } else {
    // The one saved message, when it encodes, then the end of the request stream; a message that
    // does not encode is left out and the method is called without it.
    control.queue = std::make_shared<grpc::CommandQueue>(ex, grpc::kQueueRoom);
    if (!settings.message.empty() && grpc::parse_message(*method.input_type(), settings.message, setup->pool))
      control.queue->try_send(boost::system::error_code{}, grpc::CallCommand{grpc::SendMessage{settings.message}});
    control.queue->try_send(boost::system::error_code{}, grpc::CallCommand{grpc::HalfClose{}});
  }

  // Every call is abandoned a second after the limit, whatever its kind.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  boost::asio::steady_timer abandon(ex, std::chrono::milliseconds(limits.abandonMs));
  abandon.async_wait([abandoned, cancel = control.cancel](const boost::system::error_code& ec) {
    if (ec) return;
    *abandoned = true;
    cancel->fire();
  });
  std::optional<std::chrono::milliseconds> timeout;
  if (limits.sentTimeoutMs) timeout = std::chrono::milliseconds(*limits.sentTimeoutMs);
  grpc::CallOutcome outcome =
      co_await grpc::drive_call(std::move(*setup), std::move(first), control, timeout, [](const grpc::Json&) { return true; });
  abandon.cancel();
  if (*abandoned) {
    const GrpcDeadline d = grpc_deadline(GrpcLimitHit::abandon, limits, outcome.timeMs);
    outcome.code = static_cast<std::int32_t>(d.code);
    outcome.codeName = d.codeName;
    outcome.message = d.message;
    outcome.timeMs = d.elapsedMs;
    outcome.byClient = false;
    outcome.trailers.clear();
    if (!d.keepMessages) outcome.messages.clear();
  }
  co_return grpc::call_response(outcome);
}

}  // namespace molvek::runner
