// grpc_call, grpc_send, grpc_end, grpc_cancel and grpc_describe: live gRPC calls reached by the
// id the page chose, and the schema description of a request.

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <google/protobuf/descriptor.h>

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/protocols/protocols.hpp"
#include "app/send/prepare.hpp"
#include "core/grpc/connection.hpp"
#include "core/resolve/request.hpp"
#include "core/resolve/substitute.hpp"
#include "core/util/time.hpp"

namespace molvek_lib::protocols {

namespace grpc = molvek::grpc;

// Runs gRPC calls for the page and lets later commands reach them while they are live. grpc_call
// puts a handle in the shared table, prepares the request, sets up the connection, drives the call
// and answers with its record. Meanwhile grpc_send and grpc_end look that handle up and put
// commands on its queue, and grpc_cancel fires its signal. The table's mutex covers single map
// operations and is never held across a wait. grpc_describe stays outside the table: it builds a
// schema from proto files or a connected server and answers with its description.
bool Protocols::add_call(const std::string& id, std::shared_ptr<CallHandle> handle) {
  std::lock_guard lock(mutex);
  // emplace inserts nothing when the key exists, so the live call keeps its entry and the false
  // result tells the caller that the id is taken.
  return calls.emplace(id, std::move(handle)).second;
}

void Protocols::remove_call(const std::string& id, const std::shared_ptr<CallHandle>& own) {
  std::lock_guard lock(mutex);
  if (auto it = calls.find(id); it != calls.end() && it->second == own) calls.erase(it);
}

// The caller gets its own share of the handle, so the queue and flags stay valid even if the call
// retires its entry right after the lock is released.
std::shared_ptr<CallHandle> Protocols::find_call(const std::string& id) {
  std::lock_guard lock(mutex);
  auto it = calls.find(id);
  return it == calls.end() ? nullptr : it->second;
}

void Protocols::cancel_call(const std::string& id) {
  // Copied out under the lock so that the signal outlives the entry, which may be removed before
  // fire() runs.
  std::shared_ptr<grpc::CancelSignal> signal;
  {
    std::lock_guard lock(mutex);
    auto it = calls.find(id);
    // Tested and set under one lock, so of two cancels arriving together only the first goes on to
    // fire.
    if (it == calls.end() || it->second->cancelUsed) return;
    it->second->cancelUsed = true;
    signal = it->second->control.cancel;
  }
  // Fired outside the lock: the hook only posts to the call's strand.
  if (signal) signal->fire();
}

namespace {

Answer ended() { return Answer::error_text("the call has ended"); }

// The record of a call cancelled before it was sent: nothing reached the server.
grpc::CallOutcome cancelled_before_send(const molvek::resolve::ResolvedRequest& request,
                                        const molvek::model::GrpcSettings& settings) {
  grpc::CallOutcome o;
  auto target = grpc::parse_target(request.url);
  // An address that does not parse is recorded as it was typed, so a cancelled call still names
  // its target.
  o.url = target ? grpc::target_text(*target) : request.url;
  // Service "shop.Orders" and method "Get" give "/shop.Orders/Get", the path form gRPC uses on the
  // wire.
  o.path = "/" + settings.service + "/" + settings.method;
  o.call = "unary";
  // 1 is the gRPC status code for CANCELLED and has to agree with the name below.
  o.code = 1;
  o.codeName = "CANCELLED";
  o.message = "cancelled";
  o.byClient = true;
  auto now = molvek::util::now_ms();
  // The field is unsigned: a clock reading before the epoch, such as -5, would wrap to a huge
  // time, so it becomes 0.
  o.sentAtMs = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  return o;
}

// Finished calls and calls cancelled during set-up both pass through here, so the page reads one
// record shape for either.
Answer record(const grpc::CallOutcome& outcome) { return Answer::json_text(grpc::call_response(outcome).serialize()); }

// Queues COMMAND for a live call: null, or "the call has ended" when its queue closed meanwhile.
boost::asio::awaitable<Answer> queue_command(CallHandle& handle, grpc::CallCommand command) {
  boost::system::error_code ec;
  // Waits while the queue is full. redirect_error puts a failure into ec instead of throwing, so a
  // closed queue becomes an ordinary answer.
  co_await handle.control.queue->async_send(boost::system::error_code{}, std::move(command),
                                            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return ended();
  co_return nullptr;
}

}  // namespace

AsyncAnswer grpc_call(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto sent = commands::request_args(call);
  if (!sent) co_return sent.error();
  auto& options = sent->options;
  auto channel = commands::event_channel_arg(call);
  if (!channel) co_return channel.error();
  auto collection = send::collection_ref_arg(call);
  if (!collection) co_return collection.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();
  auto table = commands::state_arg<Protocols>(call, "protocols");
  if (!table) co_return table.error();

  // Registered before set-up, so a cancel during the token, connect or schema steps is heard,
  // and a second call under a live id is refused rather than orphaning the first one.
  auto ex = co_await boost::asio::this_coro::executor;
  auto handle = std::make_shared<CallHandle>();
  handle->control.queue = std::make_shared<grpc::CommandQueue>(ex, grpc::kQueueRoom);
  handle->control.cancel = std::make_shared<grpc::CancelSignal>();
  if (!(*table)->add_call(*id, handle))
    co_return Answer::error_value(send::failure_before_send(molvek::make_error(molvek::Errc::conflict, "a call with the id " + *id + " is still running")));
  // Declared only after add_call succeeded: a refused call must not touch the table. It holds
  // references to locals declared before it, which are destroyed after it, and it runs on every
  // exit below, so the id is free again once the command has finished.
  struct Retire {
    Protocols& table;
    const std::string& id;
    const std::shared_ptr<CallHandle>& own;
    ~Retire() { table.remove_call(id, own); }
  } retire{**table, *id, handle};
  // The page's abort (a closed tab) cancels the call like grpc_cancel.
  call.cancellation()->on_cancel([cancel = handle->control.cancel] { cancel->fire(); });

  auto prepared = co_await molvek::prepare::prepare_request(sent->request, sent->variables, *collection,
                                                           *(*auth)->tokens, options);
  if (!prepared) co_return Answer::error_value(send::failure_before_send(std::move(prepared).error()));
  const auto& resolved = prepared->wire;
  const auto& settings = prepared->grpc;
  // Preparation may have waited for a token; a cancel heard meanwhile ends the call here, before
  // any connection is made.
  if (handle->control.cancel->fired()) co_return record(cancelled_before_send(resolved, settings));

  auto setup = co_await grpc::call_grpc(ex, resolved, settings, options, prepared->files, handle->control.cancel);
  // Tested before the set-up error, so a cancel that made the set-up fail is answered as a
  // CANCELLED record and not as a connection failure.
  if (handle->control.cancel->fired()) co_return record(cancelled_before_send(resolved, settings));
  if (!setup) co_return Answer::error_value(send::failure_before_send(setup.error()));

  // A method that does not stream from the client gets its one message here. For a
  // client-streaming method this stays empty and the messages come through grpc_send. It must be
  // read before setup is moved into drive_call.
  std::optional<std::string> first;
  if (!setup->method->client_streaming()) first = settings.message;
  auto sink = [channel = *channel](const grpc::Json& event) { return channel.send(event); };
  auto outcome = co_await grpc::drive_call(std::move(*setup), std::move(first), handle->control,
                                           grpc::call_timeout(options.timeoutMs), sink);
  co_return record(outcome);
}

AsyncAnswer grpc_send(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto data = commands::text_arg(call, "data");
  if (!data) co_return data.error();
  auto variables = commands::variables_arg(call);
  if (!variables) co_return variables.error();
  auto table = commands::state_arg<Protocols>(call, "protocols");
  if (!table) co_return table.error();
  // This local share keeps the handle alive while queue_command, which takes it by reference,
  // waits for room.
  auto handle = (*table)->find_call(*id);
  if (!handle) co_return ended();
  // Refused with its reason instead of queued and silently dropped: a unary or server-streaming
  // call, or one whose request stream was ended, takes no more messages.
  if (!handle->control.requestOpen->load()) co_return Answer::error_text("the request stream is already closed");
  // Variables are filled in per message from the values passed with this command, not from those
  // grpc_call was started with.
  grpc::CallCommand command = grpc::SendMessage{molvek::resolve::resolve_text(*data, *variables)};
  co_return co_await queue_command(*handle, std::move(command));
}

AsyncAnswer grpc_end(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto table = commands::state_arg<Protocols>(call, "protocols");
  if (!table) co_return table.error();
  auto handle = (*table)->find_call(*id);
  if (!handle) co_return ended();
  if (!handle->control.requestOpen->load()) co_return nullptr;  // already closed: nothing to do
  // The half-close travels through the same queue as the messages, so it takes its turn behind
  // those already queued instead of overtaking them.
  grpc::CallCommand command = grpc::HalfClose{};
  co_return co_await queue_command(*handle, std::move(command));
}

// Answers null for an unknown or finished id too, so a cancel that loses the race with the call's
// end is no error. It does not wait: the outcome arrives as the answer of grpc_call.
Answer grpc_cancel(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) return id.error();
  auto table = commands::state_arg<Protocols>(call, "protocols");
  if (!table) return table.error();
  (*table)->cancel_call(*id);
  return nullptr;
}

namespace {

constexpr const char* kDescribeCancelled = "The schema load was cancelled.";

// The page let go of the schema: its connection closes, which ends the reflection under way.
// The hook holds the connection weakly, so it never keeps it open.
void close_on_cancel(Call& call, const grpc::Channel& channel) {
  std::weak_ptr<grpc::detail::Connection> weak = channel.connection()->weak_from_this();
  call.cancellation()->on_cancel([weak] {
    auto connection = weak.lock();
    if (!connection) return;
    // Posted so that close runs on the connection's own strand, whichever thread cancels; the
    // captured pointer keeps the connection alive until then.
    boost::asio::post(connection->strand(), [connection] { connection->close("the schema load was cancelled"); });
  });
}

}  // namespace

AsyncAnswer grpc_describe(Call& call) {
  auto args = send::send_args(call);
  if (!args) co_return args.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();
  const auto& options = args->options;

  auto prepared = co_await send::prepare(*args, **auth);
  if (!prepared) co_return Answer::error_text(prepared.error().message);
  // Cancellation is tested after each long wait, because a finished step says nothing about
  // whether the page still wants the answer.
  if (call.cancellation()->cancelled()) co_return Answer::error_text(kDescribeCancelled);
  const auto& settings = prepared->grpc;
  const auto& resolved = prepared->wire;

  // Proto files are compiled locally, so this branch needs neither a valid address nor a
  // connection.
  if (settings.source == molvek::model::GrpcSource::proto) {
    auto pool = grpc::compile_protos(settings.protoFiles, settings.importPaths, prepared->files);
    if (!pool) co_return Answer::error_text(pool.error().message);
    // The key is built with a blank target, as no server takes part in this schema. Only a pool
    // that compiled gets stored.
    grpc::cache_schema(grpc::schema_cache_key(grpc::GrpcTarget{}, settings, prepared->files), *pool);
    co_return Answer(grpc::describe_pool(**pool));
  }
  auto target = grpc::parse_target(resolved.url);
  if (!target) co_return Answer::error_text(target.error().message);
  auto ex = co_await boost::asio::this_coro::executor;
  auto channel = co_await grpc::connect_channel(ex, *target, options);
  if (!channel) co_return Answer::error_text(channel.error().message);
  close_on_cancel(call, *channel);
  // Tested after the hook is set: a cancel during the connect came before there was a hook to
  // close this channel. In the reverse order, one falling between the test and the hook could go
  // unnoticed.
  if (call.cancellation()->cancelled()) co_return Answer::error_text(kDescribeCancelled);
  auto metadata = grpc::request_metadata(resolved.headers, options.trace);
  if (!metadata) co_return Answer::error_text(metadata.error().message);
  auto pool = co_await grpc::load_schema(*target, settings, *channel, metadata->metadata, true, prepared->files);
  // Comes before the pool's own error: the hook closes the connection, and the load failure that
  // follows should read as a cancel.
  if (call.cancellation()->cancelled()) co_return Answer::error_text(kDescribeCancelled);
  if (!pool) co_return Answer::error_text(pool.error().message);
  co_return Answer(grpc::describe_pool(**pool));
}

}  // namespace molvek_lib::protocols
