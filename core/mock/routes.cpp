/*
 * Turns saved requests into a table of mock routes and picks the route for an incoming method and
 * path. build_routes reduces a request's URL to a path with route_path, then cuts it into literal
 * and wildcard segments with path_pattern. match_route cuts the incoming path with the same
 * split_path, so doubled and trailing slashes drop out on both sides. No state is kept between
 * calls, but a match points into the caller's route vector, which must outlive it unchanged.
 */
#include "core/mock/routes.hpp"

#include "core/http/encoding.hpp"
#include "core/http/send.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::mock {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size check comes first because the subtraction would wrap for a suffix longer than the text.
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

/// The non-empty pieces between slashes.
std::vector<std::string_view> split_path(std::string_view path) {
  // The pieces are views into the path, whose text must outlive them: "/a//b/" gives "a" and "b",
  // "/" gives none.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The example named by mockExample wins, then the first with a 2xx status, then the first of all;
// an id that matches nothing falls through. The list must not be empty, and the result refers into
// it.
const model::Example& default_example(const model::HttpRequest& r) {
  if (r.mockExample)
    for (const auto& e : r.examples)
      if (e.id == *r.mockExample) return e;
  for (const auto& e : r.examples)
    if (e.status >= 200 && e.status <= 299) return e;
  return r.examples.front();
}

}  // namespace

std::string route_path(std::string_view url) {
  std::string_view s = util::trim_unicode(url);
  // Cut before the scheme is looked for, so a "://" inside a query is not taken for one.
  s = s.substr(0, s.find_first_of("?#"));
  std::string_view path;
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = s.substr(scheme + 3);
    auto slash = rest.find('/');
    path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  } else if (s.size() <= 1) {
    path = "/";
  } else if (starts_with(s, "{{")) {
    auto close = s.find("}}");
    path = close == std::string_view::npos ? s : s.substr(close + 2);
  } else if (s.front() == '/') {
    path = s;
  } else {
    auto slash = s.find('/');
    path = slash == std::string_view::npos ? std::string_view("/") : s.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

std::vector<RouteSegment> path_pattern(std::string_view path) {
  std::vector<RouteSegment> out;
  for (std::string_view piece : split_path(path)) {
    RouteSegment seg;
    if (piece == "*") {
      seg.kind = RouteSegment::Kind::wildcard;
    } else if (piece == "{") {
      seg.text = "{";
    } else if (piece.size() >= 4 && starts_with(piece, "{{") && ends_with(piece, "}}")) {
      // Tested before single braces, which would otherwise match "{{id}}" too and name it "{id}".
      seg.kind = RouteSegment::Kind::wildcard;
      seg.name = std::string(util::trim_unicode(piece.substr(2, piece.size() - 4)));
    } else if (piece.front() == '{' && piece.back() == '}') {
      seg.kind = RouteSegment::Kind::wildcard;
      seg.name = std::string(util::trim_unicode(piece.substr(1, piece.size() - 2)));
    } else if (piece.front() == ':') {
      seg.kind = RouteSegment::Kind::wildcard;
      seg.name = std::string(piece.substr(1));
    } else {
      seg.text = std::string(piece);
    }
    out.push_back(std::move(seg));
  }
  return out;
}

std::vector<MockRoute> build_routes(const std::vector<model::HttpRequest>& requests) {
  std::vector<MockRoute> routes;
  for (std::size_t position = 0; position < requests.size(); ++position) {
    model::HttpRequest r = model::HttpRequest::clone(requests[position]);
    // Works on the clone, so the caller's request stays as it was; the check for examples sees the
    // migrated list.
    model::migrate_legacy_mock(r);
    if (r.examples.empty()) continue;
    const model::Example& chosen = default_example(r);
    // Kept as an index because an empty id is only filled in later, on the route's own copy.
    const std::size_t chosen_index = static_cast<std::size_t>(&chosen - r.examples.data());

    MockRoute route;
    route.exampleRecords = r.examples;
    for (std::size_t i = 0; i < route.exampleRecords.size(); ++i) {
      auto& e = route.exampleRecords[i];
      if (e.id.empty()) e.id = "ex" + std::to_string(i);
      route.examples.push_back(MockExampleInfo{e.id, example_label(e), e.status});
    }
    route.selected = route.exampleRecords[chosen_index].id;
    route.path = route_path(r.url);
    route.method = util::upper_ascii(util::trim_unicode(r.method));
    route.segments = path_pattern(route.path);
    route.name = r.name.empty() ? r.url : r.name;
    // The position counts skipped requests too: a third request without an id gets "#2" even if
    // the first had no examples.
    route.key = r.id.empty() ? "#" + std::to_string(position) : r.id;
    routes.push_back(std::move(route));
  }
  return routes;
}

std::optional<RouteMatch> match_route(const std::vector<MockRoute>& routes, std::string_view method,
                                      std::string_view path) {
  const auto pieces = split_path(path);
  std::optional<RouteMatch> best;
  std::size_t best_score = 0;
  for (const MockRoute& route : routes) {
    // A GET route also answers HEAD. The comparison is exact and routes hold upper-cased methods,
    // so the caller must pass one.
    if (route.method != method && !(route.method == "GET" && method == "HEAD")) continue;
    if (route.segments.size() != pieces.size()) continue;
    Captures captures;
    std::size_t score = 0;
    bool matches = true;
    for (std::size_t i = 0; i < pieces.size() && matches; ++i) {
      const RouteSegment& seg = route.segments[i];
      if (seg.kind == RouteSegment::Kind::literal) {
        matches = seg.text == pieces[i];
        // Only literals score: for "/users/me", the route "/users/me" gets 2 and "/users/{id}"
        // gets 1.
        ++score;
      } else if (seg.name) {
        captures[*seg.name] = percent_decode(pieces[i]);
      }
    }
    if (!matches) continue;
    // The strict comparison leaves a tie to the earlier route; testing best lets a route without
    // literals win with score 0.
    if (!best || score > best_score) {
      best = RouteMatch{&route, std::move(captures)};
      best_score = score;
    }
  }
  return best;
}

std::string example_label(const model::Example& example) {
  if (!util::trim_unicode(example.name).empty()) return example.name;
  // A code without a phrase leaves a trailing space, which the trim below removes.
  std::string label = std::to_string(example.status) + " " + std::string(reason_phrase(example.status).value_or(""));
  return std::string(util::trim_unicode(label));
}

std::string percent_decode(std::string_view segment) {
  // A plus sign stays a plus. The UTF-8 repair follows the decoding, since escapes such as "%FF"
  // can yield invalid bytes.
  return util::lossy_utf8(http::percent_decode_bytes(segment, http::PlusSign::literal));
}

std::optional<std::string_view> reason_phrase(std::uint16_t status) {
  if (status < 100 || status > 999) return std::nullopt;
  // The engine's table lacks the two codes the mock also names.
  if (status == 103) return "Early Hints";
  if (status == 425) return "Too Early";
  std::string_view phrase = http::reason_phrase(status);
  if (phrase.empty()) return std::nullopt;
  return phrase;
}

}  // namespace molvek::mock
