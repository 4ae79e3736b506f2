// The import and export commands: pasted curl lines, pasted or loaded texts, a chosen file or
// folder, .http export.
// Pure: nothing is written, and a failed import leaves no state behind. Every command but the
// one-line curl import grows with its input, so those run as tasks off the window's thread (a
// file is read on the blocking pool).

#include <functional>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/commands/runtime.hpp"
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

namespace {

// An import the page let go of is not started, stops within a few items of its loops, and its
// answer (up to hundreds of MB) is not sent.
Answer unless_cancelled(const Call& call, const std::function<molvek::Result<std::string>(mi::ImportStop*)>& work) {
  const std::string cancelled_text(mi::kImportCancelled);
  const auto& cancellation = call.cancellation();
  if (cancellation->cancelled()) return Answer::error_text(cancelled_text);
  mi::ImportStop stop([&cancellation] { return !cancellation->cancelled(); });
  auto json_text = work(&stop);
  if (cancellation->cancelled()) return Answer::error_text(cancelled_text);
  return commands::import_result(std::move(json_text));
}

}  // namespace

AsyncAnswer import::import_text(Call& call) {
  auto text = text_arg(call, "text");
  if (!text) co_return text.error();
  auto file_name = optional_text_arg(call, "fileName");
  if (!file_name) co_return file_name.error();
  co_return unless_cancelled(call, [&](mi::ImportStop* stop) { return mi::import_any_json(*text, *file_name, stop); });
}

AsyncAnswer import::import_file(Call& call) {
  auto path = text_arg(call, "path");
  if (!path) co_return path.error();
  co_return co_await commands::run_blocking(
      [&] { return unless_cancelled(call, [&](mi::ImportStop* stop) { return mi::import_file_json(*path, stop); }); });
}

AsyncAnswer import::export_http(Call& call) {
  auto requests = commands::requests_arg(call);
  if (!requests) co_return requests.error();
  auto variables = commands::decode_arg<std::vector<molvek::model::KeyValue>>(
      call, "variables", molvek::model::KeyValue::list_from_value);
  if (!variables) co_return variables.error();
  co_return json(mi::httpfile::export_http(*requests, *variables));
}

}  // namespace molvek_lib
