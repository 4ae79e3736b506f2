// The compiled-language targets: Rust reqwest, Go net/http, C# HttpClient, Java HttpClient.

#include <set>

#include "core/codegen/codegen.hpp"
#include "core/http/encoding.hpp"
#include "core/util/text.hpp"

namespace molvek::codegen {

using resolve::BodyForm;
using resolve::BodyMultipart;
using resolve::BodyText;

namespace {

// The match ignores ASCII case, as HTTP header names do. The generators use it to leave out the
// request's own Content-Type where a multipart body brings one with a boundary chosen at run time.
bool is_content_type(std::string_view name) { return util::iequals_ascii(name, "content-type"); }

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (util::iequals_ascii(name, n)) return true;
  return false;
}

// The URL with what java.net.URI refuses in a path or query percent-encoded: the characters
// outside RFC 2396, and a "%" that starts no escape.
std::string uri_acceptable(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t path = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
  // A URL that is only a scheme and an authority comes back unchanged.
  if (path == std::string_view::npos) return std::string(url);
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The authority is copied as it is. The brackets of an IPv6 address such as "[::1]" must
  // survive, and the loop below would escape them.
  std::string out(url.substr(0, path));
  for (std::size_t i = path; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // A "%" counts as an escape only with two hex digits behind it inside the URL. "/a%zz%20"
    // becomes "/a%25zz%20": the first "%" is escaped itself, the second is kept and its digits
    // follow as plain characters.
    const bool escape = c == '%' && i + 2 < url.size() && util::hex_digit(url[i + 1]) >= 0 && util::hex_digit(url[i + 2]) >= 0;
    // The fragment is appended raw, mark included, and ends the loop.
    if (c == '#') {
      out.append(url.substr(i));
      break;
    }
    // The byte is unsigned, so UTF-8 bytes fall in the range from 0x7F up and are escaped one by
    // one: "é" (C3 A9) becomes "%C3%A9". A signed char would be negative there and index outside
    // kHex.
    if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}[]").find(static_cast<char>(c)) != std::string_view::npos || (c == '%' && !escape)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The path of a URL (between its authority and its query); empty without one.
std::string_view url_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path == std::string_view::npos) return {};
  return url.substr(path, url.find_first_of("?#", path) - path);
}

}  // namespace

// The sample is written from top to bottom in one pass: client builder, multipart form if there is
// one, then the request chain. Each "?" in the generated code relies on main returning a Result
// with a boxed error, which takes the different error types of files, proxy and TLS.
std::string rust_reqwest(const ResolvedRequest& r, const SampleSettings& settings) {
  std::string out =
      "// Cargo.toml: reqwest = { version = \"0.12\", features = [\"multipart\", \"stream\"] }, tokio = { version = \"1\", "
      "features = [\"full\"] }\n"
      "\n"
      "#[tokio::main]\n"
      "async fn main() -> Result<(), Box<dyn std::error::Error>> {\n"
      "";
  // A note that is not empty turns redirects off in the sample even if the settings ask for them.
  // It is printed only in that case, because with redirects off in the settings the sample does
  // not differ.
  const std::string no_follow = no_follow_note(r);
  if (!no_follow.empty() && settings.followRedirects) out += "    // " + no_follow + "\n";
  const bool follows = settings.followRedirects && no_follow.empty();
  out += "    let client = reqwest::Client::builder()\n";
  // The policy is always written out, since reqwest follows redirects by default when it is told
  // nothing.
  out += follows ? "        .redirect(reqwest::redirect::Policy::limited(" + std::to_string(settings.maxRedirects) + "))\n"
                 : "        .redirect(reqwest::redirect::Policy::none())\n";
  out += "        .timeout(std::time::Duration::from_millis(" + std::to_string(settings.timeoutMs) + "))\n";
  // reqwest takes proxies from the system by default, so "none" has to be said explicitly. A
  // setting that is neither none nor manual writes nothing and leaves that default in place.
  if (settings.proxy == SampleSettings::Proxy::none) out += "        .no_proxy()\n";
  if (settings.proxy == SampleSettings::Proxy::manual) {
    // The "?" unwraps the parsed proxy first, so basic_auth is chained on the Proxy itself and the
    // parenthesis that closes .proxy( comes last.
    out += "        .proxy(reqwest::Proxy::all(" + rust_string(settings.proxyUrl) + ")?";
    if (settings.proxyUser) out += ".basic_auth(" + rust_string(*settings.proxyUser) + ", " + rust_string(settings.proxyPassword) + ")";
    out += ")\n";
  }
  if (settings.insecure) out += "        .danger_accept_invalid_certs(true)\n";
  // The sample reads each file when it runs, so the paths must exist on the machine that runs it,
  // not only where it was generated.
  for (const auto& ca : settings.caFiles)
    out += "        .add_root_certificate(reqwest::Certificate::from_pem(&std::fs::read(" + rust_string(ca) + ")?)?)\n";
  // The built-in roots are switched off only when CA files take their place. Without this test on
  // caFiles the sample would be left with no root to check a server against.
  if (!settings.caFiles.empty() && !settings.systemCa) out += "        .tls_built_in_root_certs(false)\n";
  // A PKCS#12 path wins over a certificate and key pair. The pair is used only when pfxPath is
  // empty.
  if (const auto& c = settings.clientCert) {
    if (!c->pfxPath.empty())
      out += "        .identity(reqwest::Identity::from_pkcs12_der(&std::fs::read(" + rust_string(c->pfxPath) + ")?, " + rust_string(c->passphrase) + ")?)\n";
    else
      out += "        .identity(reqwest::Identity::from_pkcs8_pem(&std::fs::read(" + rust_string(c->certPath) + ")?, &std::fs::read(" +
             rust_string(key_file(*c)) + ")?)?)\n";
  }
  out += "        .build()?;\n";
  // This pointer is null for other bodies. It is tested again below to skip the Content-Type
  // header and to attach the form.
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  if (m) {
    out += "    let form = reqwest::multipart::Form::new()";
    for (const auto& p : m->parts) {
      // Reading a file part is asynchronous and can fail, so its call ends in ".await?" before the
      // next part is chained on. It is also what needs the "stream" feature named in the sample's
      // first line. For a file part, value holds the path.
      if (p.isFile) out += "\n        .file(" + rust_string(p.name) + ", " + rust_string(p.value) + ").await?";
      else out += "\n        .text(" + rust_string(p.name) + ", " + rust_string(p.value) + ")";
    }
    out += ";\n";
  }
  // These are the methods with a constant in reqwest::Method. The lookup is case-sensitive: "GET"
  // gives reqwest::Method::GET, while "get" or "PROPFIND" goes through from_bytes, which can fail
  // and so carries a "?".
  static const std::set<std::string_view> kKnown = {"GET", "PUT", "POST", "HEAD", "PATCH", "TRACE", "DELETE", "OPTIONS", "CONNECT"};
  std::string method = kKnown.count(r.method) ? "reqwest::Method::" + r.method
                                              : "reqwest::Method::from_bytes(b" + rust_string(r.method) + ")?";
  out += "\n";
  if (any_non_ascii_value(r.headers))
    out += "    // reqwest refuses a header value written as a str outside visible ASCII; Molvek sends UTF-8.\n";
  if (std::holds_alternative<BodyForm>(r.body)) {
    for (const auto& [name, value] : r.headers)
      if (is_content_type(name) && value.find(';') != std::string::npos)
        out += "    // .form() sets its own Content-Type and drops the parameters of " + js_string(value) + ".\n";
  }
  out += "    let response = client\n        .request(" + method + ", " + rust_string(r.url) + ")\n";
  for (const auto& [name, value] : r.headers) {
    // reqwest writes the multipart type itself with the boundary of the form. A type copied from
    // the request would name a boundary that the body does not use.
    if (m && is_content_type(name)) continue;
    out += "        .header(" + rust_string(name) + ", " + rust_string(value) + ")\n";
  }
  if (const auto* f = std::get_if<BodyForm>(&r.body)) {
    // The fields are written as an array of pairs, so a name that occurs twice keeps both values,
    // in their order.
    out += "        .form(&[";
    for (std::size_t i = 0; i < f->fields.size(); ++i) {
      if (i) out += ", ";
      out += "(" + rust_string(f->fields[i].first) + ", " + rust_string(f->fields[i].second) + ")";
    }
    out += "])\n";
  } else if (m) {
    out += "        .multipart(form)\n";
  } else if (const auto* t = std::get_if<BodyText>(&r.body)) {
    out += "        .body(" + rust_string(t->text) + ")\n";
  }
  // The status is printed before the body because text() consumes the response, and the Rust
  // compiler would reject a use after it.
  out +=
      "        .send()\n"
      "        .await?;\n"
      "\n"
      "    println!(\"{}\", response.status());\n"
      "    println!(\"{}\", response.text().await?);\n"
      "    Ok(())\n"
      "}\n";
  return out;
}

