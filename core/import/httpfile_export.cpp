// Requests written as .http text, each in the form in which it would be sent.

#include <filesystem>
#include <optional>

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

// The format has no escapes: a line break ends any line, and whole lines are read by what they
// begin with. What cannot be written as it is gets escaped where a form exists (a URL's line
// breaks and blanks as percent escapes, a name's line breaks as blanks) and is otherwise left
// out with a comment saying so, which the reader skips.

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// The reader splits the request line at white space and stops the URL at " HTTP/".
std::string url_text(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '\t': out += "%09"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case '\v': out += "%0B"; break;
      case '\f': out += "%0C"; break;
      default: out += c;
    }
  }
  return out;
}

// A form's pairs as the send encodes them, but with each {{reference}} kept as written: the
// reader fills references in before it sends, and "%7B%7Bsecret%3Apass%7D%7D" is none. A
// reference holding a character that ends or escapes a pair is encoded like the rest.
std::string form_text(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto encode = [](std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
      const std::size_t open = s.find("{{", pos);
      const std::size_t close = open == std::string_view::npos ? open : s.find("}}", open + 2);
      if (close == std::string_view::npos) break;
      const std::string_view inner = s.substr(open + 2, close - open - 2);
      if (inner.find_first_of("&=%+#\r\n") != std::string_view::npos) {
        out += http::percent_encode(s.substr(pos, close + 2 - pos));
      } else {
        out += http::percent_encode(s.substr(pos, open - pos));
        out.append(s.substr(open, close + 2 - open));
      }
      pos = close + 2;
    }
    if (pos < s.size()) out += http::percent_encode(s.substr(pos));
    return out;
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

bool is_method_the_reader_knows(std::string_view m) {
  for (std::string_view known : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "TRACE", "CONNECT"})
    if (m == known) return true;
  return false;
}

// A header line "name: value" reads back as the same header when the name is an HTTP token (or a
// {{reference}}) that no line rule claims ("#" comments, "?" and "&" URL lines) and the value
// holds no line break.
bool writable_header(std::string_view name, std::string_view value) {
  if (name.empty() || name.front() == '#' || name.front() == '&' || has_line_break(value)) return false;
  for (char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~{}").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// A body line the reader takes for something else: a request separator or a response handler.
bool claimed_body_line(std::string_view line) {
  const std::string_view lead = util::trim_start_unicode(line);
  return lead.starts_with("###") || lead.starts_with("> ") || lead.starts_with(">> ") || lead.starts_with(">>! ");
}

bool writable_body(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t lf = text.find('\n', start);
    const std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (claimed_body_line(line)) return false;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return true;
}

// Why a request cannot be written so that it reads back as itself, or nothing when it can.
std::optional<std::string_view> unwritable(const resolve::ResolvedRequest& r, std::string_view boundary) {
  if (!is_method_the_reader_knows(r.method)) return "its method is not one that .http files name";
  if (util::trim_unicode(r.url).empty()) return "it has no URL";
  if (const auto* text = std::get_if<resolve::BodyText>(&r.body); text && !writable_body(text->text))
    return "a line of its body would read as a request separator or a response handler";
  if (const auto* parts = std::get_if<resolve::BodyMultipart>(&r.body)) {
    const std::string delimiter = "--" + std::string(boundary);
    for (const auto& part : parts->parts) {
      if (has_line_break(part.name) || part.name.find('"') != std::string::npos)
        return "a part name holds a line break or a quotation mark";
      if (part.isFile && (has_line_break(part.value) || file_name(part.value).find('"') != std::string::npos))
        return "a file path holds a line break or a quotation mark";
      if (!part.isFile && (!writable_body(part.value) || part.value.find(delimiter) != std::string::npos))
        return "a part value holds the boundary or a line that would read as a request separator";
    }
  }
  return std::nullopt;
}

}  // namespace

std::string export_http(const std::vector<model::HttpRequest>& requests, const std::vector<model::KeyValue>& variables) {
  std::string out;
  for (const auto& v : variables) {
    if (!v.enabled || v.key.empty()) continue;
    if (v.key.find('=') != std::string::npos || has_line_break(v.key) || has_line_break(v.value)) {
      out += "# Left out: a variable whose name holds \"=\" or a line break, or whose value holds a line break\n";
      continue;
    }
    out += "@" + v.key + " = " + v.value + "\n";
  }
  const std::string boundary(kBoundary);
  for (const auto& request : requests) {
    if (!out.empty()) out += '\n';
    out += util::trim_end_unicode("### " + one_line(request.name));
    out += '\n';
    model::HttpRequest copy = request;
    std::optional<std::string> basic;
    if (const auto* b = std::get_if<model::AuthBasic>(&copy.auth)) {
      basic = b->username + ":" + b->password;
      copy.auth = model::AuthNone{};
    }
    const resolve::ResolvedRequest resolved = resolve::resolve_request(copy, {});
    if (auto why = unwritable(resolved, boundary)) {
      out += "# Left out: ";
      out += *why;
      out += '\n';
      continue;
    }
    out += resolved.method + " " + url_text(resolved.url) + "\n";
    if (basic) {
      const std::string value = "Basic " + (basic->find("{{") != std::string::npos ? *basic : util::base64_encode(*basic));
      if (writable_header("Authorization", value)) out += "Authorization: " + value + '\n';
      else out += "# Left out: the basic credentials hold a line break\n";
    }
    const bool multipart = std::holds_alternative<resolve::BodyMultipart>(resolved.body);
    for (const auto& [name, value] : resolved.headers) {
      if (multipart && util::iequals_ascii(name, "content-type")) continue;
      if (!writable_header(name, value)) {
        out += "# Left out: a header whose name is no HTTP token or whose value holds a line break\n";
        continue;
      }
      out += name + ": " + value + "\n";
    }
    if (const auto* text = std::get_if<resolve::BodyText>(&resolved.body)) {
      out += '\n';
      out += util::trim_end_unicode(text->text);
      out += '\n';
    } else if (const auto* form = std::get_if<resolve::BodyForm>(&resolved.body)) {
      out += '\n';
      out += form_text(form->fields);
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
