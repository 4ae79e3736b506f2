// The contract commands: a response held against the collection's document, the status with its
// drift against the accepted snapshot, accepting the current document, and requests for chosen
// endpoints. Each loads the document through the Contracts cache.

#include <filesystem>
#include <set>

#include <boost/asio/this_coro.hpp>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/contract/contracts.hpp"
#include "core/contract/snapshot.hpp"
#include "core/contract/verify.hpp"
#include "core/import/formats.hpp"
#include "core/import/openapi.hpp"
#include "core/util/paths.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::contract {

namespace core = molvek::contract;
namespace fs = std::filesystem;
using molvek::Result;

namespace {

/// The snapshot file of a collection under "contracts" in the data directory, made on each call.
Result<fs::path> snapshot_path(std::string_view collection_id) {
  const fs::path data = molvek::util::data_dir();
  // Without this check an empty data directory would make "contracts" a path relative to the
  // working directory.
  if (data.empty()) return molvek::make_error(molvek::Errc::not_found, "unknown path");
  const fs::path dir = data / "contracts";
  std::error_code ec;
  // A directory that already exists is no error here, and the error_code overload reports failure
  // through ec instead of throwing.
  fs::create_directories(dir, ec);
  if (ec) return molvek::make_os_error(ec.message(), ec.value());
  return dir / core::snapshot_file_name(collection_id);
}

// Status and accept both pass the source through here, so blanks around it make no difference
// between the two. The result owns its text and may outlive the argument.
std::string trimmed(const std::string& source) { return std::string(molvek::util::trim_unicode(source)); }

std::string upper(std::string_view s) {
  // ASCII letters only, whatever the locale: "get" becomes "GET", and other bytes stay as they
  // are.
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The spec a command names: its "source" read from beside the collection through the state's
// cache, with the options in effect. Every contract command starts here.
boost::asio::awaitable<Result<core::LoadedSpec>> named_spec(Call& call) {
  // All arguments are read before the load starts, so a bad one costs no document read.
  auto state = commands::state_arg<Contracts>(call, "state");
  if (!state) co_return state.error();
  auto source = commands::text_arg(call, "source");
  if (!source) co_return source.error();
  auto collection_path = commands::optional_text_arg(call, "collectionPath");
  if (!collection_path) co_return collection_path.error();
  auto options = commands::options_arg(call);
  if (!options) co_return options.error();
  // The load runs on the executor of the awaiting coroutine, which for a command is its strand.
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await core::load_spec(ex, (*state)->cache, *source, *collection_path, *options);
}

}  // namespace

AsyncAnswer contract_status(Call& call) {
  auto collection_id = commands::text_arg(call, "collectionId");
  if (!collection_id) co_return collection_id.error();
  auto requests = commands::requests_arg(call);
  if (!requests) co_return requests.error();
  auto loaded = co_await named_spec(call);
  if (!loaded) co_return loaded.error();
  auto file = snapshot_path(*collection_id);
  if (!file) co_return file.error();
  // "source" is dereferenced unchecked because named_spec has already read it and ended the
  // command on failure; this line must stay after that check.
  auto status = core::compute_status(*loaded, trimmed(*commands::text_arg(call, "source")), *file, *requests);
  if (!status) co_return status.error();
  co_return molvek::json::to_value(*status);
}

AsyncAnswer contract_check(Call& call) {
  auto method = commands::text_arg(call, "method");
  if (!method) co_return method.error();
  auto url = commands::text_arg(call, "url");
  if (!url) co_return url.error();
  // The response is decoded before the document is loaded, so a malformed one is answered at once.
  auto response = commands::response_arg(call);
  if (!response) co_return response.error();
  auto loaded = co_await named_spec(call);
  if (!loaded) co_return loaded.error();
  co_return core::report_to_json(core::verify_response(*loaded->spec, *method, *url, *response));
}

AsyncAnswer contract_accept(Call& call) {
  auto collection_id = commands::text_arg(call, "collectionId");
  if (!collection_id) co_return collection_id.error();
  auto loaded = co_await named_spec(call);
  if (!loaded) co_return loaded.error();
  auto file = snapshot_path(*collection_id);
  if (!file) co_return file.error();
  // Stores the text of the document just loaded, under the path that contract_status reads for the
  // same collection id. A failed load returns earlier and leaves the snapshot untouched.
  auto saved = core::write_snapshot(*file, trimmed(*commands::text_arg(call, "source")), *loaded->text);
  if (!saved) co_return saved.error();
  co_return nullptr;
}

AsyncAnswer contract_new_requests(Call& call) {
  auto endpoints = commands::arg<std::vector<core::Endpoint>>(call, "endpoints");
  if (!endpoints) co_return endpoints.error();
  auto loaded = co_await named_spec(call);
  if (!loaded) co_return loaded.error();
  // Starts as an array, so that no match answers [] and not null.
  commands::json answer = commands::json::array();
  auto imported = molvek::import::openapi::import_openapi(loaded->spec->document);
  // A document that cannot be imported gives the empty list, not an error.
  if (!imported) co_return answer;
  // Keyed by method and URL in the form the imported requests carry, so an endpoint chosen twice
  // still adds its request once per import.
  std::set<std::pair<std::string, std::string>> chosen;
  for (const core::Endpoint& e : *endpoints)
    chosen.emplace(upper(e.method), "{{baseUrl}}" + molvek::import::openapi::path_template(e.path));
  for (molvek::model::HttpRequest& r : imported->collection.requests) {
    // Methods match in any case, URLs only exactly. The answer follows the order of the import,
    // not of the choice, and an endpoint without a match is left out silently.
    if (!chosen.count({upper(r.method), r.url})) continue;
    // The folder belongs to the imported collection, which is not part of the answer, so its id
    // would point at nothing there.
    r.folderId.reset();
    answer.push_back(r.to_value());
  }
  co_return answer;
}

}  // namespace molvek_lib::contract
