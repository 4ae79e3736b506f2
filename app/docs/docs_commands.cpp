// The documentation page through the command layer; a task, since its work grows with the collection.

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/docs/docs.hpp"
#include "core/prepare/prepare.hpp"

namespace molvek_lib::docs {

namespace {

// The page's samples under the rules of the Code dialog: the collection's files rule and the
// send settings a shared page may carry (redirects and the time limit).
molvek::docs::SampleRule sample_rule(const molvek::model::Collection& collection, const molvek::transport::SendOptions& options) {
  molvek::docs::SampleRule rule;
  rule.files = molvek::prepare::folder_rule({"", collection.path.value_or("")}, options);
  rule.settings.followRedirects = options.followRedirects;
  rule.settings.timeoutMs = options.timeoutMs == 0 ? 1 : options.timeoutMs;
  return rule;
}

}  // namespace

AsyncAnswer docs_html(Call& call) {
  const json* args = call.payload_json();
  auto collection = molvek::model::Collection::from_ipc_arg(args ? *args : json(nullptr), call.command());
  if (!collection) co_return collection.error();
  auto options = commands::arg<molvek::docs::DocsOptions>(call, "options");
  if (!options) co_return options.error();
  auto send = commands::decode_optional_arg<molvek::transport::SendOptions>(call, "sendOptions", molvek::transport::SendOptions::deserialize);
  if (!send) co_return send.error();
  co_return json(molvek::docs::render_html(*collection, *options, sample_rule(*collection, send->value_or(molvek::transport::SendOptions{}))));
}

}  // namespace molvek_lib::docs
