// The command line and the scripting targets: curl, JavaScript fetch, Node.js axios, Python requests.

#include <algorithm>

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

bool has_content_type(const Pairs& headers) { return has_header(headers, "content-type"); }

// Whether JSON written again from the value (compact) differs from the text as sent.
bool respaced(const json::Value& value, std::string_view text) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace) != text;
}

// The pairs as an array of two-element arrays, at two spaces of indentation.
std::string js_pairs(const Pairs& pairs) {
  if (pairs.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& [name, value] : pairs) out += "    [" + js_string(name) + ", " + js_string(value) + "],\n";
  return out + "  ]";
}

// Headers as one object: a name met again takes an array of its values (axios sends each as a line).
std::string js_header_object(const Pairs& headers) {
  if (headers.empty()) return "{}";
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  for (const auto& [name, value] : headers) {
    auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return util::iequals_ascii(g.first, name); });
    if (it == grouped.end()) grouped.push_back({name, {value}});
    else it->second.push_back(value);
  }
  std::string out = "{\n";
  for (const auto& [name, values] : grouped) {
    out += "    " + js_string(name) + ": ";
    if (values.size() == 1) {
      out += js_string(values[0]);
    } else {
      out += "[";
      for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + js_string(values[i]);
      out += "]";
    }
    out += ",\n";
  }
  return out + "  }";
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

