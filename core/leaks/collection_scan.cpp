// The collection walk: every text a collection, its folders and requests hold, by scope, with the
// generic rules for auth fields, credential headers and secret-named fields.

#include <algorithm>

#include "core/leaks/leaks.hpp"
#include "core/leaks/secret_strings.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::leaks {

namespace {

constexpr std::string_view kOpenQuote = "\u201C";
constexpr std::string_view kCloseQuote = "\u201D";

struct Owner {
  OwnerKind kind;
  std::string id;
  std::string name;
};

// One scan: the scope's two flags and the findings so far, in walk order.
struct Walk {
  bool protectSecrets = false;
  bool scanExamples = false;
  bool skipSensitiveParams = false;
  std::vector<LeakFinding> findings;
};

void push_finding(Walk& w, const Owner& owner, std::string_view rule, std::string_view label, Severity severity,
                  std::string place, FieldRef field, std::string value) {
  LeakFinding f;
  f.id = finding_id(value);
  f.rule = rule;
  f.label = label;
  f.severity = severity;
  f.ownerKind = owner.kind;
  f.ownerId = owner.id;
  f.ownerName = owner.name;
  f.place = std::move(place);
  f.field = field;
  f.masked = mask(value);
  f.value = std::move(value);
  w.findings.push_back(std::move(f));
}

void scan_place(Walk& w, const Owner& owner, std::string_view text, const std::string& place, FieldRef field) {
  for (const auto& m : scan_text(text))
    push_finding(w, owner, m.rule, m.label, m.severity, place, field, std::string(text.substr(m.start, m.end - m.start)));
}

void scan_pair(Walk& w, const Owner& owner, std::string_view key, std::string_view value, const std::string& place,
               FieldRef field) {
  std::size_t before = w.findings.size();
  scan_place(w, owner, value, place, field);
  if (w.findings.size() == before && secrets::is_secret_name(key) && is_secret_value(value))
    push_finding(w, owner, "secret-field", "Secret value", Severity::medium, place, field,
                 std::string(util::trim_unicode(value)));
}

// A variable: the rules of a pair, then what makes its value a credential whatever its name
// (a secret-named query pair in a URL, a credential after a scheme word).
void scan_variable(Walk& w, const Owner& owner, std::string_view key, std::string_view value, std::size_t index) {
  const std::string place = "Variable " + std::string(util::trim_unicode(key));
  const FieldRef field{"variable", index};
  const std::size_t before = w.findings.size();
  scan_pair(w, owner, key, value, place, field);
  if (w.findings.size() != before) return;
  for (const auto& part : secrets::secret_value_parts(value)) {
    const std::string_view credential = value.substr(part.begin, part.end - part.begin);
    if (is_secret_value(credential))
      push_finding(w, owner, "secret-field", "Secret value", Severity::medium, place, field, std::string(credential));
  }
}

std::string quoted_place(const std::string& place, std::string_view key) {
  return place + " " + std::string(kOpenQuote) + std::string(key) + std::string(kCloseQuote);
}

// Compared without backslashes: a strict JSON pass reports strings decoded, the body reader
// the text as it stands.
std::string unescaped(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\\') out += c;
  return out;
}

bool reported(const std::vector<std::string>& found, std::string_view value) {
  const std::string plain = unescaped(value);
  return std::any_of(found.begin(), found.end(), [&](const std::string& f) {
    return value.find(f) != std::string_view::npos || plain.find(unescaped(f)) != std::string::npos;
  });
}

// A body of any type: the pattern rules, then a JSON text strictly (its strings decoded), then
// the secrets the one body reader of core/secrets finds that those did not (XML, YAML, pairs,
// parts, JSON escaped inside a string, JSON that does not read).
void scan_body_text(Walk& w, const Owner& owner, std::string_view text, const std::string& place, FieldRef field) {
  if (util::trim_unicode(text).empty()) return;
  std::size_t before = w.findings.size();
  scan_place(w, owner, text, place, field);
  std::vector<std::string> found;
  for (std::size_t i = before; i < w.findings.size(); ++i) found.push_back(w.findings[i].value);
  std::vector<detail::SecretString> pairs;
  std::vector<std::pair<std::size_t, std::size_t>> inner;
  const bool json = detail::secret_strings(text, pairs, &inner);
  for (auto& [key, value] : pairs) {
    if (reported(found, value) || !is_secret_value(value)) continue;
    found.push_back(value);
    push_finding(w, owner, "secret-field", "Secret value", Severity::medium, quoted_place(place, key), field, std::move(value));
  }
  // What the strict pass cannot see, by the one body reader: inside a document's strings that may
  // hold JSON, XML or pairs; the whole text when it is no JSON document.
  // The strings are read together, one to a line, so the names they share are judged once.
  std::string strings;
  if (json) {
    for (const auto& [from, to] : inner) strings.append(text.substr(from, to - from)).push_back('\n');
  }
  const std::string_view part = json ? std::string_view(strings) : text;
  for (const auto& v : secrets::body_secret_values(part)) {
    std::string value(util::trim_unicode(part.substr(v.begin, v.end - v.begin)));
    // A finding carries its value to the page: ill-formed bytes are left to the pattern rules.
    if (v.name.empty() || !util::is_utf8(value) || reported(found, value) || !is_secret_value(value)) continue;
    found.push_back(value);
    push_finding(w, owner, "secret-field", "Secret value", Severity::medium, quoted_place(place, v.name), field, std::move(value));
  }
}

// The credential of a secret header's value: a cookie header's pair values, else the value
// without its scheme word.
std::vector<std::string> header_credentials(std::string_view name, std::string_view value) {
  std::vector<std::string> out;
  if (util::iequals_ascii(util::trim_unicode(name), "cookie") || util::iequals_ascii(util::trim_unicode(name), "set-cookie")) {
    const bool set = util::iequals_ascii(util::trim_unicode(name), "set-cookie");
    for (std::size_t start = 0; start <= value.size();) {
      std::size_t end = std::min(value.find(';', start), value.size());
      std::string_view pair = util::trim_unicode(value.substr(start, end - start));
      if (std::size_t eq = pair.find('='); eq != std::string_view::npos) out.emplace_back(util::trim_unicode(pair.substr(eq + 1)));
      if (set) break;  // the attributes after the first pair say nothing secret
      start = end + 1;
    }
    return out;
  }
  out.push_back(credential_of(value));
  return out;
}

void scan_headers(Walk& w, const Owner& owner, const std::vector<model::KeyValue>& headers) {
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const auto& h = headers[i];
    bool sensitive = secrets::is_secret_name(h.key);
    if (sensitive && w.protectSecrets) continue;
    std::string place = "Header " + std::string(util::trim_unicode(h.key));
    FieldRef field{"header", i};
    std::size_t before = w.findings.size();
    scan_place(w, owner, h.value, place, field);
    if (!sensitive || w.findings.size() != before || !secrets::is_literal_secret(h.value)) continue;
    for (auto& credential : header_credentials(h.key, h.value))
      if (is_secret_value(credential))
        push_finding(w, owner, "secret-header", "Credential header", Severity::medium, place, field, std::move(credential));
  }
}

