// Code samples through the command layer: the target list, and one request written for one
// target with the stored OAuth 2.0 token (never fetched) and the variables applied, as a send
// would put it on the wire, or refused with the send's own message.

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/send/prepare.hpp"
#include "core/codegen/codegen.hpp"
#include "core/oauth2/grants.hpp"
#include "core/prepare/prepare.hpp"
#include "core/resolve/request.hpp"

namespace molvek_lib {

namespace gen = molvek::codegen;

Answer codegen::code_targets(Call&) {
  json rows = json::array();
  for (const auto& t : gen::code_targets()) {
    json row = json::object();
    row["id"] = t.id;
    row["label"] = t.label;
    row["language"] = t.language;
    rows.push_back(std::move(row));
  }
  return rows;
}

Answer commands::generate_code(Call& call) {
  auto request = request_arg(call);
  if (!request) return request.error();
  auto variables = variables_arg(call);
  if (!variables) return variables.error();
  auto target = arg<gen::CodeTarget>(call, "target");
  if (!target) return target.error();
  // Stored tokens belong to the collection they were obtained for; its folder is where its
  // file parts are read from.
  auto collection = send::collection_ref_arg(call);
  if (!collection) return collection.error();
  // The send options decide whether files outside the collection folder may be read, and the
  // settings the sample is sent with.
  auto options = decode_optional_arg<molvek::transport::SendOptions>(call, "options", molvek::transport::SendOptions::deserialize);
  if (!options) return options.error();
  auto auth = state_arg<auth::AuthState>(call, "auth");
  if (!auth) return auth.error();
  auto tokened = molvek::oauth2::apply_cached_token(*request, *variables, collection->id, *(*auth)->tokens);
  const auto send_options = options->value_or(molvek::transport::SendOptions{});
  // What a send would put on the wire, or the send's own refusal in place of the code.
  auto sent = gen::as_sent(molvek::resolve::resolve_request(tokened, *variables), molvek::prepare::folder_rule(*collection, send_options));
  if (!sent) return sent.error();
  // The user's send settings go with the sample: redirects, time limit, proxy, TLS.
  auto settings = gen::sample_settings(send_options, sent->url);
  if (!settings) return settings.error();
  return json(gen::generate(*target, *sent, *settings));
}

}  // namespace molvek_lib