// A word of --form in double quotes: curl reads no file, no option and no "=" in it, and a
// backslash escapes the next character.
std::string form_word(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

namespace {

// The settings as curl options, and what curl cannot be told as comment lines.
void curl_settings(const ResolvedRequest& r, const SampleSettings& s, bool follows, std::vector<std::string>& parts,
                   std::string& notes) {
  if (follows) {
    parts.push_back("--location --max-redirs " + std::to_string(s.maxRedirects));
    if (has_header(r.headers, "content-type") && r.method != "HEAD" && !std::holds_alternative<BodyMultipart>(r.body))
      notes += "# curl keeps Content-Type on the GET a 303 (or a 301 or 302 after POST) asks for; Molvek drops it.\n";
    if (r.method != "GET" && r.method != "HEAD" && r.method != "POST")
      notes += "# curl asks again with the same method after a 303; Molvek asks with GET.\n";
  }
  parts.push_back("--max-time " + seconds_text(s.timeoutMs));
  if (s.proxy == SampleSettings::Proxy::none) parts.push_back("--noproxy " + shell_quote("*"));
  if (s.proxy == SampleSettings::Proxy::manual) {
    parts.push_back("--proxy " + shell_quote(s.proxyUrl));
    if (s.proxyUser) parts.push_back("--proxy-user " + shell_quote(*s.proxyUser + ":" + s.proxyPassword));
  }
  if (s.insecure) parts.push_back("--insecure");
  if (!s.caFiles.empty()) {
    parts.push_back("--cacert " + shell_quote(s.caFiles.front()));
    if (s.caFiles.size() > 1) notes += "# curl trusts one CA file: Molvek trusts every enabled one.\n";
    if (s.systemCa) notes += "# With --cacert curl trusts that file alone; Molvek trusts the system's certificates too.\n";
  }
  if (const auto& c = s.clientCert) {
    if (!c->pfxPath.empty()) {
      parts.push_back("--cert-type P12 --cert " + shell_quote(c->pfxPath + (c->passphrase.empty() ? "" : ":" + c->passphrase)));
    } else {
      parts.push_back("--cert " + shell_quote(c->certPath));
      if (!c->keyPath.empty() && c->keyPath != c->certPath) parts.push_back("--key " + shell_quote(c->keyPath));
    }
  }
}

}  // namespace

std::string curl(const ResolvedRequest& r, const SampleSettings& settings) {
  std::vector<std::string> parts;
  std::string notes;
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  const bool follows = settings.followRedirects && no_follow_note(r).empty();
  if (settings.followRedirects && !follows) notes += "# " + no_follow_note(r) + "\n";
  // The URL goes after --url: a bare word starting with "-" would be an option of curl's own
  // ("-K/path" reads a config), and quotes only stop the shell. Every other value is the
  // argument of the option before it. curl reads "{}[]" as a pattern of URLs unless --globoff.
  const std::string url = (r.url.find_first_of("{}[]") != std::string::npos ? "--globoff --url " : "--url ") + shell_quote(r.url);
  // --request HEAD waits for a body that never comes; --head asks for the headers alone.
  // A POST with a body is curl's own POST, which a 301 or 302 turns into a GET as the engine
  // does; --request POST would keep it a POST on every hop.
  const bool own_post = follows && r.method == "POST" && !std::holds_alternative<std::monostate>(r.body) && !(m && m->parts.empty()) &&
                        !(std::holds_alternative<BodyForm>(r.body) && std::get<BodyForm>(r.body).fields.empty());
  if (r.method == "HEAD") parts.push_back("curl --head " + url);
  else if (own_post) parts.push_back("curl " + url);
  else parts.push_back("curl --request " + shell_method(r.method) + " " + url);
  if (follows && r.method == "POST" && !own_post) notes += "# curl asks again with POST after a 301 or 302; Molvek asks with GET.\n";
  curl_settings(r, settings, follows, parts, notes);
  for (const auto& [name, value] : r.headers) {
    // curl adds its boundary to a multipart type the user set; one holding a boundary already
    // would then name two, and the engine sends its own anyway.
    if (m && util::iequals_ascii(name, "content-type") && (m->parts.empty() || util::lower_ascii(value).find("boundary=") != std::string::npos)) continue;
    // "Name: " with nothing after it removes a header in curl; "Name;" sends it empty.
    if (value.empty()) parts.push_back("--header " + shell_quote(name + ";"));
    else parts.push_back("--header " + shell_quote(name + ": " + value));
  }
  std::string piped;  // a body that no argument can hold comes from printf on standard input
  // HEAD goes without a body, as the engine sends it (--head with a body is an error to curl).
  const resolve::ResolvedBody none;
  const resolve::ResolvedBody& body = r.method == "HEAD" ? none : r.body;
  const auto* form_parts = std::get_if<BodyMultipart>(&body);
  if (const auto* t = std::get_if<BodyText>(&body)) {
    // --data-raw adds a form Content-Type; the request has none, and "Content-Type:" removes it.
    if (!has_content_type(r.headers)) parts.push_back("--header " + shell_quote("Content-Type:"));
    if (t->text.find('\0') == std::string::npos) {
      parts.push_back("--data-raw " + shell_quote(t->text));
    } else {
      // An argument ends at a NUL byte: printf writes it from "\000", "%" and "\" escaped.
      std::string format;
      for (char c : t->text) {
        if (c == '\0') format += "\\000";
        else if (c == '%') format += "%%";
        else if (c == '\\') format += "\\\\";
        else format += c;
      }
      piped = "printf " + shell_quote(format) + " | ";
      parts.push_back("--data-binary @-");
    }
  } else if (const auto* f = std::get_if<BodyForm>(&body)) {
    // curl encodes only the value; the name goes out as written, and a name holding "@" would
    // make curl read a file. Encoding it as the HTTP engine does sends the same bytes.
    for (const auto& [name, value] : f->fields) {
      // "=value" is a value without a name to --data-urlencode, which then sends no "=".
      if (name.empty()) parts.push_back("--data-raw " + shell_quote("=" + http::percent_encode(value)));
      // An argument ends at a NUL byte: such a pair goes encoded, as the engine encodes it.
      else if ((name + value).find('\0') != std::string::npos)
        parts.push_back("--data-raw " + shell_quote(http::percent_encode(name) + "=" + http::percent_encode(value)));
      else parts.push_back("--data-urlencode " + shell_quote(http::percent_encode(name) + "=" + value));
    }
  } else if (form_parts && form_parts->parts.empty()) {
    // --form with nothing to send sends no body at all: the empty form goes as the engine
    // writes one, its closing delimiter alone.
    parts.push_back("--header " + shell_quote("Content-Type: multipart/form-data; boundary=molvek-empty-form"));
    parts.push_back("--data-binary " + shell_quote("--molvek-empty-form--\r\n"));
  } else if (form_parts) {
    for (const auto& p : form_parts->parts) {
      // curl writes a file name's tab or backslash its own way: such a part names itself too.
      const std::string shown = p.isFile ? file_name(p.value) : std::string();
      const bool odd_file = p.isFile && (http::form_data_name(shown) != shown || shown.find('\\') != std::string::npos);
      if (p.name.find('=') != std::string::npos || odd_file) {
        // The name of --form ends at its first "=": the part's own Content-Disposition, written as
        // the engine writes it, names this one (curl then writes none of its own).
        std::string disposition = "Content-Disposition: form-data; name=\"" + http::form_data_name(p.name) + "\"";
        if (p.isFile) disposition += "; filename=\"" + http::form_data_name(file_name(p.value)) + "\"";
        // The engine's type as a header of the part: ";type=" cannot hold its ";".
        const std::string type = p.isFile ? ";headers=" + form_word("Content-Type: " + part_type(p)) : "";
        parts.push_back("--form " + shell_quote("x=" + std::string(p.isFile ? "@" : "") + form_word(p.value) + type + ";headers=" + form_word(disposition)));
      } else if (p.isFile) {
        parts.push_back("--form " + shell_quote(p.name + "=@" + form_word(p.value) + ";headers=" + form_word("Content-Type: " + part_type(p))));
      }
      // --form reads a leading "@" or "<" as a file and ";type=" or ";filename=" anywhere as
      // part options: a text value goes out as it is only through --form-string.
      else parts.push_back("--form-string " + shell_quote(p.name + "=" + p.value));
    }
  }
  std::string out = notes + piped;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " \\\n  ";
    out += parts[i];
  }
  return out;
}

