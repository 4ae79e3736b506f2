#pragma once
// One table of redirects for every sender that follows them (the send pipeline, the load
// engine, an agent's send): method x status x where the saved secret sits x same or other
// origin. What a redirect does to the method and the body is the fetch rule; what may go to
// the other origin is the gate's: a credential header stays behind, any other place that holds
// the secret stops the send.

#include <string>
#include <vector>

#include "core/model/request.hpp"
#include "tests/secrets/plain_named_bodies.hpp"

namespace molvek::secrets::testing {

/// Where the saved secret sits in a request.
struct SecretPlace {
  std::string what;
  enum class Kind { location, credential_header, plain_header, inside_header, body } kind;
  model::Body body;  // for a body place, with VALUE where the value goes
};

inline std::vector<SecretPlace> secret_places() {
  using K = SecretPlace::Kind;
  std::vector<SecretPlace> out = {
      {"the redirect's URL", K::location, {}},
      {"Authorization", K::credential_header, {}},
      {"X-Note", K::plain_header, {}},
      {"X-Trace t=", K::inside_header, {}},
      {"JSON password", K::body, model::BodyJson{R"({"user":"ann","password":"VALUE"})"}},
  };
  for (auto& b : plain_named_bodies()) out.push_back({"body " + b.what, K::body, b.body});
  return out;
}

struct RedirectCase {
  std::string method;
  int status = 0;
  SecretPlace place;
  bool cross = false;
  std::string name() const {
    return method + " " + std::to_string(status) + " " + place.what + (cross ? " to another origin" : " same origin");
  }
  /// The fetch rule: 303 turns all but HEAD into a GET without a body, 301 and 302 a POST.
  bool body_goes_on() const { return method_after() == method && status != 303; }
  /// The method of the next hop: 303 makes a GET of all but HEAD, 301 and 302 of a POST.
  std::string method_after() const {
    if (status == 303 && method != "HEAD") return "GET";
    if ((status == 301 || status == 302) && method == "POST") return "GET";
    return method;
  }
  /// The send stops at the redirect: the secret would go to another origin.
  bool refused() const {
    if (!cross) return false;
    if (place.kind == SecretPlace::Kind::credential_header) return false;  // dropped, as a browser does
    if (place.kind == SecretPlace::Kind::body) return body_goes_on();
    return true;
  }
};

/// Every method for the places outside the body; the methods with a body for the bodies.
inline std::vector<RedirectCase> redirect_cases() {
  std::vector<RedirectCase> out;
  for (const auto& place : secret_places()) {
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      if (place.kind == SecretPlace::Kind::body && std::string(method) == "GET") continue;
      for (int status : {301, 302, 303, 307, 308})
        for (bool cross : {false, true}) out.push_back({method, status, place, cross});
    }
  }
  return out;
}

/// The request of a case: `from` answers the case's status with a Location to `location`
/// (a URL the test's peer writes; for the URL place it carries "?k={{secret:pw}}" already).
inline model::HttpRequest redirect_request(const RedirectCase& c, const std::string& from) {
  using K = SecretPlace::Kind;
  model::HttpRequest r;
  r.id = "redirect-case";
  r.name = c.name();
  r.method = c.method;
  r.url = from;
  auto header = [&](const char* name, const char* value) { r.headers.push_back(model::KeyValue{name, value, true}); };
  header("X-Keep", "yes");
  switch (c.place.kind) {
    case K::credential_header: header("Authorization", "Bearer {{secret:pw}}"); break;
    case K::plain_header: header("X-Note", "{{secret:pw}}"); break;
    case K::inside_header: header("X-Trace", "t={{secret:pw}}"); break;
    case K::body: r.body = with_value(c.place.body, "{{secret:pw}}"); break;
    case K::location: break;
  }
  return r;
}

}  // namespace molvek::secrets::testing
