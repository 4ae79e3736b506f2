/*
 * Turns a request, its variables and its collection into what a sender needs: the wire form, the
 * gRPC settings and the files rule. prepare_now and prepare_request both end in prepare_with,
 * which gets the wire from prepare_wire_now. Only prepare_request may wait, and only for an OAuth
 * 2.0 token; its errors come from that step alone.
 */
#include "core/prepare/prepare.hpp"

#include <variant>

#include "core/oauth2/grants.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/layout.hpp"

namespace molvek::prepare {

util::FolderRule folder_rule(const CollectionRef& collection, const transport::SendOptions& options) {
  return util::FolderRule{store::expand_home(collection.folder), options.allowFilesOutsideCollection};
}

resolve::SavedSecrets saved_secrets(const Variables& vars) {
  auto set = std::make_shared<secrets::WireSecrets>();
  for (const auto& value : secrets::saved_secret_values(vars)) set->add(value);
  return {std::move(set)};
}

resolve::ResolvedRequest prepare_wire_now(const model::HttpRequest& request, const Variables& vars,
                                          const CollectionRef& collection, const resolve::SavedSecrets& saved) {
  resolve::ResolvedRequest wire = resolve::resolve_request(request, vars);
  if (auto* multipart = std::get_if<resolve::BodyMultipart>(&wire.body)) {
    // The folder as the files rule holds it.
    multipart->collectionFolder = store::expand_home(collection.folder).string();
  }
  // resolve_request is not given the saved secrets, so they are attached to its result here;
  // callers that use the wire alone depend on this as well.
  wire.savedSecrets = saved;
  return wire;
}

namespace {

// Wire and gRPC settings are resolved from the same request, so both see the token step's result
// when there was one.
Prepared prepare_with(const model::HttpRequest& request, const Variables& vars, const CollectionRef& collection,
                      const transport::SendOptions& options, const resolve::SavedSecrets& saved) {
  return Prepared{prepare_wire_now(request, vars, collection, saved), resolve::resolve_grpc_settings(request, vars),
                  folder_rule(collection, options)};
}

}  // namespace

Prepared prepare_now(const model::HttpRequest& request, const Variables& vars, const CollectionRef& collection,
                     const transport::SendOptions& options) {
  // Gathers the secrets anew on each call; a loop over many requests with the same variables
  // repeats that work.
  return prepare_with(request, vars, collection, options, saved_secrets(vars));
}

boost::asio::awaitable<Result<Prepared>> prepare_request(const model::HttpRequest& request,
                                                         const Variables& vars, const CollectionRef& collection,
                                                         oauth2::TokenStore& tokens,
                                                         const transport::SendOptions& options,
                                                         const resolve::SavedSecrets* saved) {
  // Kept as a local of the coroutine, so it outlasts the wait for the token and the caller's
  // pointer is not read after it.
  const resolve::SavedSecrets own = saved ? *saved : saved_secrets(vars);
  // Other auth would come back from the token step as an unchanged copy: spare it.
  if (!std::holds_alternative<model::OAuth2>(request.auth)) co_return prepare_with(request, vars, collection, options, own);
  auto tokened = co_await oauth2::fetch_token(request, vars, collection.id, tokens, options);
  if (!tokened) {
    // The token step's code and kind stay; the person reads where it failed.
    Error error = std::move(tokened).error();
    error.message = "OAuth 2.0: " + error.message;
    co_return error;
  }
  // Resolves the request the token step returned; passing the original would lose what that step
  // added.
  co_return prepare_with(*tokened, vars, collection, options, own);
}

}  // namespace molvek::prepare
