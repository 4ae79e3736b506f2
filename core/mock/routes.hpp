#pragma once
// Routes of the mock server: one per served request, and the matching of a call's method and
// path against them. Pure functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/request.hpp"
#include "core/resolve/variables.hpp"

namespace molvek::mock {

/// One segment of a route's path: a literal that must equal the call's segment byte for byte,
/// or a wildcard for any non-empty segment that records its decoded value under `name`.
struct RouteSegment {
  enum class Kind { literal, wildcard };
  Kind kind = Kind::literal;
  std::string text;                 // the literal
  std::optional<std::string> name;  // a named wildcard's variable
  bool operator==(const RouteSegment&) const = default;
};

/// What the status shows of one example.
struct MockExampleInfo {
  std::string id;
  std::string name;  // example_label
  std::uint16_t status = 0;
  bool operator==(const MockExampleInfo&) const = default;
};

struct MockRoute {
  std::string method;  // trimmed, upper-cased
  std::string path;    // the pattern as shown, e.g. /users/{{id}}
  std::string name;
  std::string key;     // the request's id, else "#" and its position in the list handed in
  std::vector<MockExampleInfo> examples;
  std::optional<std::string> selected;  // the example served when a call names none
  // Kept inside the server:
  std::vector<RouteSegment> segments;
  std::vector<model::Example> exampleRecords;  // ids filled in ("ex0", "ex1"...)
};

/// The values of a match's named wildcards, by name; the variables of the answer's templates.
using Captures = Variables;

struct RouteMatch {
  const MockRoute* route = nullptr;  // points into the list given to match_route
  Captures captures;
};

/// One route per request that has examples (after the legacy mock block is migrated), in order.
std::vector<MockRoute> build_routes(const std::vector<model::HttpRequest>& requests);

/// The path pattern of a request URL: host and scheme, a leading {{base}}, query, fragment and
/// trailing slashes cut off; "/" when nothing is left.
std::string route_path(std::string_view url);

/// The segments of a path pattern ("*", "{{name}}", "{name}", ":name" are wildcards).
std::vector<RouteSegment> path_pattern(std::string_view path);

/// The best route for an upper-cased method and a raw (still percent-encoded) path: most literal
/// segments wins, the earlier route on a tie; a GET route also answers HEAD.
std::optional<RouteMatch> match_route(const std::vector<MockRoute>& routes, std::string_view method,
                                      std::string_view path);

/// The example's name when it is not blank, else "{status} {reason}" trimmed.
std::string example_label(const model::Example& example);

/// "%XX" escapes decoded; a stray "%" kept; the bytes then read as UTF-8, bad ones as U+FFFD.
std::string percent_decode(std::string_view segment);

/// The reason phrase of codes 100 to 999 that have one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

}  // namespace molvek::mock
