// The gRPC leg of a run. The call goes through the gRPC client's call_grpc and its shared call
// loop; until that client is part of the build, a gRPC request of a run fails with
// kGrpcUnavailable and nothing is sent.

#include "core/runner/grpc.hpp"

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

boost::asio::awaitable<Result<http::HttpResponse>> call_grpc_leg(boost::asio::any_io_executor, resolve::ResolvedRequest,
                                                                 model::GrpcSettings, transport::SendOptions) {
  co_return make_error(Errc::unsupported, kGrpcUnavailable);
}

}  // namespace molvek::runner
