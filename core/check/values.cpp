// Reading one value from a response by source and path.

#include <string>

#include "core/check/check.hpp"
#include "core/util/text.hpp"

namespace molvek::check {

// Parses on first use and keeps the outcome. The outer optional records that parsing was tried,
// the inner one whether it gave a document, so a failed parse is not repeated either. The pointer
// refers to storage inside this reader and must not outlive it.
const JsonDocument* ValueReader::document() {
  if (!document_) {
    if (response_.bodyIsBase64)
      document_.emplace(std::nullopt);
    else
      document_.emplace(JsonDocument::parse(response_.body));
  }
  return *document_ ? &**document_ : nullptr;
}

std::optional<std::string> ValueReader::read(model::ValueSource source, std::string_view path) {
  switch (source) {
    case model::ValueSource::status: return std::to_string(response_.status);
    case model::ValueSource::time: return std::to_string(response_.timeMs);
    case model::ValueSource::header: {
      const std::string_view name = util::trim_unicode(path);
      // The first header of that name wins; later repeats are not looked at.
      for (const auto& [key, value] : response_.headers)
        if (util::iequals_ascii(key, name)) return value;
      return std::nullopt;
    }
    case model::ValueSource::body: {
      if (response_.bodyIsBase64) return std::nullopt;
      const std::string_view trimmed = util::trim_unicode(path);
      // Returns the body as raw text without parsing it, so a blank path or "$" works for bodies
      // that are not JSON too.
      if (trimmed.empty() || trimmed == "$") return response_.body;
      const JsonDocument* doc = document();
      if (!doc) return std::nullopt;
      auto found = lookup_json_path(doc->root(), trimmed);
      if (!found) return std::nullopt;
      return found->value_text();
    }
  }
  return std::nullopt;
}

// Each call makes its own reader and may parse the body anew; several reads of one response are
// cheaper through a shared ValueReader.
std::optional<std::string> extract_value(const http::HttpResponse& response, model::ValueSource source,
                                         std::string_view path) {
  ValueReader reader(response);
  return reader.read(source, path);
}

}  // namespace molvek::check
