#pragma once
// What the send pipeline sends: a request whose variables, auth and query are already applied.

#include <string>
#include <utility>
#include <vector>

namespace molvek::http {

/// One field of a multipart form; for a file field `value` is the file's path.
struct FormPart {
  std::string name;
  std::string value;
  bool isFile = false;
};

struct RequestBody {
  enum class Kind { none, text, form, multipart };
  Kind kind = Kind::none;
  std::string text;                                      // text
  std::vector<std::pair<std::string, std::string>> form;  // form: (name, value) pairs
  std::vector<FormPart> parts;                           // multipart
};

/// Method, URL with the query appended, ordered headers (repeated names allowed) and body.
struct Request {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  RequestBody body;
  /// Name of the header that carries the request's API-key auth, when it has one; dropped
  /// with the other credentials when a redirect leaves the origin.
  std::string apiKeyHeader;
};

}  // namespace molvek::http

#include "core/resolve/request.hpp"

namespace molvek::http {

/// The pipeline's form of a resolved request; `api_key_header` names the header of its
/// API-key auth, if any (see Request::apiKeyHeader).
Request from_resolved(resolve::ResolvedRequest resolved, std::string api_key_header = {});

}  // namespace molvek::http
