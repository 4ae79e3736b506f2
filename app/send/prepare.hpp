#pragma once
// What every HTTP send command shares around the core's prepare step: its arguments, its
// error value before the first hop, and the one tail that turns a send's outcome into the answer.

#include <boost/asio/awaitable.hpp>

#include "app/auth/auth_state.hpp"
#include "app/commands/call.hpp"
#include "core/http/request.hpp"
#include "core/http/network_test.hpp"
#include "core/http/response.hpp"
#include "core/http/send.hpp"
#include "core/model/request.hpp"
#include "core/prepare/prepare.hpp"
#include "core/resolve/variables.hpp"
#include "core/transport/send_options.hpp"

namespace molvek_lib::send {

/// The arguments every HTTP send command takes, decoded in the table's order.
struct SendArgs {
  molvek::model::HttpRequest request;
  molvek::Variables variables;
  molvek::transport::SendOptions options;
  /// The collection the request comes from (its tokens and its folder); empty outside any.
  molvek::prepare::CollectionRef collection;
};

/// "collectionId" and "collectionPath": the collection a request comes from, whose tokens it uses
/// and whose folder its files are read from; each empty when absent.
molvek::Result<molvek::prepare::CollectionRef> collection_ref_arg(const commands::Call& call);

/// Decodes request, variables, options, collectionId and collectionPath; the first failing
/// argument decides.
molvek::Result<SendArgs> send_args(const commands::Call& call);

/// The core's prepare step with the tokens of `auth`; any thread of the command pool. A failure
/// ("OAuth 2.0: ...") means nothing was sent.
boost::asio::awaitable<molvek::Result<molvek::prepare::Prepared>> prepare(const SendArgs& args, auth::AuthState& auth);

/// The error value of a send that failed before its first hop: {message, timeline: null}.
commands::json failure_before_send(molvek::Error error);

/// Awaits SENDING (the pipeline's send or streamed send) and answers its outcome: the
/// `HttpResponse` as its JSON text, or the error value {message, timeline, hint?} (the advice of
/// `http::failure_hint` for the proxy MODE, when a class fits). The operations a send
/// awaits end with "operation aborted" when the page aborts the call: that answers "Request
/// cancelled.", any other exception goes on to the command wrapper.
boost::asio::awaitable<commands::Answer> answer_outcome(
    commands::Call& call, boost::asio::awaitable<molvek::http::Outcome<molvek::http::HttpResponse>> sending,
    molvek::transport::ProxyMode mode);

/// Prepares ARGS and sends the request with the cookie jar: the answer of send_request and of
/// graphql_introspect. Aborted while the token was obtained, nothing goes on the wire.
boost::asio::awaitable<commands::Answer> prepare_and_send(commands::Call& call, SendArgs args, auth::AuthState& auth);

}  // namespace molvek_lib::send
