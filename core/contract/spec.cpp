/*
 * Turns the text of an OpenAPI or Swagger document into a ContractSpec and supplies the path and
 * reference helpers for it. parse_spec loads the text, checks that it is a contract with paths,
 * then collects operations, base paths, title and version. Paths are split by split_path and
 * compiled by segment_patterns into the form segment_fits tests. Operations refer to their place
 * in the document by pointer text, not by address, so they stay valid when the spec is moved.
 */
#include "core/contract/spec.hpp"

#include "core/import/document.hpp"
#include "core/import/result.hpp"
#include "core/util/text_input.hpp"

namespace molvek::contract {

namespace {

// Works in one pass, so the "~" it writes is not escaped again: "/users/{id}" becomes
// "~1users~1{id}".
std::string escape_pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 8);
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

const std::string* string_ref(const json::Value& node) {
  if (!node.is_object()) return nullptr;
  auto it = node.find("$ref");
  if (it == node.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A local reference: a string "$ref" beginning with "#".
const std::string* local_ref(const json::Value& node) {
  const std::string* ref = string_ref(node);
  return ref && !ref->empty() && (*ref)[0] == '#' ? ref : nullptr;
}

}  // namespace

// An empty "$ref" is neither local nor external, so both tests give nullptr for it.
const std::string* external_ref(const json::Value& node) {
  const std::string* ref = string_ref(node);
  return ref && !ref->empty() && (*ref)[0] != '#' ? ref : nullptr;
}

// Gives nullptr for a node that is not an object as well, so callers can look up without testing
// first. A key that holds JSON null still gives a pointer.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json::Value* pointer_target(const json::Value& document, std::string_view pointer) {
  return import::at_pointer(document, pointer);
}

// Follows local references until a node has none. The hop limit ends reference cycles; at the
// limit, or when a target is not found, the last node reached is returned, and it may still hold a
// "$ref". The result refers into the document or to the node passed in, so those must outlive it.
const json::Value& resolve(const json::Value& document, const json::Value& node) {
  const json::Value* cur = &node;
  for (int hop = 0; hop < kMaxRefHops; ++hop) {
    const std::string* ref = local_ref(*cur);
    if (!ref) break;
    const json::Value* target = pointer_target(document, std::string_view(*ref).substr(1));
    if (!target) break;
    cur = target;
  }
  return *cur;
}

std::string strip_origin(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    rest = url.substr(scheme + 3);
    auto slash = rest.find('/');
    // A url that ends after the host has the root as its path.
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  auto cut = rest.find_first_of("?#");
  return std::string(rest.substr(0, cut));
}

// Empty pieces are dropped, so "/a//b/" and "a/b" both give "a" and "b", while "" and "/" give an
// empty list.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    auto piece = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!piece.empty()) out.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

Segments segment_patterns(const std::vector<std::string>& segments) {
  Segments out;
  out.reserve(segments.size());
  for (const std::string& s : segments) {
    // The span runs from the first "{" to the last "}". "v{id}.json" gives prefix "v" and suffix
    // ".json"; "{a}-{b}" becomes one parameter with both empty, so its "-" is not checked. A
    // literal segment is kept whole in prefix.
    auto open = s.find('{');
    auto close = s.rfind('}');
    if (open != std::string::npos && close != std::string::npos && open < close)
      out.push_back({true, s.substr(0, open), s.substr(close + 1)});
    else
      out.push_back({false, s, {}});
  }
  return out;
}

bool segment_fits(const SegmentPattern& p, std::string_view text) {
  if (!p.parameter) return text == p.prefix;
  // The strict size test demands at least one character for the parameter and keeps prefix and
  // suffix from overlapping. With "v{id}.json" the fixed part is 6 long, so "v7.json" (7) fits and
  // "v.json" (6) does not. It must stay first, as the later subtraction would wrap on a shorter
  // text.
  return text.size() > p.prefix.size() + p.suffix.size() && text.substr(0, p.prefix.size()) == p.prefix &&
         text.substr(text.size() - p.suffix.size()) == p.suffix;
}

std::string spec_label(const ContractSpec& spec) {
  return spec.version.empty() ? spec.title : spec.title + " " + spec.version;
}

Result<ContractSpec> parse_spec(std::string_view text) {
  std::string yaml_error;
  // Loading can fail in two ways: with an error, or with a result that holds no value, whose
  // reason is then in yaml_error.
  auto loaded = import::load_document(util::drop_bom(text), {}, &yaml_error);
  if (!loaded) return make_error(Errc::invalid_input, "not JSON or YAML: " + loaded.error().message);
  if (!loaded->has_value()) return make_error(Errc::invalid_input, "not JSON or YAML: " + yaml_error);

  ContractSpec spec;
  // The document is moved into the spec before any pointer into it is taken; doc, paths and item
  // all point into this copy.
  spec.document = std::move((*loaded)->value);
  const json::Value& doc = spec.document;
  if (!doc.is_object() || (!doc.contains("swagger") && !doc.contains("openapi")))
    return make_error(Errc::invalid_input,
                      "not an OpenAPI or Swagger document (no \"openapi\" or \"swagger\" field)");
  spec.swagger = doc.contains("swagger");
  const json::Value* paths = member(doc, "paths");
  if (!paths || !paths->is_object()) return make_error(Errc::invalid_input, "the document has no paths");

  for (auto it = paths->begin(); it != paths->end(); ++it) {
    const std::string& key = it.key();
    std::string pointer = "/paths/" + escape_pointer_token(key);
    const json::Value* item = &it.value();
    // One reference is followed here by hand instead of through resolve, because pointer has to
    // move along with item. The text after "#" is already escaped and is used as it stands. If the
    // target is not found, the path item itself is read.
    if (const std::string* ref = local_ref(*item)) {
      if (*ref == "#") {
        item = &doc;
        pointer.clear();
      } else if (const json::Value* target = pointer_target(doc, std::string_view(*ref).substr(1))) {
        item = target;
        pointer = ref->substr(1);
      }
    }
    if (!item->is_object()) continue;
    Segments segments;
    bool compiled = false;
    // The segments are compiled on the first operation of a path and reused for its other methods.
    // "/users/{id}/orders" counts 2 literals.
    auto add = [&](std::vector<SpecOperation>& to, std::string method, std::string op_pointer) {
      if (!compiled) {
        segments = segment_patterns(split_path(key));
        compiled = true;
      }
      SpecOperation op{std::move(method), key, segments, std::move(op_pointer), 0};
      for (const auto& s : op.segments) op.literals += s.parameter ? 0 : 1;
      to.push_back(std::move(op));
    };
    for (std::string_view method : kMethods)
      if (item->contains(method)) add(spec.operations, upper(method), pointer + "/" + std::string(method));
    // Here compiled still being false means that no method was found in the item. Such an item
    // with an external reference is noted in elsewhere with an empty method, apart from the
    // operations.
    if (!compiled && external_ref(*item)) add(spec.elsewhere, "", pointer);
  }

  auto add_base = [&](std::string_view path) {
    Segments s = segment_patterns(split_path(path));
    // A base path of "/" has no segments and is left out.
    if (!s.empty()) spec.basePaths.push_back(std::move(s));
  };
  if (spec.swagger) {
    if (const json::Value* base = member(doc, "basePath"); base && base->is_string())
      add_base(base->get_ref<const std::string&>());
  } else if (const json::Value* servers = member(doc, "servers"); servers && servers->is_array()) {
    for (const json::Value& server : *servers)
      if (const json::Value* url = member(server, "url"); url && url->is_string())
        add_base(strip_origin(url->get_ref<const std::string&>()));
  }

  if (const json::Value* title = pointer_target(doc, "/info/title"); title && title->is_string())
    spec.title = title->get<std::string>();
  // An unquoted version such as 2 in YAML may arrive as a number, so its JSON text is taken.
  if (const json::Value* version = pointer_target(doc, "/info/version")) {
    if (version->is_string()) spec.version = version->get<std::string>();
    else if (version->is_number()) spec.version = version->dump();
  }
  return spec;
}

}  // namespace molvek::contract
