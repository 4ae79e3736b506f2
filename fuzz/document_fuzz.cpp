// libFuzzer target: the foreign-document loader (JSON, else YAML) and the whole text import
// behind it (detection, every importer, finalize).
// Invariants: no crash, stack overflow or sanitizer report; every failure has a message; a
// successful import has its source set and every request an id.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/import/document.hpp"
#include "core/import/formats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace molvek::import;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = load_document(text);
  if (!doc && doc.error().message.empty()) std::abort();
  auto r = import_any(text, size % 2 ? std::optional<std::string>("fuzz.http") : std::nullopt);
  if (!r) {
    if (r.error().message.empty()) std::abort();
    return 0;
  }
  if (!r->source) std::abort();
  for (const auto& q : r->collection.requests)
    if (q.id.empty()) std::abort();
  (void)r->to_json();
  return 0;
}