namespace {

// What fetch cannot be told of the settings, as comment lines: it takes no proxy and no TLS
// setting, and follows up to 20 redirects.
std::string fetch_notes(const SampleSettings& s, bool follows) {
  std::string out;
  if (follows) out += "// fetch follows up to 20 redirects; Molvek follows " + std::to_string(s.maxRedirects) + ".\n";
  if (s.proxy == SampleSettings::Proxy::manual)
    out += "// fetch takes no proxy: Molvek sends this request through " + js_string(s.proxyUrl) +
           (s.proxyUser ? " with Proxy-Authorization" : "") + ".\n";
  if (s.insecure) out += "// fetch always verifies the server's certificate; Molvek does not verify it for this host.\n";
  if (!s.caFiles.empty()) out += "// fetch takes no CA file; Molvek also trusts " + js_string(s.caFiles.front()) + (s.caFiles.size() > 1 ? " and more" : "") + ".\n";
  if (s.clientCert) out += "// fetch offers no client certificate; Molvek offers the one set for this host.\n";
  return out;
}

// The settings of the axios request, and its https agent's: redirects, time limit, proxy, TLS.
std::string axios_settings(const ResolvedRequest& r, const SampleSettings& s, bool follows, std::string& notes) {
  std::string out = "  maxRedirects: " + std::to_string(follows ? s.maxRedirects : 0) + ",\n";
  out += "  signal: AbortSignal.timeout(" + std::to_string(s.timeoutMs) + "),\n";
  if (s.proxy == SampleSettings::Proxy::none) out += "  proxy: false,\n";
  if (s.proxy == SampleSettings::Proxy::manual) {
    const auto scheme = s.proxyUrl.substr(0, s.proxyUrl.find("://"));
    const auto [name, port] = proxy_host(s);
    out += "  proxy: {\n    protocol: " + js_string(scheme) + ",\n    host: " + js_string(name) + ",\n    port: " +
           std::to_string(port) + ",\n";
    if (s.proxyUser) out += "    auth: { username: " + js_string(*s.proxyUser) + ", password: " + js_string(s.proxyPassword) + " },\n";
    out += "  },\n";
    if (r.url.starts_with("https:"))
      notes += "// axios hands an https request to the proxy without a CONNECT tunnel; Molvek tunnels it.\n";
  }
  std::string agent;
  if (s.insecure) agent += "    rejectUnauthorized: false,\n";
  if (!s.caFiles.empty()) {
    agent += "    ca: [";
    if (s.systemCa) agent += "...tls.rootCertificates, ";
    for (std::size_t i = 0; i < s.caFiles.size(); ++i) agent += (i ? ", " : "") + std::string("fs.readFileSync(") + js_string(s.caFiles[i]) + ")";
    agent += "],\n";
  }
  if (const auto& c = s.clientCert) {
    if (!c->pfxPath.empty()) {
      agent += "    pfx: fs.readFileSync(" + js_string(c->pfxPath) + "),\n    passphrase: " + js_string(c->passphrase) + ",\n";
    } else {
      agent += "    cert: fs.readFileSync(" + js_string(c->certPath) + "),\n";
      agent += "    key: fs.readFileSync(" + js_string(key_file(*c)) + "),\n";
    }
  }
  if (!agent.empty()) out += "  httpsAgent: new https.Agent({\n" + agent + "  }),\n";
  return out;
}

bool axios_agent(const SampleSettings& s) { return s.insecure || !s.caFiles.empty() || s.clientCert; }

}  // namespace

