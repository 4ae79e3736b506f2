#pragma once
// The one step every sender takes before the wire: the OAuth 2.0 token of the request's
// collection, resolution, and the rule for the files the request names.
//
//   prepare_request ─ oauth2::fetch_token(collection id) ─ resolve_request ─ resolve_grpc_settings
//                                                          └ FolderRule(collection folder, setting):
//                                                            multipart file parts, .proto files

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/model/protocols.hpp"
#include "core/model/request.hpp"
#include "core/oauth2/token_store.hpp"
#include "core/resolve/request.hpp"
#include "core/resolve/variables.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/folder_rule.hpp"
#include "core/util/result.hpp"

namespace molvek::prepare {

/// The collection a request comes from.
struct CollectionRef {
  /// Whose OAuth 2.0 tokens the request uses; empty for a request outside any collection.
  std::string id;
  /// The collection's folder as the user gave it ("~/" allowed); empty when it has none.
  std::string folder;
  bool operator==(const CollectionRef&) const = default;
};

/// A request ready for its sender.
struct Prepared {
  /// What goes on the wire; a multipart body carries the collection folder its files are read from.
  resolve::ResolvedRequest wire;
  /// The request's gRPC block with its message resolved (an empty block for other requests).
  model::GrpcSettings grpc;
  /// Where the request's .proto files and imports may be read from.
  util::FolderRule files;
};

/// The saved secrets of VARS as a request carries them to its redirects
/// (secrets::saved_secret_values), to be shared by the requests prepared with them. Pure.
resolve::SavedSecrets saved_secrets(const Variables& vars);

/// The files rule of COLLECTION: its folder with "~/" expanded, and the user's setting "Allow
/// files outside the collection folder" from OPTIONS. Pure apart from reading HOME.
util::FolderRule folder_rule(const CollectionRef& collection, const transport::SendOptions& options);

/// Resolution and the files rule of a request whose auth is not "oauth2" (no token step), at
/// once: for callers that prepare many requests and would otherwise enter a coroutine for each.
/// The wire carries `saved_secrets(vars)`.
Prepared prepare_now(const model::HttpRequest& request, const Variables& vars, const CollectionRef& collection,
                     const transport::SendOptions& options);

/// What prepare_now puts on the wire, alone: for a caller that sends the request over HTTP many
/// times and reads neither its gRPC block nor its files rule (only a multipart body needs the
/// collection's folder, and gets it). SAVED is what `saved_secrets` gave for the variables, made
/// once by the caller: nothing of it is allocated per request.
resolve::ResolvedRequest prepare_wire_now(const model::HttpRequest& request, const Variables& vars,
                                          const CollectionRef& collection, const resolve::SavedSecrets& saved);

/// The token of the request's collection when its auth is "oauth2" (stored, refreshed or
/// fetched; never a browser), then resolution and the files rule. Errors: the token step's,
/// code and kind kept, with the message "OAuth 2.0: {why}"; nothing has been sent. Any thread;
/// resumes on the caller's executor. The arguments are read during the await only: co_await it
/// at once (a request without oauth2 auth is then never copied). SAVED: the variables' saved
/// secrets made once by a caller that prepares many requests; none: made here.
boost::asio::awaitable<Result<Prepared>> prepare_request(const model::HttpRequest& request,
                                                         const Variables& vars, const CollectionRef& collection,
                                                         oauth2::TokenStore& tokens,
                                                         const transport::SendOptions& options,
                                                         const resolve::SavedSecrets* saved = nullptr);

}  // namespace molvek::prepare
