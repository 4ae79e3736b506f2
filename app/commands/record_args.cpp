/*
 * Turns the named arguments of a Call into the typed records that commands work on. Most readers
 * pair an argument key with the record's own parsing function and leave lookup and error wrapping
 * to the shared decode helpers. Failures travel back as the error side of a Result, so a command
 * can return them unchanged.
 */
#include "app/commands/record_args.hpp"

namespace molvek_lib::commands {

using molvek::model::HttpRequest;

Result<HttpRequest> request_arg(const Call& call) {
  return decode_arg<HttpRequest>(call, "request", HttpRequest::from_value);
}

Result<std::vector<HttpRequest>> requests_arg(const Call& call) {
  return decode_arg<std::vector<HttpRequest>>(call, "requests", HttpRequest::list_from_value);
}

Result<molvek::Variables> variables_arg(const Call& call) {
  return arg<molvek::Variables>(call, "variables");
}

Result<std::string> collection_arg(const Call& call) {
  // Two layers: the outer Result fails when the argument cannot be read, while the inner optional
  // is empty when it is absent. Only the second becomes an empty string.
  auto id = optional_text_arg(call, "collectionId");
  if (!id) return id.error();
  return std::move(*id).value_or("");
}

Result<molvek::transport::SendOptions> options_arg(const Call& call) {
  return decode_arg<molvek::transport::SendOptions>(call, "options", molvek::transport::SendOptions::deserialize);
}

Result<RequestArgs> request_args(const Call& call) {
  auto request = request_arg(call);
  if (!request) return request.error();
  auto variables = variables_arg(call);
  if (!variables) return variables.error();
  auto options = options_arg(call);
  if (!options) return options.error();
  // All three have been checked by now, so they are moved out rather than copied.
  return RequestArgs{std::move(*request), std::move(*variables), std::move(*options)};
}

Result<molvek::http::HttpResponse> response_arg(const Call& call) {
  return decode_arg<molvek::http::HttpResponse>(call, "response", molvek::http::HttpResponse::from_value);
}

Result<std::optional<std::vector<DataRow>>> data_arg(const Call& call) {
  return optional_arg<std::vector<DataRow>>(call, "data");
}

Result<std::optional<HttpRequest>> optional_request_arg(const Call& call, std::string_view key) {
  return decode_optional_arg<HttpRequest>(call, key, HttpRequest::from_value);
}

Answer request_result(const HttpRequest& request) { return request.to_value(); }

}  // namespace molvek_lib::commands