std::string javascript_fetch(const ResolvedRequest& r, const SampleSettings& settings) {
  std::string out;
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  if (m) {
    out += "const formData = new FormData();\n";
    for (const auto& p : m->parts) {
      if (p.isFile)
        out += "formData.append(" + js_string(p.name) + ", fileInput.files[0], " + js_string(http::form_data_name(file_name(p.value))) +
               "); // file: " + js_string(p.value) + "\n";
      else out += "formData.append(" + js_string(p.name) + ", " + js_string(p.value) + ");\n";
    }
    out += "\n";
  }
  Pairs headers = headers_for_form_data(r);
  const bool own_framing = has_header(headers, "transfer-encoding");
  std::string refused_names;
  for (std::string_view own : {"Connection", "Upgrade", "Expect", "Keep-Alive"})
    if (has_header(headers, own)) refused_names += (refused_names.empty() ? "" : ", ") + std::string(own);
  std::erase_if(headers, [](const auto& h) {
    return util::iequals_ascii(h.first, "transfer-encoding") || util::iequals_ascii(h.first, "connection") ||
           util::iequals_ascii(h.first, "upgrade") || util::iequals_ascii(h.first, "expect") || util::iequals_ascii(h.first, "keep-alive");
  });
  if (!refused_names.empty())
    out += "// fetch refuses a program's own " + refused_names + ": Molvek sends the ones of this request, this sample none.\n";
  const auto* t = text_body(r);
  const bool bodiless_method = r.method == "GET" || r.method == "HEAD";
  if (any_non_ascii_value(headers))
    out += "// fetch sends a header value as Latin-1 and refuses other characters; Molvek sends UTF-8.\n";
  if (repeats_names(headers)) out += "// fetch joins the values of a repeated header into one line, with \", \".\n";
  if (has_header(headers, "host")) out += "// fetch sends the URL's host as Host, never the one set here; Molvek sends the one set here.\n";
  if (r.method == "CONNECT" || r.method == "TRACE" || r.method == "TRACK")
    out += "// fetch refuses the method " + r.method + "; Molvek sends it.\n";
  if (own_framing)
    out += "// fetch refuses a program's own Transfer-Encoding; Molvek sends the body chunked, as this request's asks.\n";
  if (raw_url_characters(r.url))
    out += "// fetch writes some of {}|^` in the URL's path percent-encoded; Molvek sends them as they are written here.\n";
  if (whatwg_resolved_path(r.url))
    out += "// fetch resolves \"%2e\" segments and reads \"\\\" as \"/\" in the URL's path; Molvek sends the path as written here.\n";
  if (m && std::any_of(m->parts.begin(), m->parts.end(), [](const auto& p) { return !p.isFile && lone_line_break(p.value); }))
    out += "// FormData writes a lone CR or LF of a text value as CRLF; Molvek sends the value as it is.\n";
  const std::string no_follow = no_follow_note(r);
  if (!no_follow.empty() && settings.followRedirects) out += "// " + no_follow + "\n";
  const bool follows = settings.followRedirects && no_follow.empty();
  out += fetch_notes(settings, follows);
  const std::optional<json::Value> literal = t && !bodiless_method ? literal_json(r.headers, *t) : std::nullopt;
  if (literal && respaced(*literal, *t))
    out += "// JSON.stringify writes the body without the blanks of the text Molvek sends: the same JSON value.\n";
  if (bodiless_method && !std::holds_alternative<std::monostate>(r.body))
    out += r.method == "HEAD" ? "// Molvek sends HEAD without its body, as this sample does.\n"
                              : "// fetch refuses a body on GET: Molvek sends one, this sample leaves it out.\n";
  out += "const response = await fetch(" + js_string(r.url) + ", {\n";
  out += "  method: " + js_string(r.method) + ",\n";
  if (!follows) out += "  redirect: \"manual\",\n";
  out += "  signal: AbortSignal.timeout(" + std::to_string(settings.timeoutMs) + "),\n";
  if (!headers.empty()) {
    if (repeats_names(headers)) out += "  headers: new Headers(" + js_pairs(headers) + "),\n";
    else out += "  headers: " + js_object(headers) + ",\n";
  }
  // GET and HEAD get no body line (see the comment above).
  if (const auto* f = std::get_if<BodyForm>(&r.body); f && !bodiless_method) {
    out += "  body: new URLSearchParams(" + js_pairs(f->fields) + "),\n";
  } else if (m && !bodiless_method) {
    out += "  body: formData,\n";
  } else if (t && !bodiless_method) {
    if (literal) out += "  body: JSON.stringify(" + nested_json(*literal) + "),\n";
    // A text body makes fetch add "text/plain;charset=UTF-8"; bytes carry no type, as the request.
    else if (!has_content_type(r.headers)) out += "  body: new TextEncoder().encode(" + js_string(*t) + "),\n";
    else out += "  body: " + js_string(*t) + ",\n";
  }
  out += "});\n\nconsole.log(response.status);\nconsole.log(await response.text());\n";
  return out;
}