namespace {

// The lines of a Go redirect hook that drop NAMES once any hop has changed origin, as the
// engine drops them; nothing without names.
std::string go_credential_drop(const std::vector<std::string>& names) {
  // Once crossed, the state lasts: on a way from A to B and back to A, the loop over via still
  // finds the step between A and B. Comparing only the last hop would give the credentials back on
  // a later hop within A. URL.Host includes the port, so a change of port counts too.
  if (names.empty()) return {};
  std::string out =
      "\t\t\t// Molvek sends these to no other origin: gone once a hop has left the first one.\n"
      "\t\t\tlast := via[len(via)-1].URL\n"
      "\t\t\tcrossed := req.URL.Scheme != last.Scheme || req.URL.Host != last.Host\n"
      "\t\t\tfor i := 1; i < len(via); i++ {\n"
      "\t\t\t\tcrossed = crossed || via[i].URL.Scheme != via[i-1].URL.Scheme || via[i].URL.Host != via[i-1].URL.Host\n"
      "\t\t\t}\n"
      "\t\t\tif crossed {\n";
  // Header.Del puts the name into Go's canonical form, so the case in which the request spelled it
  // does not matter.
  for (const auto& n : names) out += "\t\t\t\treq.Header.Del(" + js_string(n) + ")\n";
  return out + "\t\t\t}\n";
}

// The client of a Go sample: time limit, redirects (the engine's limit; no Referer of Go's own,
// which would carry the URL, its query's API key too, to the next host), proxy and TLS.
std::string go_client(const ResolvedRequest& r, const SampleSettings& s, std::set<std::string>& imports) {
  // Go refuses to compile a file with an unused import, so each insertion into imports stands
  // beside the code that uses the package. The caller must write its import block after this call.
  imports.insert("time");
  std::string out;
  // Go can be told the engine's rule: its redirect hook drops the credentials once a hop has
  // left the first origin (Go copies the first request's headers into every hop).
  const bool follows = s.followRedirects;
  const std::vector<std::string> credentials = origin_credentials(r);
  std::string transport;
  // The cloned default transport takes its proxy from the environment. Setting it to nil is what
  // makes the sample connect directly.
  if (s.proxy == SampleSettings::Proxy::none) transport += "\ttransport.Proxy = nil\n";
  if (s.proxy == SampleSettings::Proxy::manual) {
    imports.insert("net/url");
    // The user and password travel inside the proxy URL, from which Go's transport makes the
    // Proxy-Authorization header. In the sample, ":=" may declare err again and again because each
    // statement has a new name beside it: proxy, roots, identity.
    transport += "\tproxy, err := url.Parse(" + js_string(proxy_url_with_credentials(s)) + ")\n\tif err != nil {\n\t\tpanic(err)\n\t}\n";
    transport += "\ttransport.Proxy = http.ProxyURL(proxy)\n";
  }
  // The fields of tls.Config are gathered apart from the statements in transport, because roots
  // and identity must be declared before the literal that names them.
  std::string tls;
  if (s.insecure) tls += "\t\tInsecureSkipVerify: true,\n";
  if (!s.caFiles.empty()) {
    imports.insert({"crypto/x509", "os"});
    // With systemCa the files are added to the system's certificates, otherwise to an empty pool,
    // so that they alone are trusted.
    transport += s.systemCa ? "\troots, err := x509.SystemCertPool()\n\tif err != nil {\n\t\tpanic(err)\n\t}\n" : "\troots := x509.NewCertPool()\n";
    // AppendCertsFromPEM reports false when it finds no certificate in the data. The sample then
    // stops at once with the file's name instead of failing later in the TLS handshake.
    for (const auto& ca : s.caFiles)
      transport += "\tif pem, err := os.ReadFile(" + js_string(ca) + "); err != nil || !roots.AppendCertsFromPEM(pem) {\n\t\tpanic(" +
                   js_string("no certificate in " + ca) + ")\n\t}\n";
    tls += "\t\tRootCAs: roots,\n";
  }
  if (const auto& c = s.clientCert) {
    // An archive adds only a comment to the sample and nothing to tls, so it does not cause a
    // transport of its own.
    if (!c->pfxPath.empty()) {
      out += "\t// Go's standard library reads no PKCS#12 archive: Molvek offers the client certificate in " + js_string(c->pfxPath) + ".\n";
    } else {
      // The statement uses the tls package, and the field added after it makes tls non-empty,
      // which is what brings in the crypto/tls import below.
      transport += "\tidentity, err := tls.LoadX509KeyPair(" + js_string(c->certPath) + ", " +
                   js_string(key_file(*c)) + ")\n\tif err != nil {\n\t\tpanic(err)\n\t}\n";
      tls += "\t\tCertificates: []tls.Certificate{identity},\n";
    }
  }
  if (!tls.empty()) {
    imports.insert("crypto/tls");
    transport += "\ttransport.TLSClientConfig = &tls.Config{\n" + tls + "\t}\n";
  }
  // The default transport is cloned so that its other settings stay and the shared one is not
  // changed. When nothing was set, the sample names no transport and Go uses the default one, with
  // the proxy of the environment.
  if (!transport.empty()) out += "\ttransport := http.DefaultTransport.(*http.Transport).Clone()\n" + transport;
  out += "\tclient := &http.Client{\n\t\tTimeout: " + std::to_string(s.timeoutMs) + " * time.Millisecond,\n";
  if (!transport.empty()) out += "\t\tTransport: transport,\n";
  if (!follows) {
    // ErrUseLastResponse makes Go hand back the 3xx response itself, with its body open and no
    // error.
    out += "\t\tCheckRedirect: func(*http.Request, []*http.Request) error { return http.ErrUseLastResponse },\n";
  } else {
    // via holds the requests already made. With a limit of 5, the fifth redirect arrives with
    // len(via) = 5 and passes, the sixth with 6 and fails. A hook of one's own replaces Go's
    // built-in limit, so the count has to be made here.
    out += "\t\tCheckRedirect: func(req *http.Request, via []*http.Request) error {\n"
           "\t\t\tif len(via) > " + std::to_string(s.maxRedirects) + " {\n"
           "\t\t\t\treturn fmt.Errorf(\"too many redirects (" + std::to_string(s.maxRedirects) + ")\")\n"
           "\t\t\t}\n"
           "\t\t\t// A redirect that turns the request into a GET drops its body's type, as Molvek does.\n"
           "\t\t\tif code, last := req.Response.StatusCode, via[len(via)-1].Method; (code == 303 && last != \"HEAD\") || ((code == 301 || code == 302) && last == \"POST\") {\n"
           "\t\t\t\treq.Header.Del(\"Content-Type\")\n"
           "\t\t\t}\n"
           + go_credential_drop(credentials) +
           "\t\t\t// Go adds a Referer naming the last URL; Molvek sends only the request's own.\n"
           "\t\t\tif own, ok := via[0].Header[\"Referer\"]; ok {\n"
           "\t\t\t\treq.Header[\"Referer\"] = own\n"
           "\t\t\t} else {\n"
           "\t\t\t\treq.Header.Del(\"Referer\")\n"
           "\t\t\t}\n"
           "\t\t\treturn nil\n"
           "\t\t},\n";
  }
  return out + "\t}\n";
}

}  // namespace

