// Which format a text holds, decided in a fixed order, and the import of the first that accepts.

#include <filesystem>

#include "core/import/curl.hpp"
#include "core/import/document.hpp"
#include "core/import/formats.hpp"
#include "core/import/httpfile.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_curl(std::string_view t) {
  std::size_t n = t.size() < 9 ? t.size() : 9;
  if (n == 9 && util::utf8_prefix_length(t, 9) != 9) n = t.size();  // byte 9 inside a character: all of T
  const std::string prefix = util::lower_ascii(t.substr(0, n));
  if (prefix.size() <= 4) return false;
  return prefix.rfind("curl ", 0) == 0 || prefix.rfind("curl.exe ", 0) == 0 || prefix.rfind("curl\t", 0) == 0;
}

// Either sign is enough: a schema text naming the host, or the two top-level members "info" and
// "item". So {"info":{},"item":[]} passes without a schema. is_string comes before get_ref, which
// throws on a value of another type.
bool is_postman(const json::Value& doc) {
  const json::Value* schema = at_pointer(doc, "/info/schema");
  if (schema && schema->is_string() && schema->get_ref<const std::string&>().find(postman::kSchemaHost) != std::string::npos)
    return true;
  return member(doc, "info") && member(doc, "item");
}

bool line_test(std::string_view t) {
  static constexpr std::string_view methods[] = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"};
  for (std::string_view line : util::split_lines(t)) {
    line = util::trim_unicode(line);
    if (line.substr(0, 3) == "###") return true;
    std::size_t end = 0;
    // Finds the end of the first word by decoded character, so white space outside ASCII ends it
    // too. An undecodable byte advances by one, which keeps the loop moving.
    while (end < line.size()) {
      char32_t c = 0;
      const std::size_t k = util::decode_utf8_at(line, end, c);
      if (k && util::is_space_unicode(c)) break;
      end += k ? k : 1;
    }
    for (std::string_view m : methods)
      if (line.substr(0, end) == m) return true;
  }
  return false;
}

// The last step of each successful import. An importer's error passes through untouched, and
// finalize runs before note_file_fields.
ImportOutcome finished(ImportSource source, ImportOutcome outcome) {
  if (!outcome) return outcome;
  finalize(source, *outcome);
  note_file_fields(*outcome);
  return outcome;
}

ImportOutcome unrecognised() { return import_error(std::string(kUnrecognised)); }

}  // namespace

// "dir/api.v2.json" gives "api.v2". A name ending in a slash or in ".." has no usable stem, so the
// whole text serves instead.
std::string collection_name(const std::optional<std::string>& file_name) {
  if (!file_name) return "Imported";
  const std::filesystem::path p(*file_name);
  const std::filesystem::path stem = p.filename().empty() || p.filename() == ".." ? std::filesystem::path() : p.stem();
  if (stem.empty()) return util::lossy_utf8(*file_name);
  return util::lossy_utf8(stem.string());
}

namespace {

// The order of the tests decides when a text would satisfy several. The most distinctive checks
// come first, and the .http reader is the last resort.
ImportOutcome import_into(std::string_view text, const std::optional<std::string>& file_name, StreamedRequests* streamed,
                          ImportStop* stop) {
  const std::string name = collection_name(file_name);
  // TEXT keeps its leading white space and T drops it. Detection looks at T, while the .bru and
  // .http readers get TEXT, so lines in an error count from the top of the input.
  text = util::drop_bom(text);
  const std::string_view t = util::trim_start_unicode(text);
  if (is_curl(t)) {
    auto parsed = curl::parse_curl(t);
    // Once the text looks like curl, a parse failure is the final answer and no other format is
    // tried.
    if (auto* e = std::get_if<curl::ParseError>(&parsed)) return import_error(e->message);
    return finished(ImportSource::curl, new_result(name, {std::get<model::HttpRequest>(std::move(parsed))}, {}));
  }
  auto loaded = load_document(t);
  // An error here means a size or depth bound was passed, and it ends the import. An empty
  // optional is no error and falls through to the text formats.
  if (!loaded) return std::move(loaded).error();
  // Ordinary prose can load as a YAML string, so a YAML value counts as a document only when it is
  // an object. JSON of any type is tested, since an export may be an array.
  if (*loaded && ((*loaded)->kind == DocumentKind::json || (*loaded)->value.is_object())) {
    const json::Value& doc = (*loaded)->value;
    // The value is moved into the importer, which leaves DOC emptied. That is sound because this
    // branch returns at once.
    if (is_postman(doc)) return finished(ImportSource::postman, postman::import_postman(std::move((*loaded)->value), streamed, stop));
    if (member(doc, "openapi") || member(doc, "swagger")) return finished(ImportSource::openApi, openapi::import_openapi(doc, stop));
    if (insomnia::is_insomnia(doc)) return finished(ImportSource::insomnia, insomnia::import_insomnia(doc, stop));
    if (bruno::is_bruno_json(doc)) return finished(ImportSource::bruno, bruno::import_bruno_json(doc, stop));
    if (hoppscotch::is_hoppscotch(doc)) return finished(ImportSource::hoppscotch, hoppscotch::import_hoppscotch(doc, stop));
  }
  // The suffix match is case-sensitive. Without the name, the text must start with "meta {" and
  // have a line that begins with "}".
  const bool bru_name = file_name && ends_with(*file_name, ".bru");
  if (bru_name || (t.rfind("meta {", 0) == 0 && t.find("\n}") != std::string_view::npos))
    return finished(ImportSource::bruno, bruno::import_bru_file(text, name));

  auto parsed = httpfile::parse_http_file(text, stop);
  const bool http_name = file_name && file_name->size() >= 5 && (ends_with(*file_name, ".http") || ends_with(*file_name, ".rest"));
  if (auto* e = std::get_if<httpfile::HttpFileError>(&parsed)) {
    // A line error helps only someone who named the file .http or .rest. For other input the
    // failure just means that no format matched.
    if (http_name) return import_error(line_error(*e));
    return unrecognised();
  }
  auto& file = std::get<httpfile::ParsedHttpFile>(parsed);
  if (file.requests.empty()) return unrecognised();
  // Without a matching file name, parsed requests are not proof enough, so line_test must also
  // find a request marker.
  if (!http_name && !line_test(t)) return unrecognised();
  std::vector<ImportedEnvironment> envs;
  if (!file.variables.empty()) envs.push_back({"", name, std::move(file.variables)});
  return finished(ImportSource::http, new_result(name, std::move(file.requests), std::move(envs)));
}

// The one place a stop asked for deep in an importer's loops becomes the cancelled answer.
ImportOutcome import_stoppable(std::string_view text, const std::optional<std::string>& file_name,
                               StreamedRequests* streamed, ImportStop* stop) {
  try {
    return import_into(text, file_name, streamed, stop);
  } catch (const ImportStop::Stopped&) {
    return import_cancelled();
  }
}

}  // namespace

ImportOutcome import_any(std::string_view text, const std::optional<std::string>& file_name, ImportStop* stop) {
  return import_stoppable(text, file_name, nullptr, stop);
}

Result<std::string> import_any_json(std::string_view text, const std::optional<std::string>& file_name, ImportStop* stop) {
  // Only the Postman importer receives this; the other formats ignore it. Declared before the
  // outcome, it is destroyed after it.
  StreamedRequests streamed;
  ImportOutcome outcome = import_stoppable(text, file_name, &streamed, stop);
  if (!outcome) return std::move(outcome).error();
  return outcome->take_json();
}

}  // namespace molvek::import
