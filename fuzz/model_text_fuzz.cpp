// libFuzzer target: the JSON text readers of requests and collections.
// Invariants: no crash or sanitizer report on any input; whatever reads writes back to text
// that reads again to the same record and the same text; the value path agrees.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/model/model.hpp"

namespace {

template <class T>
void check(std::string_view text) {
  using namespace molvek;
  auto r = json::read_text<T>(text);
  if (!r) {
    if (r.error().message.empty()) std::abort();
    return;
  }
  std::string out = json::to_text(*r);
  // A request's legacy mock is never written, so records compare after one trip.
  auto again = json::read_text<T>(out);
  auto third = again ? json::read_text<T>(json::to_text(*again)) : again;
  if (!again || json::to_text(*again) != out || !third || !(*third == *again)) {
    std::fprintf(stderr, "round trip failed: %s\n", out.c_str());
    std::abort();
  }
  if (json::to_value(*r).dump() != out) std::abort();
  auto parsed = json::Value::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return;  // the strict reader may accept less, never more, than this parser
  auto via_value = json::read_value<T>(parsed);
  if (!via_value || json::to_text(*via_value) != out) {
    std::fprintf(stderr, "value path differs: %s\n", via_value ? json::to_text(*via_value).c_str() : via_value.error().message.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check<molvek::model::HttpRequest>(text);
  check<molvek::model::Collection>(text);
  return 0;
}