// The client text is built first, because it decides part of the imports, but it is placed after
// the request. All imports must be known before the import block is written, so the body's kind
// and its parts are looked at ahead of any output.
std::string go_net_http(const ResolvedRequest& r, const SampleSettings& settings) {
  std::set<std::string> imports = {"fmt", "io", "net/http"};
  const std::string client = go_client(r, settings, imports);
  const auto* text = std::get_if<BodyText>(&r.body);
  const auto* form = std::get_if<BodyForm>(&r.body);
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  if (text) imports.insert("strings");
  if (form) imports.insert({"strings", "net/url"});
  // mime/multipart writes a quote or backslash of a field name or file name after a backslash
  // and a line break raw; such a part gets the header the engine writes.
  auto odd = [](std::string_view text) { return http::form_data_name(text) != text || text.find('\\') != std::string_view::npos; };
  // A file part's header is written here too: its type is the engine's, not mime/multipart's.
  auto odd_name = [&](const resolve::MultipartPart& p) { return p.isFile || odd(p.name); };
  // This first pass over the parts only collects imports. Its tests must agree with those of the
  // loop that writes the parts, or the sample has a missing or an unused import.
  if (m) {
    imports.insert({"bytes", "mime/multipart"});
    for (const auto& p : m->parts) {
      if (p.isFile) imports.insert("os");
      if (odd_name(p)) imports.insert("net/textproto");
    }
  }
  std::string out = "package main\n\nimport (\n";
  // The set gives each package once and in sorted order, however many steps asked for it.
  for (const auto& i : imports) out += "\t\"" + i + "\"\n";
  out += ")\n\nfunc main() {\n";
  if (text) {
    // A backquoted string drops every carriage return, so a text holding one stays escaped.
    // Go refuses a raw U+FEFF anywhere in a source file.
    bool raw = text->text.find('\n') != std::string::npos && text->text.find_first_of("`\r") == std::string::npos &&
               text->text.find("\xEF\xBB\xBF") == std::string::npos;
    // Only a text of several lines goes between backquotes. "a\nb" is written raw, while "a\r\nb",
    // or a text with a backquote that would end the literal, is written escaped.
    out += "\tpayload := strings.NewReader(" + (raw ? "`" + text->text + "`" : js_string(text->text)) + ")\n\n";
  } else if (form) {
    out += "\t// Encode writes the pairs sorted by name.\n\tform := url.Values{}\n";
    // Add keeps the values of a repeated name, where Set would leave only the last.
    for (const auto& [name, value] : form->fields) out += "\tform.Add(" + js_string(name) + ", " + js_string(value) + ")\n";
    out += "\tpayload := strings.NewReader(form.Encode())\n\n";
  } else if (m) {
    // writer fills the buffer and the request later reads from it. NewRequest takes the body's
    // length from the buffer as it is at that moment, so the parts and the closing boundary must
    // be written first.
    out += "\tpayload := &bytes.Buffer{}\n\twriter := multipart.NewWriter(payload)\n";
    for (const auto& p : m->parts) {
      if (!p.isFile && !odd_name(p)) {
        out += "\t_ = writer.WriteField(" + js_string(p.name) + ", " + js_string(p.value) + ")\n";
        continue;
      }
      // Each such part gets a block of its own, so that file, header, part and err can be declared
      // anew for the next one. The deferred Close still waits for the end of main, after the copy.
      out += "\t{\n";
      if (p.isFile)
        out += "\t\tfile, err := os.Open(" + js_string(p.value) + ")\n\t\tif err != nil {\n\t\t\tpanic(err)\n\t\t}\n\t\tdefer file.Close()\n";
      // The name is encoded twice for two readers: form_data_name for the multipart header, then
      // js_string for the string literal in the Go source.
      std::string disposition = "form-data; name=\"" + http::form_data_name(p.name) + "\"";
      if (p.isFile) disposition += "; filename=\"" + http::form_data_name(file_name(p.value)) + "\"";
      out += "\t\theader := textproto.MIMEHeader{}\n\t\theader.Set(\"Content-Disposition\", " + js_string(disposition) + ")\n";
      if (p.isFile) out += "\t\theader.Set(\"Content-Type\", " + js_string(part_type(p)) + ")\n";
      out += "\t\tpart, err := writer.CreatePart(header)\n";
      out += "\t\tif err != nil {\n\t\t\tpanic(err)\n\t\t}\n";
      if (p.isFile) out += "\t\tif _, err := io.Copy(part, file); err != nil {\n\t\t\tpanic(err)\n\t\t}\n";
      else out += "\t\tif _, err := io.WriteString(part, " + js_string(p.value) + "); err != nil {\n\t\t\tpanic(err)\n\t\t}\n";
      out += "\t}\n";
    }
    // Close writes the last boundary line. Without it the server sees an unfinished body.
    out += "\tif err := writer.Close(); err != nil {\n\t\tpanic(err)\n\t}\n\n";
  }
  // The variable payload exists in the sample only if one of the three branches above ran, so the
  // request must be given nil otherwise.
  bool has_body = text || form || m;
  // Go writes {}[]| and the like of a path percent-encoded and refuses a "%" that starts no
  // escape: such a path goes as an opaque one, as it is, on a URL whose own path is "/".
  const std::string_view path = url_path(r.url);
  // A path such as "/a[1]" is opaque because "[" is not in the list. One that starts with "//" is
  // left out because Go puts the scheme in front of an opaque value of that form when it writes
  // the request line.
  const bool opaque = !path.starts_with("//") &&
                      (lone_percent(path) || path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/%") !=
                                           std::string_view::npos);
  std::string url = r.url;
  if (opaque) url.replace(static_cast<std::size_t>(path.data() - r.url.data()), path.size(), "/");
  out += "\treq, err := http.NewRequest(" + js_string(r.method) + ", " + js_string(url) + ", " +
         (has_body ? "payload" : "nil") + ")\n\tif err != nil {\n\t\tpanic(err)\n\t}\n";
  if (opaque) out += "\treq.URL.Opaque = " + js_string(path) + "\n";
  // Only the first Host header goes to req.Host. Later ones take the ordinary way below and do not
  // replace it.
  bool host_set = false;
  for (const auto& [name, value] : r.headers) {
    if (m && is_content_type(name)) continue;
    // Go sends req.Host as the Host header and drops one among the headers.
    if (util::iequals_ascii(name, "host") && !host_set) {
      out += "\treq.Host = " + js_string(value) + "\n";
      host_set = true;
      continue;
    }
    out += "\treq.Header.Add(" + js_string(name) + ", " + js_string(value) + ")\n";
  }
  // The type comes from writer, since it alone knows the boundary in the body. This is why the
  // loop above skips the request's own type.
  if (m) out += "\treq.Header.Set(\"Content-Type\", writer.FormDataContentType())\n";
  // Go ignores a Transfer-Encoding among the headers when it writes a request. The field is what
  // makes it send the body in chunks.
  if (has_header(r.headers, "transfer-encoding") && has_body) out += "\treq.TransferEncoding = []string{\"chunked\"}\n";
  out += "\n" + client + "\tres, err := client.Do(req)\n";
  out +=
      "\tif err != nil {\n"
      "\t\tpanic(err)\n"
      "\t}\n"
      "\tdefer res.Body.Close()\n"
      "\n"
      "\tbody, err := io.ReadAll(res.Body)\n"
      "\tif err != nil {\n"
      "\t\tpanic(err)\n"
      "\t}\n"
      "\tfmt.Println(res.Status)\n"
      "\tfmt.Println(string(body))\n"
      "}\n";
  return out;
}

