// send_streaming and stream_stop: the editor's Send, with server-sent events on the channel.

#include <boost/asio/this_coro.hpp>

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/realtime/realtime.hpp"
#include "app/send/prepare.hpp"
#include "app/send/stream_batcher.hpp"
#include "core/http/streamed.hpp"

namespace molvek_lib::realtime {

namespace http = molvek::http;

namespace {

// Removes the stream's entry whatever the outcome, before the command answers.
struct StreamEntry {
  Realtime& realtime;
  std::string id;
  ~StreamEntry() { realtime.remove_stream(id); }
};

// The streamed send, then what its batcher still holds: every event reaches the page before the
// answer, whichever way the send ends.
boost::asio::awaitable<http::Outcome<http::HttpResponse>> stream_then_flush(
    boost::asio::any_io_executor ex, http::Request request, molvek::transport::SendOptions options,
    std::shared_ptr<molvek::cookies::CookieJar> jar, std::shared_ptr<http::StopSignal> stop, http::StreamSinks sinks,
    std::shared_ptr<send::StreamEventBatcher> batcher) {
  struct Flush {
    std::shared_ptr<send::StreamEventBatcher> batcher;
    ~Flush() { batcher->close(); }
  } flush{std::move(batcher)};
  co_return co_await http::send_streamed(ex, std::move(request), std::move(options), std::move(jar), std::move(stop),
                                         std::move(sinks));
}

}  // namespace

AsyncAnswer send_streaming(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto args = send::send_args(call);
  if (!args) co_return args.error();
  auto channel = commands::event_channel_arg(call);
  if (!channel) co_return channel.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();
  auto realtime = commands::state_arg<Realtime>(call, "realtime");
  if (!realtime) co_return realtime.error();

  auto ex = co_await boost::asio::this_coro::executor;
  // Registered before the token step, so a stop that comes while the token or the connection
  // is still being obtained ends the send before anything goes on the wire.
  auto stop = std::make_shared<http::StopSignal>(ex);
  (*realtime)->add_stream(*id, stop);
  StreamEntry entry{**realtime, *id};
  // The page's abort stops the stream as stream_stop does.
  call.cancellation()->on_cancel([stop] { stop->fire(); });

  auto prepared = co_await send::prepare(*args, **auth);
  if (!prepared) co_return Answer::error_value(send::failure_before_send(prepared.error()));
  if (stop->fired()) co_return Answer::error_value(send::failure_before_send(http::request_cancelled()));

  Channel events = *channel;
  auto batcher = std::make_shared<send::StreamEventBatcher>(ex, events, send::kStreamBatchWindow);
  http::StreamSinks sinks;
  sinks.onOpen = [events](const http::StreamOpen& open) { events.send(http::stream_open_message(open)); };
  sinks.onRecord = [batcher](const http::SseEvent& record) { batcher->push(record); };
  const auto mode = args->options.proxy.mode;
  co_return co_await send::answer_outcome(call, stream_then_flush(ex, std::move(prepared->wire), std::move(args->options),
                                                           (*auth)->jar, stop, std::move(sinks), batcher), mode);
}

Answer stream_stop(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) return id.error();
  auto realtime = commands::state_arg<Realtime>(call, "realtime");
  if (!realtime) return realtime.error();
  (*realtime)->stop_stream(*id);
  return nullptr;
}

}  // namespace molvek_lib::realtime
