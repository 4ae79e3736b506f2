#pragma once
// The steps every HTTP send command takes before the pipeline: the OAuth 2.0 token when the
// request's auth asks for one, then resolution into what goes on the wire.

#include <boost/asio/awaitable.hpp>

#include "app/auth/auth_state.hpp"
#include "app/commands/call.hpp"
#include "core/http/request.hpp"
#include "core/model/request.hpp"
#include "core/resolve/variables.hpp"
#include "core/transport/send_options.hpp"

namespace molvek_lib::send {

/// The arguments every HTTP send command takes, decoded in the table's order.
struct SendArgs {
  molvek::model::HttpRequest request;
  molvek::Variables variables;
  molvek::transport::SendOptions options;
  std::string collection;
  /// The folder of the collection the request comes from; empty outside any collection folder.
  std::string collectionPath;
};

/// Decodes request, variables, options, collectionId and collectionPath; the first failing
/// argument decides.
molvek::Result<SendArgs> send_args(const commands::Call& call);

/// The OAuth 2.0 token step alone, for commands that resolve the request themselves: REQUEST with
/// its collection's token when its auth asks for one, else unchanged; a failure keeps the token
/// step's code and kind, its message "OAuth 2.0: ..." (nothing was sent). Any thread of the command pool.
boost::asio::awaitable<molvek::Result<molvek::model::HttpRequest>> token_step(molvek::model::HttpRequest request,
                                                                             const molvek::Variables& variables,
                                                                             std::string collection,
                                                                             auth::AuthState& auth,
                                                                             const molvek::transport::SendOptions& options);

/// The error value of a send that failed before its first hop: {message, timeline: null}.
commands::json failure_before_send(molvek::Error error);

/// Token step and resolution, the file parts of a multipart body tied to the collection's folder;
/// any thread of the command pool. A failed token step comes back as the error value of the
/// command ("OAuth 2.0: ..."), nothing having been sent.
boost::asio::awaitable<molvek::Result<molvek::http::Request>> prepare_send(SendArgs& args, auth::AuthState& auth);

/// Sends a prepared request with the cookie jar and answers the `HttpResponse` as its JSON text,
/// or the error value {message, timeline}; an abort of the call answers "Request cancelled.".
boost::asio::awaitable<commands::Answer> answer_send(commands::Call& call, molvek::http::Request wire,
                                                     molvek::transport::SendOptions options, auth::AuthState& auth);

}  // namespace molvek_lib::send