namespace {

// The handler and client of a C# sample: redirects, proxy, TLS and the time limit.
std::string csharp_client(const ResolvedRequest& r, const SampleSettings& s) {
  // Remarks are collected in out and property lines in handler, so that the remarks end up above
  // the client's declaration and not inside its initializer.
  const std::string no_follow = no_follow_note(r);
  std::string out;
  if (!no_follow.empty() && s.followRedirects) out += "// " + no_follow + "\n";
  const bool follows = s.followRedirects && no_follow.empty();
  std::string handler = follows ? "    AllowAutoRedirect = true,\n    MaxAutomaticRedirections = " + std::to_string(s.maxRedirects) + ",\n"
                                : "    AllowAutoRedirect = false,\n";
  // HttpClientHandler uses the system's proxy by default, so going without one has to be stated.
  if (s.proxy == SampleSettings::Proxy::none) handler += "    UseProxy = false,\n";
  if (s.proxy == SampleSettings::Proxy::manual) {
    handler += "    UseProxy = true,\n    Proxy = new System.Net.WebProxy(" + js_string(s.proxyUrl) + ")";
    if (s.proxyUser) {
      handler += " { Credentials = new System.Net.NetworkCredential(" + js_string(*s.proxyUser) + ", " + js_string(s.proxyPassword) + ") }";
      out += "// HttpClient sends the proxy's credentials once the proxy asks (407); Molvek sends them at once.\n";
    }
    handler += ",\n";
  }
  if (s.insecure) handler += "    ServerCertificateCustomValidationCallback = HttpClientHandler.DangerousAcceptAnyServerCertificateValidator,\n";
  // Only the first CA file is named in the remark, with "and more" when there are others. The
  // handler itself gets nothing from this setting.
  if (!s.caFiles.empty()) out += "// HttpClient takes no CA file here; Molvek also trusts " + js_string(s.caFiles.front()) + (s.caFiles.size() > 1 ? " and more" : "") + ".\n";
  if (const auto& c = s.clientCert) {
    // The braces without "new" add to the collection that the handler already owns, as the
    // property has no setter.
    handler += "    ClientCertificates = { ";
    if (!c->pfxPath.empty())
      handler += "new System.Security.Cryptography.X509Certificates.X509Certificate2(" + js_string(c->pfxPath) + ", " + js_string(c->passphrase) + ")";
    else
      handler += "System.Security.Cryptography.X509Certificates.X509Certificate2.CreateFromPemFile(" + js_string(c->certPath) + ", " +
                 js_string(key_file(*c)) + ")";
    handler += " },\n";
  }
  return out + "using var client = new HttpClient(new HttpClientHandler\n{\n" + handler + "})\n{\n    Timeout = TimeSpan.FromMilliseconds(" +
         std::to_string(s.timeoutMs) + "),\n};\n";
}

}  // namespace

