// Requests written as .http text, each in the form in which it would be sent.

#include <filesystem>

#include "core/http/encoding.hpp"
#include "core/import/httpfile.hpp"
#include "core/resolve/request.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::httpfile {

namespace {

std::string file_name(const std::string& path) {
  return util::lossy_utf8(std::filesystem::path(path).filename().string());
}

}  // namespace

std::string export_http(const std::vector<model::HttpRequest>& requests, const std::vector<model::KeyValue>& variables) {
  std::string out;
  for (const auto& v : variables) {
    if (!v.enabled || v.key.empty()) continue;
    out += "@" + v.key + " = " + v.value + "\n";
  }
  const std::string boundary(kBoundary);
  for (const auto& request : requests) {
    if (!out.empty()) out += '\n';
    out += util::trim_end_unicode("### " + request.name);
    out += '\n';
    model::HttpRequest copy = request;
    std::optional<std::string> basic;
    if (const auto* b = std::get_if<model::AuthBasic>(&copy.auth)) {
      basic = b->username + ":" + b->password;
      copy.auth = model::AuthNone{};
    }
    const resolve::ResolvedRequest resolved = resolve::resolve_request(copy, {});
    out += resolved.method + " " + resolved.url + "\n";
    if (basic) {
      out += "Authorization: Basic ";
      out += basic->find("{{") != std::string::npos ? *basic : util::base64_encode(*basic);
      out += '\n';
    }
    const bool multipart = std::holds_alternative<resolve::BodyMultipart>(resolved.body);
    for (const auto& [name, value] : resolved.headers) {
      if (multipart && util::iequals_ascii(name, "content-type")) continue;
      out += name + ": " + value + "\n";
    }
    if (const auto* text = std::get_if<resolve::BodyText>(&resolved.body)) {
      out += '\n';
      out += util::trim_end_unicode(text->text);
      out += '\n';
    } else if (const auto* form = std::get_if<resolve::BodyForm>(&resolved.body)) {
      out += '\n';
      out += http::encode_query(form->fields);
      out += '\n';
    } else if (const auto* parts = std::get_if<resolve::BodyMultipart>(&resolved.body)) {
      out += "Content-Type: multipart/form-data; boundary=" + boundary + "\n\n";
      for (const auto& part : parts->parts) {
        out += "--" + boundary + "\n";
        if (part.isFile) {
          out += "Content-Disposition: form-data; name=\"" + part.name + "\"; filename=\"" + file_name(part.value) +
                 "\"\n\n< " + part.value + "\n";
        } else {
          out += "Content-Disposition: form-data; name=\"" + part.name + "\"\n\n" + part.value + "\n";
        }
      }
      out += "--" + boundary + "--\n";
    }
  }
  return out;
}

}  // namespace molvek::import::httpfile