std::string node_axios(const ResolvedRequest& r, const SampleSettings& settings) {
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  std::string out = "const axios = require(\"axios\");\n";
  if (m || axios_agent(settings)) out += "const fs = require(\"fs\");\n";
  if (axios_agent(settings)) out += "const https = require(\"https\");\n";
  if (!settings.caFiles.empty() && settings.systemCa) out += "const tls = require(\"tls\");\n";
  out += "\n";
  // A CommonJS script has no top-level await: the sample runs inside an async function.
  std::string body;
  if (m) {
    body += "const formData = new FormData();\n";
    for (const auto& p : m->parts) {
      if (p.isFile)
        body += "formData.append(" + js_string(p.name) + ", new Blob([fs.readFileSync(" + js_string(p.value) + ")], { type: " + js_string(part_type(p)) + " }), " +
                js_string(http::form_data_name(file_name(p.value))) + ");\n";
      else body += "formData.append(" + js_string(p.name) + ", " + js_string(p.value) + ");\n";
    }
    body += "\n";
  }
  Pairs headers = headers_for_form_data(r);
  if (any_non_ascii_value(headers))
    body += "// axios sends a header value as Latin-1 and refuses other characters; Molvek sends UTF-8.\n";
  const auto* t = text_body(r);
  const std::optional<json::Value> literal = t ? literal_json(r.headers, *t) : std::nullopt;
  if (literal && respaced(*literal, *t))
    body += "// axios writes the body without the blanks of the text Molvek sends: the same JSON value.\n";
  if (raw_url_characters(r.url))
    body += "// axios writes some of {}|^` in the URL's path percent-encoded; Molvek sends them as they are written here.\n";
  if (whatwg_resolved_path(r.url))
    body += "// axios resolves \"%2e\" segments and reads \"\\\" as \"/\" in the URL's path; Molvek sends the path as written here.\n";
  if (m && std::any_of(m->parts.begin(), m->parts.end(), [](const auto& p) { return !p.isFile && lone_line_break(p.value); }))
    body += "// FormData writes a lone CR or LF of a text value as CRLF; Molvek sends the value as it is.\n";
  const std::string no_follow = no_follow_note(r);
  if (!no_follow.empty() && settings.followRedirects) body += "// " + no_follow + "\n";
  const bool follows = settings.followRedirects && no_follow.empty();
  std::string notes;
  const std::string options = axios_settings(r, settings, follows, notes);
  body += notes;
  body += "const response = await axios.request({\n";
  body += "  method: " + js_string(util::lower_ascii(r.method)) + ",\n";
  body += "  url: " + js_string(r.url) + ",\n";
  // axios gives bytes without a type a form type; false keeps the request without one.
  const bool untyped_text = t && !has_content_type(r.headers);
  // Under a Transfer-Encoding of the request's own Node sends the body chunked; false keeps
  // axios from adding a Content-Length beside it.
  const bool own_framing = has_header(headers, "transfer-encoding");
  if (!headers.empty() || untyped_text) {
    std::string object = js_header_object(headers);
    std::string extra = std::string(untyped_text ? "    \"Content-Type\": false,\n" : "") + (own_framing ? "    \"Content-Length\": false,\n" : "");
    if (!extra.empty()) object = (headers.empty() ? std::string("{\n") : object.substr(0, object.size() - 3)) + extra + "  }";
    body += "  headers: " + object + ",\n";
  }
  if (const auto* f = std::get_if<BodyForm>(&r.body)) {
    body += "  data: new URLSearchParams(" + js_pairs(f->fields) + "),\n";
  } else if (m) {
    body += "  data: formData,\n";
  } else if (t) {
    if (literal) {
      body += "  data: " + nested_json(*literal) + ",\n";
    } else {
      // Bytes go out as they are: a text under a JSON type would become a JSON string, and a
      // text without a type would get a form type.
      body += "  data: Buffer.from(" + js_string(*t) + ", \"utf8\"),\n";
    }
  }
  body += options;
  body +=
      "  // Return non-2xx responses instead of throwing.\n"
      "  validateStatus: () => true,\n"
      "});\n\n"
      "console.log(response.status);\n"
      "console.log(response.data);\n";
  out += "(async () => {\n" + indent_lines(body) + "})();\n";
  return out;
}

