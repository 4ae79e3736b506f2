/*
 * Turns a resolved request into the pipeline's Request by moving its parts across; one BodyOf
 * overload per body alternative sets the kind and the field that carries the content.
 */
#include "core/http/request.hpp"

namespace molvek::http {

namespace {
struct BodyOf {
  RequestBody operator()(std::monostate) const { return {}; }
  RequestBody operator()(resolve::BodyText& t) const { return {RequestBody::Kind::text, std::move(t.text), {}, {}}; }
  RequestBody operator()(resolve::BodyForm& f) const {
    RequestBody b{RequestBody::Kind::form, {}, {}, {}};
    for (auto& [k, v] : f.fields) b.form.emplace_back(std::move(k), std::move(v));
    return b;
  }
  RequestBody operator()(resolve::BodyMultipart& m) const {
    RequestBody b{RequestBody::Kind::multipart, {}, {}, {}};
    for (auto& p : m.parts) b.parts.push_back({std::move(p.name), std::move(p.value), p.isFile});
    return b;
  }
};
}  // namespace

Request from_resolved(resolve::ResolvedRequest resolved, std::string api_key_header) {
  Request r;
  r.method = std::move(resolved.method);
  r.url = std::move(resolved.url);
  for (auto& [k, v] : resolved.headers) r.headers.emplace_back(std::move(k), std::move(v));
  // The body is visited as an lvalue because the BodyOf overloads take non-const references to
  // move from; with std::move here the call would not compile.
  r.body = std::visit(BodyOf{}, resolved.body);
  r.apiKeyHeader = std::move(api_key_header);
  return r;
}

}  // namespace molvek::http
