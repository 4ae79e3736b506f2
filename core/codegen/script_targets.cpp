// The command line and the scripting targets: curl, JavaScript fetch, Node.js axios, Python requests.

#include "core/codegen/codegen.hpp"
#include "core/http/encoding.hpp"
#include "core/util/text.hpp"

namespace molvek::codegen {

using resolve::BodyForm;
using resolve::BodyMultipart;
using resolve::BodyText;

namespace {

const std::string* text_body(const ResolvedRequest& r) {
  const auto* t = std::get_if<BodyText>(&r.body);
  return t ? &t->text : nullptr;
}

Pairs multipart_values(const BodyMultipart& m, bool files) {
  Pairs out;
  for (const auto& p : m.parts)
    if (p.isFile == files) out.emplace_back(p.name, p.value);
  return out;
}

// Every non-empty line of `text` two spaces deeper.
std::string indent_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool line_start = true;
  for (char c : text) {
    if (line_start && c != '\n') out += "  ";
    out += c;
    line_start = c == '\n';
  }
  return out;
}

}  // namespace

std::string curl(const ResolvedRequest& r) {
  std::vector<std::string> parts;
  parts.push_back("curl --request " + shell_method(r.method) + " " + shell_quote(r.url));
  for (const auto& [name, value] : r.headers) parts.push_back("--header " + shell_quote(name + ": " + value));
  if (const auto* t = text_body(r)) {
    parts.push_back("--data-raw " + shell_quote(*t));
  } else if (const auto* f = std::get_if<BodyForm>(&r.body)) {
    // curl encodes only the value; the name goes out as written, and a name holding "@" would
    // make curl read a file. Encoding it as the HTTP engine does sends the same bytes.
    for (const auto& [name, value] : f->fields)
      parts.push_back("--data-urlencode " + shell_quote(http::percent_encode(name) + "=" + value));
  } else if (const auto* m = std::get_if<BodyMultipart>(&r.body)) {
    for (const auto& p : m->parts) {
      if (p.isFile) parts.push_back("--form " + shell_quote(p.name + "=@\"" + p.value + "\""));
      // --form reads a leading "@" or "<" as a file and ";type=" or ";filename=" anywhere as
      // part options: a text value goes out as it is only through --form-string.
      else parts.push_back("--form-string " + shell_quote(p.name + "=" + p.value));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " \\\n  ";
    out += parts[i];
  }
  return out;
}

std::string javascript_fetch(const ResolvedRequest& r) {
  std::string out;
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  if (m) {
    out += "const formData = new FormData();\n";
    for (const auto& p : m->parts) {
      if (p.isFile)
        out += "formData.append(" + js_string(p.name) + ", fileInput.files[0], " + js_string(file_name(p.value)) +
               "); // file: " + p.value + "\n";
      else out += "formData.append(" + js_string(p.name) + ", " + js_string(p.value) + ");\n";
    }
    out += "\n";
  }
  out += "const response = await fetch(" + js_string(r.url) + ", {\n";
  out += "  method: " + js_string(r.method) + ",\n";
  Pairs headers = headers_for_form_data(r);
  if (!headers.empty()) out += "  headers: " + js_object(headers) + ",\n";
  if (const auto* f = std::get_if<BodyForm>(&r.body)) {
    out += "  body: new URLSearchParams(" + js_object(f->fields) + "),\n";
  } else if (m) {
    out += "  body: formData,\n";
  } else if (const auto* t = text_body(r)) {
    if (auto v = json_body(r.headers, *t)) out += "  body: JSON.stringify(" + nested_json(*v) + "),\n";
    else out += "  body: " + js_string(*t) + ",\n";
  }
  out += "});\n\nconsole.log(response.status);\nconsole.log(await response.text());\n";
  return out;
}

std::string node_axios(const ResolvedRequest& r) {
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  std::string out = "const axios = require(\"axios\");\n";
  if (m) out += "const fs = require(\"fs\");\n";
  out += "\n";
  // A CommonJS script has no top-level await: the sample runs inside an async function.
  std::string body;
  if (m) {
    body += "const formData = new FormData();\n";
    for (const auto& p : m->parts) {
      if (p.isFile)
        body += "formData.append(" + js_string(p.name) + ", new Blob([fs.readFileSync(" + js_string(p.value) + ")]), " +
                js_string(file_name(p.value)) + ");\n";
      else body += "formData.append(" + js_string(p.name) + ", " + js_string(p.value) + ");\n";
    }
    body += "\n";
  }
  body += "const response = await axios.request({\n";
  body += "  method: " + js_string(util::lower_ascii(r.method)) + ",\n";
  body += "  url: " + js_string(r.url) + ",\n";
  Pairs headers = headers_for_form_data(r);
  if (!headers.empty()) body += "  headers: " + js_object(headers) + ",\n";
  if (const auto* f = std::get_if<BodyForm>(&r.body)) {
    body += "  data: new URLSearchParams(" + js_object(f->fields) + "),\n";
  } else if (m) {
    body += "  data: formData,\n";
  } else if (const auto* t = text_body(r)) {
    if (auto v = json_body(r.headers, *t)) body += "  data: " + nested_json(*v) + ",\n";
    else body += "  data: " + js_string(*t) + ",\n";
  }
  body +=
      "  // Return non-2xx responses instead of throwing.\n"
      "  validateStatus: () => true,\n"
      "});\n\n"
      "console.log(response.status);\n"
      "console.log(response.data);\n";
  out += "(async () => {\n" + indent_lines(body) + "})();\n";
  return out;
}

std::string python_requests(const ResolvedRequest& r) {
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  const auto* t = text_body(r);
  std::optional<json::Value> json_value = t ? json_body(r.headers, *t) : std::nullopt;
  std::string out = "import requests\n\nurl = " + js_string(r.url) + "\n";
  std::vector<std::string> keywords;

  Pairs headers;
  for (const auto& h : r.headers)
    if (!((m || json_value) && util::iequals_ascii(h.first, "content-type"))) headers.push_back(h);
  if (!headers.empty()) {
    out += "headers = " + python_dict(headers) + "\n";
    keywords.push_back("headers=headers");
  }
  std::string data_keyword, files_keyword;
  if (const auto* f = std::get_if<BodyForm>(&r.body)) {
    out += "payload = " + python_dict(f->fields) + "\n";
    data_keyword = "data=payload";
  } else if (m) {
    Pairs fields = multipart_values(*m, false);
    Pairs files = multipart_values(*m, true);
    if (!fields.empty()) {
      out += "payload = " + python_dict(fields) + "\n";
      data_keyword = "data=payload";
    }
    if (!files.empty()) {
      out += "files = {\n";
      for (const auto& [key, path] : files) out += "    " + js_string(key) + ": open(" + js_string(path) + ", \"rb\"),\n";
      out += "}\n";
      files_keyword = "files=files";
    }
  } else if (json_value) {
    out += "payload = " + python_literal(*json_value) + "\n";
    data_keyword = "json=payload";
  } else if (t) {
    out += "payload = " + js_string(*t) + "\n";
    data_keyword = "data=payload";
  }
  if (!data_keyword.empty()) keywords.push_back(data_keyword);
  if (!files_keyword.empty()) keywords.push_back(files_keyword);

  out += "\nresponse = requests.request(" + js_string(r.method) + ", url";
  for (const auto& k : keywords) out += ", " + k;
  out += ")\n\nprint(response.status_code)\nprint(response.text)\n";
  return out;
}

}  // namespace molvek::codegen