std::string python_requests(const ResolvedRequest& r, const SampleSettings& settings) {
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  const auto* t = text_body(r);
  std::optional<json::Value> json_value = t && !has_header(r.headers, "transfer-encoding") ? literal_json(r.headers, *t) : std::nullopt;
  std::string out = "import requests\n\n";
  if (raw_url_characters(r.url) || lone_percent(r.url))
    out += "# requests writes {, }, | and a \"%\" that starts no escape in the URL percent-encoded (and then every \"%\" as %25);"
           " Molvek sends them as they are written here.\n";
  if (whatwg_resolved_path(r.url) && r.url.find('\\') == std::string::npos)
    out += "# requests writes \"%2e\" as \".\" in the URL's path; Molvek sends the path as written here.\n";
  if (m && m->parts.empty()) out += "# requests sends no body for a form without fields; Molvek sends an empty multipart body.\n";
  const std::string no_follow = no_follow_note(r);
  if (!no_follow.empty() && settings.followRedirects) out += "# " + no_follow + "\n";
  const bool follows = settings.followRedirects && no_follow.empty();
  out += "# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.\n";
  if (settings.caFiles.size() > 1) out += "# requests trusts one CA file: Molvek trusts every enabled one.\n";
  if (!settings.caFiles.empty() && settings.systemCa)
    out += "# With a CA file requests trusts that file alone; Molvek trusts the system's certificates too.\n";
  if (settings.clientCert && !settings.clientCert->pfxPath.empty())
    out += "# requests takes no PKCS#12 archive: Molvek offers the client certificate in " + js_string(settings.clientCert->pfxPath) + ".\n";
  out += "url = " + js_string(r.url) + "\n";
  std::vector<std::string> keywords;

  // requests sets "application/json" for json= itself; any other spelling is kept.
  auto dropped = [&](const std::pair<std::string, std::string>& h) {
    if (!util::iequals_ascii(h.first, "content-type")) return false;
    return m || (json_value && h.second == "application/json");
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  for (const auto& h : r.headers) {
    if (dropped(h)) continue;
    auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return util::iequals_ascii(g.first, h.first); });
    if (it == grouped.end()) grouped.push_back({h.first, {h.second}});
    else it->second.push_back(h.second);
  }
  if (!grouped.empty()) {
    std::string notes, dict = "{\n";
    for (const auto& [name, values] : grouped) {
      // Cookies are joined as one Cookie header joins them (RFC 6265), other values as a list.
      const std::string joint = util::iequals_ascii(name, "cookie") ? "; " : ", ";
      std::string value;
      for (const auto& v : values) value += (value.empty() ? "" : joint) + v;
      if (values.size() > 1)
        notes += "# requests sends one line per header name: the values of " + js_string(name) + " are joined with " + js_string(joint) + ".\n";
      std::string_view trimmed = value;
      while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
      if (trimmed.size() != value.size())
        notes += "# requests refuses blanks at the start of a header value: " + js_string(name) + " goes without them, as a server reads it.\n";
      // Bytes go out as they are; a text would be sent as Latin-1.
      dict += "    " + js_string(name) + ": " + js_string(trimmed) + (non_ascii(trimmed) ? ".encode(\"utf-8\")" : "") + ",\n";
    }
    out += notes + "headers = " + dict + "}\n";
    keywords.push_back("headers=headers");
  }
  std::string data_keyword, files_keyword;
  if (const auto* f = std::get_if<BodyForm>(&r.body)) {
    // A list of pairs keeps a repeated name and the order.
    out += "payload = [\n";
    for (const auto& [name, value] : f->fields) out += "    (" + js_string(name) + ", " + js_string(value) + "),\n";
    out += "]\n";
    data_keyword = "data=payload";
  } else if (m) {
    // Every field is a files= entry, in order: with data= a form without files would go out
    // url-encoded. A text field has no file name (None).
    for (const auto& p : m->parts)
      if (p.name.find('\\') != std::string::npos || (p.isFile && file_name(p.value).find('\\') != std::string::npos)) {
        out += "# urllib3 writes a backslash in a field name twice (in a file name too); Molvek, like browsers, once.\n";
        break;
      }
    out += "files = [\n";
    for (const auto& p : m->parts) {
      if (p.isFile)
        out += "    (" + js_string(p.name) + ", (" + js_string(http::form_data_name(file_name(p.value))) + ", open(" + js_string(p.value) + ", \"rb\"), " +
               js_string(part_type(p)) + ")),\n";
      else out += "    (" + js_string(p.name) + ", (None, " + js_string(p.value) + ")),\n";  // urllib3 writes a str as UTF-8
    }
    out += "]\n";
    files_keyword = "files=files";
  } else if (json_value) {
    out += "# requests spaces the body (\", \", \": \") and writes non-ASCII as \\u escapes: the same JSON value as Molvek's.\n";
    out += "payload = " + python_literal(*json_value) + "\n";
    data_keyword = "json=payload";
  } else if (t) {
    out += "payload = " + js_string(*t) + "\n";
    // The UTF-8 bytes: a text would go out as Latin-1, or fail outside it. Under a
    // Transfer-Encoding of the request's own they go as a stream, which requests sends chunked
    // and without a length, as Molvek does.
    data_keyword = has_header(r.headers, "transfer-encoding") ? "data=iter([payload.encode(\"utf-8\")])" : "data=payload.encode(\"utf-8\")";
  }
  if (!data_keyword.empty()) keywords.push_back(data_keyword);
  if (!files_keyword.empty()) keywords.push_back(files_keyword);
  if (!follows) keywords.push_back("allow_redirects=False");
  keywords.push_back("timeout=" + seconds_text(settings.timeoutMs));
  if (settings.proxy == SampleSettings::Proxy::manual) {
    const std::string proxy = js_string(proxy_url_with_credentials(settings));
    keywords.push_back("proxies={\"http\": " + proxy + ", \"https\": " + proxy + "}");
  }
  if (settings.insecure) keywords.push_back("verify=False");
  else if (!settings.caFiles.empty()) keywords.push_back("verify=" + js_string(settings.caFiles.front()));
  if (const auto& c = settings.clientCert; c && c->pfxPath.empty()) {
    if (c->keyPath.empty() || c->keyPath == c->certPath) keywords.push_back("cert=" + js_string(c->certPath));
    else keywords.push_back("cert=(" + js_string(c->certPath) + ", " + js_string(c->keyPath) + ")");
  }

  out += "\nsession = requests.Session()\n";
  if (follows) out += "session.max_redirects = " + std::to_string(settings.maxRedirects) + "\n";
  // Direct, whatever the environment's proxy says.
  if (settings.proxy == SampleSettings::Proxy::none) out += "session.trust_env = False\n";
  out += "response = session.request(" + js_string(r.method) + ", url";
  for (const auto& k : keywords) out += ", " + k;
  out += ")\n\nprint(response.status_code)\nprint(response.text)\n";
  return out;
}

}  // namespace molvek::codegen
