// The import and export commands: pasted curl lines, pasted or loaded texts, a chosen file or
// folder, .http export.
// Synchronous and pure: nothing is written, and a failed import leaves no state behind.

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/import/import_answer.hpp"
#include "core/import/curl.hpp"
#include "core/import/file_import.hpp"
#include "core/import/formats.hpp"
#include "core/import/httpfile.hpp"

namespace molvek_lib {

namespace mi = molvek::import;

Answer commands::import_curl(Call& call) {
  auto command = text_arg(call, "command");
  if (!command) return command.error();
  auto parsed = mi::curl::parse_curl(*command);
  if (auto* error = std::get_if<mi::curl::ParseError>(&parsed)) return Answer::error_text(error->message);
  return request_result(std::get<molvek::model::HttpRequest>(parsed));
}

Answer import::import_text(Call& call) {
  auto text = text_arg(call, "text");
  if (!text) return text.error();
  auto file_name = optional_text_arg(call, "fileName");
  if (!file_name) return file_name.error();
  return commands::import_result(mi::import_any(*text, *file_name));
}

Answer import::import_file(Call& call) {
  auto path = text_arg(call, "path");
  if (!path) return path.error();
  return commands::import_result(mi::import_file(*path));
}

Answer import::export_http(Call& call) {
  auto requests = commands::requests_arg(call);
  if (!requests) return requests.error();
  auto variables = commands::decode_arg<std::vector<molvek::model::KeyValue>>(
      call, "variables", molvek::model::KeyValue::list_from_value);
  if (!variables) return variables.error();
  return json(mi::httpfile::export_http(*requests, *variables));
}

}  // namespace molvek_lib