// The sample consists of top-level statements and uses Console, File and List without naming their
// namespaces, so it needs a project with implicit usings. The client comes first, then the request
// and its headers, then the content and the content's headers.
std::string csharp_http_client(const ResolvedRequest& r, const SampleSettings& settings) {
  std::string out =
      "using System.Net.Http;\n"
      "using System.Net.Http.Headers;\n"
      "\n" +
      csharp_client(r, settings) +
      std::string(any_non_ascii_value(r.headers) ? "// HttpClient sends a header value outside ASCII as Latin-1 or \"?\"; Molvek sends UTF-8.\n" : "") +
      "var request = new HttpRequestMessage(new HttpMethod(" + js_string(r.method) + "), " + js_string(r.url) + ");\n";
  if (repeats_names(r.headers)) out += "// HttpClient sends the values of a repeated header as one line, joined with \", \".\n";
  // .NET keeps the headers that describe a body on the content and does not accept them among the
  // request's. They are held back here and, for a form or text body, added below once
  // request.Content exists.
  for (const auto& [name, value] : r.headers)
    if (!is_one_of(name, {"content-type", "content-length", "content-encoding", "content-language", "content-disposition"}))
      out += "request.Headers.TryAddWithoutValidation(" + js_string(name) + ", " + js_string(value) + ");\n";
  const auto* form = std::get_if<BodyForm>(&r.body);
  const auto* text = std::get_if<BodyText>(&r.body);
  if (form) {
    // A list of pairs keeps a repeated name; a dictionary keeps one value per name.
    out += "request.Content = new FormUrlEncodedContent(new List<KeyValuePair<string, string>>\n{\n";
    // The bare "new(...)" takes its type from the list's element, a KeyValuePair of two strings.
    for (const auto& [name, value] : form->fields) out += "    new(" + js_string(name) + ", " + js_string(value) + "),\n";
    out += "});\n";
  } else if (const auto* m = std::get_if<BodyMultipart>(&r.body)) {
    out += "var content = new MultipartFormDataContent();\n";
    for (const auto& p : m->parts) {
      if (p.isFile)
        out += "content.Add(new StreamContent(File.OpenRead(" + js_string(p.value) + ")) { Headers = { ContentType = MediaTypeHeaderValue.Parse(" +
               js_string(part_type(p)) + ") } }, " + js_string(p.name) +
               ", Path.GetFileName(" + js_string(p.value) + "));\n";
      else out += "content.Add(new StringContent(" + js_string(p.value) + "), " + js_string(p.name) + ");\n";
    }
    out += "request.Content = content;\n";
  } else if (text) {
    // With a Content-Type in the request, the default type of StringContent does no harm, because
    // the loop below replaces it.
    const bool typed = has_header(r.headers, "content-type");
    // StringContent adds "text/plain; charset=utf-8"; bytes carry no type, as the request.
    if (typed) out += "request.Content = new StringContent(" + js_string(text->text) + ");\n";
    else out += "request.Content = new ByteArrayContent(System.Text.Encoding.UTF8.GetBytes(" + js_string(text->text) + "));\n";
  }
  // Multipart content is left out, since it makes its own type with its boundary. Content headers
  // can be set only after request.Content has been assigned, so this loop must follow the branches
  // above.
  if (form || text) {
    for (const auto& [name, value] : r.headers) {
      // Assigning the property replaces the default type that FormUrlEncodedContent or
      // StringContent has already set. Adding it as a header would meet the existing value.
      if (is_content_type(name))
        out += "request.Content.Headers.ContentType = MediaTypeHeaderValue.Parse(" + js_string(value) + ");\n";
      else if (is_one_of(name, {"content-type", "content-length", "content-encoding", "content-language", "content-disposition"}))
        out += "request.Content.Headers.TryAddWithoutValidation(" + js_string(name) + ", " + js_string(value) + ");\n";
    }
  }
  // The cast prints the number, such as 200, where the enum alone would print its name, "OK".
  out +=
      "\n"
      "using var response = await client.SendAsync(request);\n"
      "Console.WriteLine((int)response.StatusCode);\n"
      "Console.WriteLine(await response.Content.ReadAsStringAsync());\n";
  return out;
}

