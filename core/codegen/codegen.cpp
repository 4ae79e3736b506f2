// The target table and the dispatch.

#include "core/codegen/codegen.hpp"

namespace molvek::codegen {

// The ids stand in the order of the CodeTarget enumerators and appear again in the rows of
// code_targets. A new target needs an entry in both lists, in the same position, and a case in
// generate.
json::Names json_enum_names(CodeTarget) {
  static constexpr std::string_view n[] = {"curl",         "javascript-fetch", "node-axios",         "python-requests",
                                           "rust-reqwest", "go-net-http",      "csharp-http-client", "java-http-client"};
  return n;
}

const std::vector<CodeTargetInfo>& code_targets() {
  // Built once on the first call; callers share this one vector by reference.
  static const std::vector<CodeTargetInfo> rows = {
      {"curl", "cURL", "shell"},
      {"javascript-fetch", "JavaScript - fetch", "javascript"},
      {"node-axios", "Node.js - axios", "javascript"},
      {"python-requests", "Python - requests", "python"},
      {"rust-reqwest", "Rust - reqwest", "rust"},
      {"go-net-http", "Go - net/http", "go"},
      {"csharp-http-client", "C# - HttpClient", "csharp"},
      {"java-http-client", "Java - HttpClient", "java"},
  };
  return rows;
}

std::string generate(CodeTarget target, const ResolvedRequest& request, const SampleSettings& settings) {
  // There is no default label, so compilers that check enum switches can warn about an enumerator
  // without a case.
  switch (target) {
    case CodeTarget::curl: return curl(request, settings);
    case CodeTarget::javascriptFetch: return javascript_fetch(request, settings);
    case CodeTarget::nodeAxios: return node_axios(request, settings);
    case CodeTarget::pythonRequests: return python_requests(request, settings);
    case CodeTarget::rustReqwest: return rust_reqwest(request, settings);
    case CodeTarget::goNetHttp: return go_net_http(request, settings);
    case CodeTarget::csharpHttpClient: return csharp_http_client(request, settings);
    case CodeTarget::javaHttpClient: return java_http_client(request, settings);
  }
  // Reached only by a value that matches no enumerator, for example one cast from an integer; it
  // gets the curl sample.
  return curl(request, settings);
}

}  // namespace molvek::codegen
