/*
 * Pairs a request with an operation of the spec by comparing path segments from the right, so base
 * paths in front of a template do not matter. match_spec_operation picks the best operation, and
 * match_operation passes it to endpoint_of for the fields shown to the user.
 */
#include "core/contract/match.hpp"

#include "core/util/text.hpp"

namespace molvek::contract {

const json::RecordDef<Endpoint>& Endpoint::json_record() {
  static const auto def = json::RecordDef<Endpoint>("Endpoint")
                              .required("method", &Endpoint::method)
                              .required("path", &Endpoint::path)
                              .field_unless_empty("operationId", &Endpoint::operationId)
                              .field_unless_empty("summary", &Endpoint::summary);
  return def;
}

// A missing or non-string operationId or summary leaves the field empty.
Endpoint endpoint_of(const ContractSpec& spec, const SpecOperation& operation) {
  Endpoint e{operation.method, operation.path, {}, {}};
  if (const json::Value* object = pointer_target(spec.document, operation.pointer)) {
    if (const json::Value* id = member(*object, "operationId"); id && id->is_string()) e.operationId = id->get<std::string>();
    if (const json::Value* s = member(*object, "summary"); s && s->is_string()) e.summary = s->get<std::string>();
  }
  return e;
}

namespace {

struct UrlSegment {
  std::string text;
  bool wildcard = false;
};

// A request wildcard fits only a template parameter: "{{id}}" agrees with "{id}" but not with the
// literal "me".
bool agrees(const SegmentPattern& pattern, const UrlSegment& segment) {
  if (segment.wildcard) return pattern.parameter;
  return segment_fits(pattern, segment.text);
}

}  // namespace

const SpecOperation* match_spec_operation(const ContractSpec& spec, std::string_view method, std::string_view url) {
  std::string_view text = util::trim_unicode(url);
  if (text.starts_with("{{")) {
    if (auto close = text.find("}}"); close != std::string_view::npos) text = text.substr(close + 2);
  }
  std::vector<UrlSegment> segments;
  for (std::string& s : split_path(strip_origin(text))) {
    bool wildcard = s.starts_with(":") || (s.size() >= 2 && s.starts_with("{{") && s.ends_with("}}"));
    segments.push_back({std::move(s), wildcard});
  }
  const std::size_t n = segments.size();
  const SpecOperation* best = nullptr;
  std::size_t best_score = 0;
  for (const SpecOperation& op : spec.operations) {
    const std::size_t f = op.segments.size();
    // A template without segments fits only a URL without segments; otherwise it would be the tail
    // of every URL.
    if (!util::iequals_ascii(op.method, method) || f > n || (f == 0 && n > 0)) continue;
    bool ok = true;
    // With f = 2 and n = 4, URL segments 2 and 3 are compared, so "/api/v1/users/7" fits
    // "/users/{id}".
    for (std::size_t i = 0; i < f && ok; ++i) ok = agrees(op.segments[i], segments[n - f + i]);
    if (!ok) continue;
    // Two segments with one literal score 201, with two literals 202.
    const std::size_t score = f == 0 ? 0 : 100 * f + op.literals;
    if (!best || score > best_score) {
      best = &op;
      best_score = score;
    }
  }
  return best;
}

std::optional<Endpoint> match_operation(const ContractSpec& spec, const model::HttpRequest& request) {
  const SpecOperation* op = match_spec_operation(spec, request.method, request.url);
  if (!op) return std::nullopt;
  return endpoint_of(spec, *op);
}

}  // namespace molvek::contract
