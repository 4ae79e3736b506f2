// The documentation page through the command layer; a task, since its work grows with the collection.

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/docs/docs.hpp"

namespace molvek_lib::docs {

AsyncAnswer docs_html(Call& call) {
  const json* args = call.payload_json();
  auto collection = molvek::model::Collection::from_ipc_arg(args ? *args : json(nullptr), call.command());
  if (!collection) co_return collection.error();
  auto options = commands::arg<molvek::docs::DocsOptions>(call, "options");
  if (!options) co_return options.error();
  co_return json(molvek::docs::render_html(*collection, *options));
}

}  // namespace molvek_lib::docs