struct AuthField {
  std::string_view name;
  std::string_view label;
  const std::string* value;
};

void scan_auth(Walk& w, const Owner& owner, const model::Auth& auth) {
  if (w.protectSecrets) return;
  std::vector<AuthField> fields;
  if (auto* b = std::get_if<model::AuthBasic>(&auth)) fields.push_back({"password", "Password", &b->password});
  if (auto* b = std::get_if<model::AuthBearer>(&auth)) fields.push_back({"token", "Bearer token", &b->token});
  if (auto* k = std::get_if<model::AuthApiKey>(&auth)) fields.push_back({"value", "API key", &k->value});
  if (auto* o = std::get_if<model::OAuth2>(&auth)) {
    fields.push_back({"clientSecret", "Client secret", &o->clientSecret});
    fields.push_back({"password", "Password", &o->password});
  }
  for (const auto& f : fields) {
    std::string_view trimmed = util::trim_unicode(*f.value);
    if (!secrets::is_literal_secret(*f.value) || is_placeholder(trimmed)) continue;
    std::string place = "Auth " + util::lower_ascii(f.label);
    FieldRef field{"auth", 0, 0, f.name};
    std::size_t before = w.findings.size();
    scan_place(w, owner, *f.value, place, field);
    if (w.findings.size() == before)
      push_finding(w, owner, "auth-secret", f.label, Severity::medium, place, field, std::string(trimmed));
  }
}

void scan_body(Walk& w, const Owner& owner, const model::Body& body) {
  if (auto* raw = std::get_if<model::BodyRaw>(&body)) scan_body_text(w, owner, raw->content, "Body", {"body"});
  if (auto* js = std::get_if<model::BodyJson>(&body)) scan_body_text(w, owner, js->content, "Body", {"body"});
  if (auto* form = std::get_if<model::BodyFormUrlEncoded>(&body))
    for (std::size_t i = 0; i < form->fields.size(); ++i) {
      const auto& f = form->fields[i];
      scan_pair(w, owner, f.key, f.value, "Body field " + std::string(util::trim_unicode(f.key)), {"form", i});
    }
  if (auto* multi = std::get_if<model::BodyMultipart>(&body))
    for (std::size_t i = 0; i < multi->fields.size(); ++i) {
      const auto& f = multi->fields[i];
      if (f.isFile) continue;  // its value is a path; it still counts for the index
      scan_pair(w, owner, f.key, f.value, "Body field " + std::string(util::trim_unicode(f.key)), {"form", i});
    }
  if (auto* gql = std::get_if<model::BodyGraphQl>(&body)) {
    scan_place(w, owner, gql->query, "GraphQL query", {"body"});
    scan_body_text(w, owner, gql->variables, "GraphQL variables", {"graphqlVariables"});
  }
}

