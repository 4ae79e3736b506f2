#pragma once
// Decoders of the record arguments shared by many commands; the readers are those of the records'
// own modules, and failures come back wrapped as "invalid args `{key}` for command `{command}`: ...".

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/args.hpp"
#include "core/http/response.hpp"
#include "core/model/request.hpp"
#include "core/resolve/variables.hpp"
#include "core/transport/send_options.hpp"

namespace molvek_lib::commands {

/// One row of a run data file: column name to text.
using DataRow = std::map<std::string, std::string>;

/// request: an `HttpRequest`.
Result<molvek::model::HttpRequest> request_arg(const Call& call);
/// requests: a list of `HttpRequest`.
Result<std::vector<molvek::model::HttpRequest>> requests_arg(const Call& call);
/// variables: an object whose members all hold texts.
Result<molvek::Variables> variables_arg(const Call& call);
/// "collectionId": the collection a request or auth belongs to, whose OAuth 2.0 tokens it may
/// use; empty when absent (a request outside any collection).
Result<std::string> collection_arg(const Call& call);
/// options: the `SendOptions` of a send.
Result<molvek::transport::SendOptions> options_arg(const Call& call);

/// What every command that sends a request reads first, in this order.
struct RequestArgs {
  molvek::model::HttpRequest request;
  molvek::Variables variables;
  molvek::transport::SendOptions options;
};
/// request, variables and options, decoded one by one; the first failing argument decides.
Result<RequestArgs> request_args(const Call& call);
/// response: an `HttpResponse`.
Result<molvek::http::HttpResponse> response_arg(const Call& call);
/// data: optional rows of a run data file.
Result<std::optional<std::vector<DataRow>>> data_arg(const Call& call);
/// current: an optional `HttpRequest` (`ai_generate_request`).
Result<std::optional<molvek::model::HttpRequest>> optional_request_arg(const Call& call, std::string_view key);

/// Answers an `HttpRequest` result with its JSON writer (`import_curl`).
Answer request_result(const molvek::model::HttpRequest& request);

/// Answers a certificate inspection: its summary written by its module's `to_json`, or its
/// failure text (`cert_inspect_ca`, `cert_inspect_client`).
template <class Summary>
Answer cert_result(const Result<Summary>& summary) {
  if (!summary) return summary.error();
  return to_json(*summary);
}

/// Answers an error with its display text as a JSON string (the store's errors).
inline Answer error_value(const Error& error) { return Answer(error); }

}  // namespace molvek_lib::commands
