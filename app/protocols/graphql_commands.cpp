// graphql_introspect: the GraphQL editor's schema, asked of the request's own endpoint over the
// road of an ordinary send (token, resolution, the pipeline with the cookie jar).

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/send/prepare.hpp"

namespace molvek_lib::protocols {

AsyncAnswer graphql_introspect(Call& call) {
  auto sent = commands::request_args(call);
  if (!sent) co_return sent.error();
  auto query = commands::text_arg(call, "query");
  if (!query) co_return query.error();
  // The collection keys the OAuth 2.0 token, so introspection reuses the token its sends use.
  auto collection = commands::collection_arg(call);
  if (!collection) co_return collection.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();

  // The token step reads only the auth and adds one header row, so the method and body may be
  // replaced before it: the introspection goes out as a POST with the GraphQL body alone.
  sent->request.method = "POST";
  sent->request.body = molvek::model::BodyGraphQl{std::move(*query), "", "IntrospectionQuery"};
  // A named argument: GCC 12 destroys a braced temporary handed to a coroutine by value twice.
  send::SendArgs args{std::move(sent->request), std::move(sent->variables), std::move(sent->options),
                      molvek::prepare::CollectionRef{std::move(*collection), ""}};
  co_return co_await send::prepare_and_send(call, std::move(args), **auth);
}

}  // namespace molvek_lib::protocols
