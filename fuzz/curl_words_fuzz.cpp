// libFuzzer target: the command-line word splitter and the curl parser.
// Invariants: no crash or sanitizer report; words re-quoted with single quotes split back to
// the same words; every parse failure has a message.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/import/curl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace molvek::import::curl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto split = split_words(text);
  if (auto* words = std::get_if<std::vector<std::string>>(&split)) {
    std::string quoted;
    for (const auto& w : *words) {
      quoted += " '";
      for (char c : w) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      quoted += "'";
    }
    auto again = split_words(quoted);
    auto* back = std::get_if<std::vector<std::string>>(&again);
    if (!back || *back != *words) std::abort();
  } else if (std::get<UnterminatedQuote>(split).kind.empty()) {
    std::abort();
  }
  auto parsed = parse_curl(text);
  if (auto* e = std::get_if<ParseError>(&parsed); e && e->message.empty()) std::abort();
  return 0;
}
