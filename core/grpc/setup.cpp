// Call set-up: address, metadata, channel, schema and method, one step after another.

#include <google/protobuf/descriptor.h>

#include <boost/asio/post.hpp>

#include "core/grpc/connection.hpp"
#include "core/grpc/grpc.hpp"

namespace molvek::grpc {

asio::awaitable<Result<CallSetup>> call_grpc(asio::any_io_executor ex, resolve::ResolvedRequest request,
                                             model::GrpcSettings settings, transport::SendOptions options,
                                             util::FolderRule files, std::shared_ptr<CancelSignal> cancel) {
  auto cancelled = [&] { return cancel && cancel->fired(); };
  const Error stopped = make_error(Errc::cancelled, "cancelled");
  auto target = parse_target(request.url);
  if (!target) co_return target.error();
  auto metadata = request_metadata(request.headers, options.trace);
  if (!metadata) co_return metadata.error();
  if (cancelled()) co_return stopped;
  auto channel = co_await connect_channel(ex, *target, options);
  if (!channel) co_return channel.error();
  // A cancel while the schema loads closes the connection, so a server that never answers the
  // reflection requests does not hold the call for their 20-second waits.
  struct Unwatch {
    std::shared_ptr<CancelSignal> cancel;
    ~Unwatch() {
      if (cancel) cancel->unwatch();
    }
  } unwatch{cancel};
  if (cancel) {
    std::weak_ptr<detail::Connection> weak = channel->connection()->weak_from_this();
    auto strand = channel->connection()->strand();
    cancel->watch([weak, strand] {
      asio::post(strand, [weak] {
        if (auto c = weak.lock()) c->close("cancelled");
      });
    });
  }
  if (cancelled()) co_return stopped;
  auto pool = co_await load_schema(*target, settings, *channel, metadata->metadata, false, files);
  if (!pool) co_return pool.error();
  if (cancelled()) co_return stopped;
  auto method = find_method(**pool, settings.service, settings.method);
  if (!method && settings.source == model::GrpcSource::reflection) {
    // The server may have gained the method since its schema was cached.
    pool = co_await load_schema(*target, settings, *channel, metadata->metadata, true, files);
    if (!pool) co_return pool.error();
    if (cancelled()) co_return stopped;
    method = find_method(**pool, settings.service, settings.method);
  }
  if (!method) co_return method.error();
  CallSetup setup;
  setup.target = std::move(*target);
  setup.channel = std::move(*channel);
  setup.metadata = std::move(metadata->metadata);
  setup.traceId = std::move(metadata->traceId);
  setup.method = *method;
  setup.pool = std::move(*pool);
  co_return setup;
}

}  // namespace molvek::grpc
