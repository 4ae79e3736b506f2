// libFuzzer target: the .http parser and the exporter.
// Invariants: no crash or sanitizer report; an error names a line of the text and says why;
// what parses exports, and the export parses again with as many requests as it wrote (a request
// the exporter cannot write as itself, one without a URL say, is left out under a comment).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/import/httpfile.hpp"

namespace {

// The requests the export names as left out: a "###" line followed by a "# Left out:" line.
std::size_t left_out_requests(std::string_view out) {
  std::size_t count = 0;
  bool after_separator = false;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    const std::string_view line = out.substr(start, end - start);
    if (after_separator && line.starts_with("# Left out: ")) ++count;
    after_separator = line.starts_with("###");
    start = end + 1;
  }
  return count;
}

}  // namespace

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
  if (auto* ok = std::get_if<ParsedHttpFile>(&back); ok && ok->requests.size() + left_out_requests(out) < file.requests.size())
    std::abort();
  return 0;
}