void scan_examples(Walk& w, const Owner& owner, const std::vector<model::Example>& examples) {
  for (std::size_t i = 0; i < examples.size(); ++i) {
    const auto& ex = examples[i];
    std::string_view name = util::trim_unicode(ex.name);
    std::string label = name.empty() ? std::to_string(ex.status) : std::string(name);
    std::string quoted = "Example " + std::string(kOpenQuote) + label + std::string(kCloseQuote);
    scan_body_text(w, owner, ex.body, quoted + " body", {"exampleBody", i});
    if (ex.requestBody) scan_body_text(w, owner, *ex.requestBody, quoted + " request", {"exampleRequestBody", i});
    for (std::size_t j = 0; j < ex.headers.size(); ++j) {
      const auto& h = ex.headers[j];
      const std::string place = quoted + " header " + std::string(util::trim_unicode(h.key));
      const FieldRef field{"exampleHeader", i, j};
      std::size_t before = w.findings.size();
      scan_place(w, owner, h.value, place, field);
      // An example answer's Set-Cookie holds a session like any credential header.
      if (w.findings.size() != before || !secrets::is_secret_name(h.key) || !secrets::is_literal_secret(h.value)) continue;
      for (auto& credential : header_credentials(h.key, h.value))
        if (is_secret_value(credential))
          push_finding(w, owner, "secret-header", "Credential header", Severity::medium, place, field, std::move(credential));
    }
  }
}

// The URL by the pattern rules, and its query and fragment pairs ("?access_token=") by the one
// body reader.
void scan_url(Walk& w, const Owner& owner, std::string_view url) {
  std::size_t before = w.findings.size();
  scan_place(w, owner, url, "URL", {"url"});
  std::vector<std::string> found;
  for (std::size_t i = before; i < w.findings.size(); ++i) found.push_back(w.findings[i].value);
  for (const auto& v : secrets::body_secret_values(url)) {
    std::string value(url.substr(v.begin, v.end - v.begin));
    if (v.name.empty() || !util::is_utf8(value) || reported(found, value) || !is_secret_value(value)) continue;
    push_finding(w, owner, "secret-field", "Secret value", Severity::medium, "URL " + std::string(v.name), {"url"}, std::move(value));
  }
}

void scan_request(Walk& w, const model::HttpRequest& r) {
  Owner owner{OwnerKind::request, r.id, util::trim_unicode(r.name).empty() ? r.url : r.name};
  scan_url(w, owner, r.url);
  for (std::size_t i = 0; i < r.params.size(); ++i) {
    const auto& p = r.params[i];
    if (w.skipSensitiveParams && secrets::is_secret_name(p.key)) continue;  // the page hides it
    scan_pair(w, owner, p.key, p.value, "Query " + std::string(util::trim_unicode(p.key)), {"param", i});
  }
  scan_headers(w, owner, r.headers);
  scan_auth(w, owner, r.auth);
  scan_body(w, owner, r.body);
  if (r.grpc) scan_body_text(w, owner, r.grpc->message, "gRPC message", {"grpc"});
  if (r.ws) {
    scan_body_text(w, owner, r.ws->message, "WebSocket message", {"ws"});
    for (std::size_t i = 0; i < r.ws->saved.size(); ++i) {
      const auto& m = r.ws->saved[i];
      std::string_view name = util::trim_unicode(m.name);
      scan_body_text(w, owner, m.body, "Saved message " + std::string(kOpenQuote) + std::string(name) + std::string(kCloseQuote),
                     {"wsSaved", i});
    }
  }
  // What a check expects of a secret member is that secret, written into the request file.
  for (std::size_t i = 0; i < r.assertions.size(); ++i) {
    const auto& a = r.assertions[i];
    const bool secret_target = (a.source == model::ValueSource::body || a.source == model::ValueSource::header) &&
                               secrets::is_secret_path(a.path);
    const std::string place = "Check " + std::string(util::trim_unicode(a.path));
    std::size_t before = w.findings.size();
    scan_place(w, owner, a.expected, place, {"assertion", i});
    if (w.findings.size() == before && secret_target && is_secret_value(a.expected))
      push_finding(w, owner, "secret-field", "Secret value", Severity::medium, place, {"assertion", i},
                   std::string(util::trim_unicode(a.expected)));
  }
  scan_place(w, owner, r.description, "Description", {"description"});
  if (w.scanExamples) scan_examples(w, owner, r.examples);
}

}  // namespace

