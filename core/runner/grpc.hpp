#pragma once
// The gRPC leg of run_request: one call with the run's time limits. The call itself (channel,
// schema, method, the shared call loop) belongs to the gRPC client; this header holds the one
// place the runner reaches it and the limit rules the runner imposes on every call.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/http/response.hpp"
#include "core/model/protocols.hpp"
#include "core/resolve/request.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/folder_rule.hpp"
#include "core/util/result.hpp"

namespace molvek::runner {

/// The time limits of one call in a run, counted from the start of the call (connection and
/// schema ready).
struct GrpcLimits {
  std::uint64_t limitMs = 1;                 // timeoutMs, 0 taken as 1
  std::optional<std::uint64_t> sentTimeoutMs;  // unary only: the call's timeout told to the server
  std::optional<std::uint64_t> waitMs;         // unary only: the client stops waiting here (limit + 500)
  std::uint64_t abandonMs = 1001;            // every call is abandoned here (limit + 1000)
};

/// The limits for `timeoutMs` and a method's streaming kinds. Pure.
GrpcLimits grpc_limits(std::uint64_t timeoutMs, bool clientStreaming, bool serverStreaming);

/// The end of a call that reached a limit: code 4, "DEADLINE_EXCEEDED", "no answer before the
/// timeout", no trailers. After the unary wait the elapsed time is the one measured and the
/// messages received are kept; at the abandon limit the elapsed time is the limit itself and
/// no message is kept.
struct GrpcDeadline {
  std::uint32_t code = 4;
  std::string codeName = "DEADLINE_EXCEEDED";
  std::string message = "no answer before the timeout";
  std::uint64_t elapsedMs = 0;
  bool keepMessages = false;
};
enum class GrpcLimitHit { wait, abandon };
GrpcDeadline grpc_deadline(GrpcLimitHit hit, const GrpcLimits& limits, std::uint64_t measuredMs);

/// Whether a method is called when its resolved message does not encode: a method whose
/// requests do not stream is not (its outcome is code 3 with the encoding error); a
/// client-streaming or bidirectional one is, without that message. Pure.
bool calls_without_message(bool clientStreaming);

/// One gRPC call of a run: the response record of the finished call (a status of 400 or more
/// for any code but OK, 504 for a limit), or the text of a connection, schema or method lookup
/// failure. `files` places the .proto files (grpc::compile_protos). Any thread.
boost::asio::awaitable<Result<http::HttpResponse>> call_grpc_leg(boost::asio::any_io_executor ex,
                                                                 resolve::ResolvedRequest request,
                                                                 model::GrpcSettings settings,
                                                                 transport::SendOptions options, util::FolderRule files);

}  // namespace molvek::runner
