/*
 * Builds the request to send from a saved one. `resolve_request` first substitutes the parameter
 * and header rows, then lets the auth and the body add to those same lists, and finally joins the
 * finished query to the URL. The order matters: auth and body look for headers the user already
 * wrote before adding their own, and an API key may still add a query pair.
 */
#include "core/resolve/request.hpp"

#include <nlohmann/json.hpp>

#include "core/resolve/substitute.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

namespace molvek::resolve {

namespace {

bool has_header(const Pairs& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (util::iequals_ascii(key, name)) return true;
  return false;
}

// An Authorization header among the rows wins over basic and bearer auth. An API key is appended
// without such a check, so its name may repeat. Auth kinds not matched here add nothing.
void apply_auth(const model::Auth& auth, const Variables& vars, Pairs& headers, Pairs& query, std::string& key_header) {
  if (const auto* basic = std::get_if<model::AuthBasic>(&auth)) {
    if (!has_header(headers, "authorization"))
      headers.emplace_back("Authorization", "Basic " + util::base64_encode(resolve_text(basic->username, vars) + ":" +
                                                                     resolve_text(basic->password, vars)));
  } else if (const auto* bearer = std::get_if<model::AuthBearer>(&auth)) {
    if (!has_header(headers, "authorization"))
      headers.emplace_back("Authorization", "Bearer " + resolve_text(bearer->token, vars));
  } else if (const auto* key = std::get_if<model::AuthApiKey>(&auth)) {
    // Tests the key as written, before substitution, as `resolve_pairs` does for rows.
    if (key->key.empty()) return;
    auto& target = key->location == model::ApiKeyLocation::query ? query : headers;
    target.emplace_back(resolve_text(key->key, vars), resolve_text(key->value, vars));
    if (key->location == model::ApiKeyLocation::header) key_header = target.back().first;
  }
}

// The GraphQL body as compact JSON: query, then variables and operationName when given.
std::string graphql_text(const model::BodyGraphQl& g, const Variables& vars) {
  // The ordered JSON type keeps members in the order they are assigned; the plain one would sort
  // them by name.
  nlohmann::ordered_json doc;
  doc["query"] = resolve_text(g.query, vars);
  std::string variables = resolve_text(g.variables, vars);
  std::string_view trimmed = util::trim_unicode(variables);
  if (!trimmed.empty()) {
    // With exceptions turned off, invalid JSON comes back as a discarded value instead of a throw.
    // The text {"a":1} is sent as an object, while {a is sent as the string "{a".
    auto parsed = nlohmann::ordered_json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
    doc["variables"] = parsed.is_discarded() ? nlohmann::ordered_json(std::string(trimmed)) : std::move(parsed);
  }
  if (g.operationName) {
    std::string_view op = util::trim_unicode(*g.operationName);
    if (!op.empty()) doc["operationName"] = std::string(op);
  }
  // Invalid UTF-8 is written as the replacement character; the default handler would throw and
  // break the promise that resolution never fails.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ResolvedBody apply_body(const model::Body& body, const Variables& vars, Pairs& headers) {
  // Adds a type only if no Content-Type is present in any letter case, so a header row overrides
  // the body kind's default.
  auto default_type = [&](std::string type) {
    if (!has_header(headers, "content-type")) headers.emplace_back("Content-Type", std::move(type));
  };
  if (const auto* raw = std::get_if<model::BodyRaw>(&body)) {
    if (raw->content_type && !raw->content_type->empty()) default_type(*raw->content_type);
    return BodyText{resolve_text(raw->content, vars)};
  }
  if (const auto* js = std::get_if<model::BodyJson>(&body)) {
    default_type("application/json");
    return BodyText{resolve_text(js->content, vars)};
  }
  if (const auto* form = std::get_if<model::BodyFormUrlEncoded>(&body)) {
    default_type("application/x-www-form-urlencoded");
    return BodyForm{resolve_pairs(form->fields, vars)};
  }
  if (const auto* multi = std::get_if<model::BodyMultipart>(&body)) {
    BodyMultipart out;
    for (const auto& f : multi->fields)
      if (f.enabled && !f.key.empty())
        out.parts.push_back({resolve_text(f.key, vars), resolve_text(f.value, vars), f.isFile});
    // No default type is set here, because a multipart Content-Type must name the boundary and
    // none has been chosen yet.
    return out;
  }
  if (const auto* g = std::get_if<model::BodyGraphQl>(&body)) {
    default_type("application/json");
    return BodyText{graphql_text(*g, vars)};
  }
  return std::monostate{};
}

}  // namespace

Pairs resolve_pairs(const std::vector<model::KeyValue>& rows, const Variables& vars) {
  Pairs out;
  for (const auto& row : rows)
    if (row.enabled && !row.key.empty()) out.emplace_back(resolve_text(row.key, vars), resolve_text(row.value, vars));
  return out;
}

// Unlike `resolve_pairs`, this takes keys and values as written and leaves `{{name}}` references
// unsubstituted.
std::string append_query(std::string_view url, const std::vector<model::KeyValue>& rows) {
  Pairs pairs;
  for (const auto& row : rows)
    if (row.enabled && !row.key.empty()) pairs.emplace_back(row.key, row.value);
  return append_query_pairs(url, pairs);
}

ResolvedRequest resolve_request(const model::HttpRequest& request, const Variables& vars) {
  ResolvedRequest out;
  Pairs query = resolve_pairs(request.params, vars);
  out.headers = resolve_pairs(request.headers, vars);
  apply_auth(request.auth, vars, out.headers, query, out.apiKeyHeader);
  out.body = apply_body(request.body, vars, out.headers);
  std::string_view method = util::trim_unicode(request.method);
  // The method is trimmed and upper-cased but not substituted; " post " becomes "POST" and a blank
  // one "GET".
  out.method = method.empty() ? "GET" : util::upper_ascii(method);
  // Trimming happens before substitution, so white space inside a variable's value survives. The
  // query is joined after it, so a "?" or "#" brought in by a variable still decides where the
  // pairs go.
  out.url = append_query_pairs(resolve_text(util::trim_unicode(request.url), vars), query);
  return out;
}

model::GrpcSettings resolve_grpc_settings(const model::HttpRequest& request, const Variables& vars) {
  if (!request.grpc) return model::GrpcSettings{};
  // Works on a copy, so the saved request keeps its unresolved message.
  model::GrpcSettings out = *request.grpc;
  out.message = resolve_text(out.message, vars);
  return out;
}

}  // namespace molvek::resolve