namespace {

// The TLS context of a Java sample, or nothing: trust (none checked, or CA files beside the
// JDK's store or alone) and a PKCS#12 client certificate (HttpClient reads no PEM key).
std::string java_tls(const SampleSettings& s, std::string& notes) {
  // An empty result means that the JDK's default context is enough, and java_client then writes no
  // sslContext call. The remark about a PEM key is added before that early return, so it appears
  // even when no context is built.
  const bool pfx = s.clientCert && !s.clientCert->pfxPath.empty();
  if (s.clientCert && !pfx)
    notes += "        // HttpClient reads no PEM key: Molvek offers the client certificate in " + java_string(s.clientCert->certPath) + ".\n";
  if (!s.insecure && s.caFiles.empty() && !pfx) return {};
  std::string out;
  // Insecure wins over CA files: with both set, the files are not read, since no certificate is
  // checked anyway.
  if (s.insecure) {
    out += "        // The server's certificate is not checked, as Molvek does not check it for this host.\n"
           "        javax.net.ssl.TrustManager[] trust = { new javax.net.ssl.X509TrustManager() {\n"
           "            public void checkClientTrusted(java.security.cert.X509Certificate[] chain, String type) {}\n"
           "            public void checkServerTrusted(java.security.cert.X509Certificate[] chain, String type) {}\n"
           "            public java.security.cert.X509Certificate[] getAcceptedIssuers() { return new java.security.cert.X509Certificate[0]; }\n"
           "        } };\n";
  } else if (!s.caFiles.empty()) {
    // A KeyStore must be loaded before entries can be set, and loading from null starts it empty.
    // The files alone are therefore trusted unless the next step copies the JDK's certificates in.
    out += "        java.security.KeyStore roots = java.security.KeyStore.getInstance(java.security.KeyStore.getDefaultType());\n"
           "        roots.load(null, null);\n";
    if (s.systemCa)
      out += "        try (var in = java.nio.file.Files.newInputStream(java.nio.file.Path.of(System.getProperty(\"java.home\"), \"lib\", \"security\", \"cacerts\"))) {\n"
             "            java.security.KeyStore system = java.security.KeyStore.getInstance(java.security.KeyStore.getDefaultType());\n"
             "            system.load(in, null);\n"
             "            for (String alias : java.util.Collections.list(system.aliases())) roots.setCertificateEntry(alias, system.getCertificate(alias));\n"
             "        }\n";
    // An entry with the same alias would be overwritten, so the alias carries both the file's
    // index and a count within it. Two certificates in the first file become "molvek-ca-0-0" and
    // "molvek-ca-0-1", and the second file starts at "molvek-ca-1-0".
    for (std::size_t i = 0; i < s.caFiles.size(); ++i)
      out += "        try (var in = java.nio.file.Files.newInputStream(java.nio.file.Path.of(" + java_string(s.caFiles[i]) + "))) {\n"
             "            int n = 0;\n"
             "            for (var cert : java.security.cert.CertificateFactory.getInstance(\"X.509\").generateCertificates(in))\n"
             "                roots.setCertificateEntry(\"molvek-ca-" + std::to_string(i) + "-\" + n++, cert);\n"
             "        }\n";
    out += "        javax.net.ssl.TrustManagerFactory trusting = javax.net.ssl.TrustManagerFactory.getInstance(javax.net.ssl.TrustManagerFactory.getDefaultAlgorithm());\n"
           "        trusting.init(roots);\n"
           "        javax.net.ssl.TrustManager[] trust = trusting.getTrustManagers();\n";
  }
  if (pfx) {
    // The passphrase is written twice, once to open the archive and once to unlock the private key
    // in it.
    out += "        java.security.KeyStore identity = java.security.KeyStore.getInstance(\"PKCS12\");\n"
           "        try (var in = java.nio.file.Files.newInputStream(java.nio.file.Path.of(" + java_string(s.clientCert->pfxPath) + "))) {\n"
           "            identity.load(in, " + java_string(s.clientCert->passphrase) + ".toCharArray());\n"
           "        }\n"
           "        javax.net.ssl.KeyManagerFactory keys = javax.net.ssl.KeyManagerFactory.getInstance(javax.net.ssl.KeyManagerFactory.getDefaultAlgorithm());\n"
           "        keys.init(identity, " + java_string(s.clientCert->passphrase) + ".toCharArray());\n";
  }
  // This must be true exactly when one of the two branches above declared the Java variable trust.
  // A null given to init instead selects the JDK's default, for the trust managers and the key
  // managers alike.
  const bool trusts = s.insecure || !s.caFiles.empty();
  return out + "        javax.net.ssl.SSLContext tls = javax.net.ssl.SSLContext.getInstance(\"TLS\");\n        tls.init(" +
         (pfx ? "keys.getKeyManagers()" : "null") + ", " + (trusts ? "trust" : "null") + ", null);\n";
}

// The client of a Java sample: redirects (the engine's limit by the system property that
// HttpClient reads), proxy, TLS; what HttpClient cannot be told here as comments.
std::string java_client(const ResolvedRequest& r, const SampleSettings& s, std::string& notes) {
  // Code is returned, while remarks go into notes, which java_http_client prints after the client
  // and before its own remarks on the request.
  const std::string no_follow = no_follow_note(r);
  std::string out;
  if (!no_follow.empty() && s.followRedirects) notes += "        // " + no_follow + "\n";
  const bool follows = s.followRedirects && no_follow.empty();
  if (follows) {
    // The property counts the requests: the engine's limit of redirects and the first one.
    out += "        System.setProperty(\"jdk.httpclient.redirects.retrylimit\", \"" + std::to_string(s.maxRedirects + 1) + "\");\n";
    notes += "        // HttpClient follows no redirect from https to http; Molvek does.\n";
    notes += "        // Past " + std::to_string(s.maxRedirects) + " redirects HttpClient answers the last one; Molvek fails with \"too many redirects\".\n";
    if (has_header(r.headers, "content-type") && r.method != "HEAD")
      notes += "        // HttpClient keeps Content-Type on the GET a 303 (or a 301 or 302 after POST) asks for; Molvek drops it.\n";
  }
  const std::string tls = java_tls(s, notes);
  out += tls;
  // HTTP/1.1 as the engine speaks it to an http URL: HttpClient would otherwise ask to upgrade
  // to HTTP/2 with headers of its own (Upgrade: h2c).
  out += "        HttpClient client = HttpClient.newBuilder()\n            .version(HttpClient.Version.HTTP_1_1)\n";
  if (!tls.empty()) out += "            .sslContext(tls)\n";
  // NORMAL follows redirects except from https to http, which the remark above tells the reader.
  // The std::string is needed because a literal and the chosen char pointer cannot be added.
  out += std::string("            .followRedirects(HttpClient.Redirect.") + (follows ? "NORMAL" : "NEVER") + ")\n";
  if (s.proxy == SampleSettings::Proxy::manual) {
    const auto [name, port] = proxy_host(s);
    out += "            .proxy(java.net.ProxySelector.of(new java.net.InetSocketAddress(" + java_string(name) + ", " +
           std::to_string(port) + ")))\n";
    // An https request gets only this remark, while for any other URL java_http_client writes a
    // Proxy-Authorization header. The two conditions exclude each other and must be changed
    // together.
    if (s.proxyUser && r.url.starts_with("https:"))
      notes += "        // HttpClient sends no Proxy-Authorization in the CONNECT of an https request; Molvek does.\n";
  }
  // Without this call HttpClient uses the JVM's default proxy selector.
  if (s.proxy == SampleSettings::Proxy::none) out += "            .proxy(HttpClient.Builder.NO_PROXY)\n";
  if (s.insecure)
    notes += "        // HttpClient still checks that the certificate names the host (jdk.internal.httpclient.disableHostnameVerification); Molvek does not.\n";
  notes += "        // HttpClient's time limit bounds the wait for the response's headers; Molvek's bounds the whole send.\n";
  return out + "            .build();\n";
}

}  // namespace

