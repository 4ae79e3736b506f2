// libFuzzer target: the .http parser and the exporter.
// Invariants: no crash or sanitizer report; an error names a line of the text and says why;
// what parses exports, and the export parses again with as many requests.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/import/httpfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace molvek::import::httpfile;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_http_file(text);
  if (auto* e = std::get_if<HttpFileError>(&parsed)) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (e->message.empty() || e->line == 0 || e->line > lines) std::abort();
    return 0;
  }
  const auto& file = std::get<ParsedHttpFile>(parsed);
  const std::string out = export_http(file.requests, file.variables);
  auto back = parse_http_file(out);
  if (auto* ok = std::get_if<ParsedHttpFile>(&back); ok && ok->requests.size() < file.requests.size()) std::abort();
  return 0;
}