json::Value FieldRef::to_value() const {
  json::Value v = json::Value::object();
  v["kind"] = kind;
  if (kind == "auth") v["name"] = name;
  if (kind == "param" || kind == "header" || kind == "form" || kind == "exampleBody" ||
      kind == "exampleRequestBody" || kind == "exampleHeader" || kind == "wsSaved" || kind == "assertion" ||
      kind == "variable")
    v["index"] = index;
  if (kind == "exampleHeader") v["header"] = header;
  return v;
}

json::Value LeakFinding::to_value() const {
  static constexpr std::string_view kOwnerKinds[] = {"request", "folder", "collection"};
  json::Value v = json::Value::object();
  v["id"] = id;
  v["rule"] = rule;
  v["label"] = label;
  v["severity"] = severity_name(severity);
  v["ownerKind"] = kOwnerKinds[static_cast<int>(ownerKind)];
  v["ownerId"] = ownerId;
  v["ownerName"] = ownerName;
  v["place"] = place;
  v["field"] = field.to_value();
  v["masked"] = masked;
  v["value"] = value;
  return v;
}

Result<Scope> read_scope(const json::Value& v) {
  static constexpr std::string_view kKinds[] = {"git", "export", "docs"};
  if (!v.is_object()) return json::invalid_type(json::describe(v), "internally tagged enum Scope");
  auto kind = v.find("kind");
  if (kind == v.end()) return json::missing_field("kind");
  if (!kind->is_string()) return json::invalid_type(json::describe(*kind), "a string");
  const auto& name = kind->get_ref<const std::string&>();
  Scope scope;
  if (name == "git") return scope;
  if (name == "export") {
    scope.kind = Scope::Kind::export_;
    return scope;
  }
  if (name != "docs") return json::unknown_variant(name, kKinds);
  scope.kind = Scope::Kind::docs;
  for (auto [key, out] : {std::pair{"hideSecrets", &scope.hideSecrets}, std::pair{"includeExamples", &scope.includeExamples}}) {
    auto member = v.find(key);
    if (member == v.end()) return json::missing_field(key);
    if (!member->is_boolean()) return json::invalid_type(json::describe(*member), "a boolean");
    *out = member->get<bool>();
  }
  return scope;
}

std::vector<LeakFinding> scan_collection(const model::Collection& c, const Scope& scope) {
  Walk w;
  bool docs = scope.kind == Scope::Kind::docs;
  w.protectSecrets = scope.kind == Scope::Kind::git || (docs && scope.hideSecrets);
  w.scanExamples = !docs || scope.includeExamples;
  w.skipSensitiveParams = docs && scope.hideSecrets;

  Owner collection{OwnerKind::collection, c.id.empty() ? "collection" : c.id, c.name};
  // Written elsewhere, a variable that is secret by its name or its value holds it in the clear.
  // In a collection folder every variable lives in ".env", and git gets ".env.example", which
  // holds each as `secrets::shared_value` keeps it: that is what a commit would carry. "secret:"
  // entries are kept apart by the store and never written.
  if (scope.kind != Scope::Kind::docs) {
    for (std::size_t i = 0; i < c.variables.size(); ++i) {
      const auto& v = c.variables[i];
      if (v.key.starts_with("secret:")) continue;
      if (scope.kind == Scope::Kind::export_ && !secrets::is_secret_pair(v.key, v.value)) continue;
      const std::string shared = scope.kind == Scope::Kind::git ? secrets::shared_value(v.key, v.value) : v.value;
      scan_variable(w, collection, v.key, shared, i);
    }
  }
  scan_auth(w, collection, c.auth);
  scan_headers(w, collection, c.headers);
  scan_place(w, collection, c.description, "Description", {"description"});
  // Folders are a flat list: each is scanned once in list order, so parent cycles cannot loop.
  for (const auto& f : c.folders) {
    Owner owner{OwnerKind::folder, f.id, f.name};
    scan_auth(w, owner, f.auth);
    scan_headers(w, owner, f.headers);
    scan_place(w, owner, f.description, "Description", {"description"});
  }
  for (const auto& r : c.requests) scan_request(w, r);
  std::stable_sort(w.findings.begin(), w.findings.end(),
                   [](const LeakFinding& a, const LeakFinding& b) { return a.severity < b.severity; });
  return std::move(w.findings);
}

}  // namespace molvek::leaks