// The publisher is held as an expression until the request's method line. A multipart body first
// needs statements of its own, which declare boundary and body ahead of the request that refers to
// them.
std::string java_http_client(const ResolvedRequest& r, const SampleSettings& settings) {
  const auto* m = std::get_if<BodyMultipart>(&r.body);
  std::string out =
      "import java.net.URI;\n"
      "import java.net.http.HttpClient;\n"
      "import java.net.http.HttpRequest;\n"
      "import java.net.http.HttpResponse;\n";
  if (m)
    out += "import java.nio.file.Files;\nimport java.nio.file.Path;\nimport java.io.ByteArrayOutputStream;\nimport java.nio.charset.StandardCharsets;\n";
  out +=
      "\n"
      "public class Main {\n"
      "    public static void main(String[] args) throws Exception {\n";
  std::string notes;
  out += java_client(r, settings, notes);
  std::string publisher;
  if (const auto* t = std::get_if<BodyText>(&r.body)) {
    publisher = "HttpRequest.BodyPublishers.ofString(" + java_text(t->text) + ")";
  } else if (const auto* f = std::get_if<BodyForm>(&r.body)) {
    // The pairs are encoded here in the generator, so the sample holds the finished form text as
    // one literal, in the fields' own order.
    publisher = "HttpRequest.BodyPublishers.ofString(" + java_text(http::encode_query(f->fields)) + ")";
  } else if (m) {
    publisher = "HttpRequest.BodyPublishers.ofByteArray(body.toByteArray())";
    out +=
        "        String boundary = \"----Molvek\" + System.nanoTime();\n"
        "        ByteArrayOutputStream body = new ByteArrayOutputStream();\n";
    // Names and file names written as the engine writes them, and every text as UTF-8 bytes:
    // getBytes() alone takes the platform's encoding.
    const std::string utf8 = ".getBytes(StandardCharsets.UTF_8)";
    // The index gives each Java path variable a name of its own within main. Text parts count too,
    // so a text followed by a file gives "file1".
    for (std::size_t i = 0; i < m->parts.size(); ++i) {
      const auto& p = m->parts[i];
      if (!p.isFile) {
        // The parentheses make getBytes apply to the whole concatenation and not only to its last
        // string. The empty line after the header ends the part's headers, and the break after the
        // value belongs to the next boundary.
        out += "        body.write((\"--\" + boundary + \"\\r\\nContent-Disposition: form-data; name=\\\"\" + " +
               java_string(http::form_data_name(p.name)) + " + \"\\\"\\r\\n\\r\\n\" + " + java_text(p.value) + " + \"\\r\\n\")" + utf8 + ");\n";
        continue;
      }
      const std::string file = "file" + std::to_string(i);
      out += "        Path " + file + " = Path.of(" + java_string(p.value) + ");\n";
      out += "        body.write((\"--\" + boundary + \"\\r\\nContent-Disposition: form-data; name=\\\"\" + " +
             java_string(http::form_data_name(p.name)) + " + \"\\\"; filename=\\\"\" + " + java_string(http::form_data_name(file_name(p.value))) +
             " + \"\\\"\\r\\nContent-Type: \" + " + java_string(part_type(p)) + " + \"\\r\\n\\r\\n\")" + utf8 + ");\n";
      // The file's bytes are written on their own and never pass through a String, which would
      // damage content that is not text. The line break for the next boundary therefore needs a
      // write of its own.
      out += "        body.write(Files.readAllBytes(" + file + "));\n";
      out += "        body.write(\"\\r\\n\"" + utf8 + ");\n";
    }
    // The two dashes after the boundary mark the end of the body, also when there are no parts.
    out += "        body.write((\"--\" + boundary + \"--\\r\\n\")" + utf8 + ");\n\n";
  } else {
    // The method call at the end always takes a publisher, so a request without a body needs this
    // empty one.
    publisher = "HttpRequest.BodyPublishers.noBody()";
  }
  out += notes;
  if (any_non_ascii_value(r.headers))
    out += "        // HttpClient refuses a header value outside ASCII; Molvek sends UTF-8.\n";
  if (has_header(r.headers, "host"))
    out += "        // HttpClient sends the URL's host as Host and refuses one of a program's own; Molvek sends the one set here.\n";
  if (r.method == "HEAD") out += "        // HttpClient sends HEAD with \"Content-Length: 0\"; Molvek sends it without a length.\n";
  for (std::string_view own : {"Expect", "Connection", "Upgrade", "Transfer-Encoding"})
    if (has_header(r.headers, own))
      out += "        // HttpClient refuses a program's own " + std::string(own) + " header: Molvek sends the one of this request, this sample none.\n";
  if (r.method == "CONNECT") out += "        // HttpClient refuses the method CONNECT; Molvek sends it.\n";
  const std::string uri = uri_acceptable(r.url);
  if (uri != r.url) out += "        // java.net.URI refuses some characters of this URL as they are: they go percent-encoded, Molvek sends them as written.\n";
  out += "        HttpRequest request = HttpRequest.newBuilder()\n            .uri(URI.create(" + java_string(uri) + "))\n";
  for (const auto& [name, value] : r.headers) {
    // HttpRequest throws on these names, so one copied through would stop the sample before it
    // sends. Content-Length has no remark because HttpClient works it out from the publisher.
    if (is_one_of(name, {"host", "expect", "upgrade", "connection", "content-length", "transfer-encoding"})) continue;
    if (m && is_content_type(name)) continue;
    // header() adds a value where setHeader() would replace it, so repeated names are kept.
    out += "            .header(" + java_string(name) + ", " + java_text(value) + ")\n";
  }
  if (m) out += "            .header(\"Content-Type\", \"multipart/form-data; boundary=\" + boundary)\n";
  // Through a proxy an http request carries the credentials on its own lines.
  if (settings.proxy == SampleSettings::Proxy::manual && settings.proxyUser && !r.url.starts_with("https:"))
    out += "            .header(\"Proxy-Authorization\", " + java_string(proxy_basic(settings)) + ")\n";
  out += "            .timeout(java.time.Duration.ofMillis(" + std::to_string(settings.timeoutMs) + "))\n";
  out += "            .method(" + java_string(r.method) + ", " + publisher + ")\n";
  // The body is read as text, and main declares "throws Exception" so that the checked exceptions
  // of send need no handling.
  out +=
      "            .build();\n"
      "\n"
      "        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());\n"
      "        System.out.println(response.statusCode());\n"
      "        System.out.println(response.body());\n"
      "    }\n"
      "}\n";
  return out;
}

}  // namespace molvek::codegen
