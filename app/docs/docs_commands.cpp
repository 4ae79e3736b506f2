// The documentation page through the command layer.

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/docs/docs.hpp"

namespace molvek_lib::docs {

Answer docs_html(Call& call) {
  const json* args = call.payload_json();
  auto collection = molvek::model::Collection::from_ipc_arg(args ? *args : json(nullptr), call.command());
  if (!collection) return collection.error();
  auto options = commands::arg<molvek::docs::DocsOptions>(call, "options");
  if (!options) return options.error();
  return json(molvek::docs::render_html(*collection, *options));
}

}  // namespace molvek_lib::docs
