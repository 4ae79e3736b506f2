#pragma once
// Resolved requests that the code-generation tests share: the goldens write every target for
// each, the sample runs send the runnable ones to an echo server.

#include <string>
#include <vector>

#include "core/resolve/request.hpp"

namespace molvek::codegen::testing {

struct Case {
  std::string name;
  resolve::ResolvedRequest request;
};

inline resolve::ResolvedRequest make(std::string method, std::string url, resolve::Pairs headers, resolve::ResolvedBody body) {
  resolve::ResolvedRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

inline std::vector<resolve::MultipartPart> parts(std::vector<resolve::MultipartPart> p) { return p; }

}  // namespace molvek::codegen::testing
