// The documentation page: introduction, navigation and one section per folder and request.
// The page is written into one text sized up front; every value from the collection goes
// through escape_html (or a function that escapes), so a hostile collection gives an inert page.

#include <map>
#include <unordered_set>

#include "core/codegen/codegen.hpp"
#include "core/docs/docs.hpp"
#include "core/http/send.hpp"
#include "core/model/tree.hpp"
#include "core/resolve/auth_secrets.hpp"
#include "core/resolve/dynamic.hpp"
#include "core/resolve/request.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"

namespace molvek::docs {

using util::escape_html;

using model::Auth;
using model::Collection;
using model::Folder;
using model::HttpRequest;
using model::KeyValue;

const json::RecordDef<DocsOptions>& DocsOptions::json_record() {
  static const auto def = json::RecordDef<DocsOptions>("DocsOptions")
                              .field("theme", &DocsOptions::theme)
                              .field("hideSecrets", &DocsOptions::hideSecrets)
                              .field("includeExamples", &DocsOptions::includeExamples)
                              .field("variables", &DocsOptions::variables)
                              .field("generatedAt", &DocsOptions::generatedAt);
  return def;
}

// ---- navigation and anchors --------------------------------------------------------------------

namespace {

void walk(const Collection& c, const std::optional<std::string>& parent, std::size_t depth, std::vector<NavItem>& out,
          std::unordered_set<std::string>& visited, std::unordered_set<const HttpRequest*>& listed) {
  for (const auto& f : c.folders) {
    if (f.parentId != parent || !visited.insert(f.id).second) continue;
    out.push_back({true, depth, &f, nullptr});
    walk(c, f.id, depth + 1, out, visited, listed);
  }
  for (const auto& r : c.requests) {
    if (r.folderId != parent) continue;
    out.push_back({false, depth, nullptr, &r});
    listed.insert(&r);
  }
}

std::string slug(std::string_view name) {
  std::string out;
  bool dash = false;
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += util::lower_ascii(c);
    } else {
      dash = true;
    }
  }
  return out;
}

}  // namespace

std::vector<NavItem> folder_nav(const Collection& c) {
  std::vector<NavItem> out;
  std::unordered_set<std::string> visited;
  std::unordered_set<const HttpRequest*> listed;
  walk(c, std::nullopt, 0, out, visited, listed);
  for (const auto& r : c.requests)
    if (!listed.count(&r)) out.push_back({false, 0, nullptr, &r});
  return out;
}

std::string Anchors::request_anchor(const NavItem& item) {
  std::string key = (item.folder ? std::string("folder") : util::lower_ascii(item.r->method)) + "-" +
                    slug(item.folder ? item.f->name : item.r->name);
  std::size_t n = ++seen_[key];
  return n == 1 ? key : key + "-" + std::to_string(n);
}

// ---- the parts of a section --------------------------------------------------------------------

namespace {

std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::vector<Row> rows_of(const std::vector<KeyValue>& kvs) {
  std::vector<Row> out;
  out.reserve(kvs.size());
  for (const auto& kv : kvs) out.push_back({kv.key, kv.value, kv.enabled});
  return out;
}

std::vector<KeyValue> masked_pairs(std::vector<KeyValue> rows, bool hide) {
  for (auto& r : rows)
    if (secrets::is_sensitive_name(r.key)) r.value = mask_secret(r.value, hide);
  return rows;
}

Auth masked_auth(Auth auth, bool hide) {
  if (auto* b = std::get_if<model::AuthBasic>(&auth)) b->password = mask_secret(b->password, hide);
  if (auto* b = std::get_if<model::AuthBearer>(&auth)) b->token = mask_secret(b->token, hide);
  if (auto* k = std::get_if<model::AuthApiKey>(&auth)) k->value = mask_secret(k->value, hide);
  if (auto* o = std::get_if<model::OAuth2>(&auth)) {
    o->clientSecret = mask_secret(o->clientSecret, hide);
    o->password = mask_secret(o->password, hide);
  }
  return auth;
}

// A body text with what the one body reader finds secret in it (and every saved secret) as
// bullets; a JSON number or literal becomes a string once masked, so JSON stays JSON.
std::string masked_text(std::string_view text, const secrets::SecretSet& saved, bool hide) {
  if (!hide) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& v : secrets::body_secrets(text, saved)) {
    const std::string_view value = text.substr(v.begin, v.end - v.begin);
    std::string shown = mask_secret(value, true);
    if (shown != value && !v.scalar_quote.empty()) shown = std::string(v.scalar_quote) + shown + std::string(v.scalar_quote);
    out.append(text.substr(copied, v.begin - copied));
    out += shown;
    copied = v.end;
  }
  out.append(text.substr(copied));
  return out;
}

// A form field's value: hidden whole under a secret name, else whatever of it is secret.
std::string masked_field(std::string_view name, std::string_view value, const secrets::SecretSet& saved, bool hide) {
  return secrets::is_sensitive_name(name) ? mask_secret(value, hide) : masked_text(value, saved, hide);
}

model::Body masked_body(model::Body body, const secrets::SecretSet& saved, bool hide) {
  if (!hide) return body;
  if (auto* raw = std::get_if<model::BodyRaw>(&body)) raw->content = masked_text(raw->content, saved, hide);
  else if (auto* j = std::get_if<model::BodyJson>(&body)) j->content = masked_text(j->content, saved, hide);
  else if (auto* g = std::get_if<model::BodyGraphQl>(&body)) {
    g->query = masked_text(g->query, saved, hide);
    g->variables = masked_text(g->variables, saved, hide);
  } else if (auto* f = std::get_if<model::BodyFormUrlEncoded>(&body)) {
    for (auto& row : f->fields) row.value = masked_field(row.key, row.value, saved, hide);
  } else if (auto* m = std::get_if<model::BodyMultipart>(&body)) {
    for (auto& field : m->fields)
      if (!field.isFile) field.value = masked_field(field.key, field.value, saved, hide);
  }
  return body;
}

// The examples' request and response bodies, read by the same rule as the request's.
void mask_examples(HttpRequest& r, const secrets::SecretSet& saved, bool hide) {
  if (!hide) return;
  for (auto& e : r.examples) {
    if (e.requestBody) *e.requestBody = masked_text(*e.requestBody, saved, hide);
    e.body = masked_text(e.body, saved, hide);
    // The rest of the block too: the page's last pass leaves it as rendered here.
    e.name = masked_text(e.name, saved, hide);
    e.description = masked_text(e.description, saved, hide);
    for (auto& h : e.headers) h.value = secrets::is_sensitive_name(h.key) ? mask_secret(h.value, hide) : masked_text(h.value, saved, hide);
  }
}

// The saved secrets among the variables the page is written with: a body that holds one
// literally is masked where it stands, whatever name it stands under.
std::vector<std::string> saved_secrets(const std::vector<KeyValue>& merged) {
  std::map<std::string, std::string> vars;
  for (const auto& v : merged)
    if (v.enabled) vars[v.key] = v.value;
  return secrets::saved_secret_values(vars);
}

std::vector<KeyValue> merged_variables(const Collection& c, const DocsOptions& o) {
  std::vector<KeyValue> out = c.variables;
  for (const auto& v : o.variables) {
    std::erase_if(out, [&](const KeyValue& e) { return e.key == v.key; });
    out.push_back(v);
  }
  return out;
}

// The values the user stored as secrets ("secret:NAME" variables, what "Move to secrets"
// made): whether secrets are hidden or not, a page never prints them in its Variables table.
secrets::SecretSet stored_secrets(const std::vector<KeyValue>& merged) {
  secrets::SecretSet set;
  for (const auto& v : merged)
    if (v.enabled && v.key.starts_with("secret:") && secrets::is_literal_secret(v.value)) set.add(v.value);
  return set;
}

std::vector<Row> visible_variables(const std::vector<KeyValue>& merged, bool hide) {
  const secrets::SecretSet stored = stored_secrets(merged);
  std::vector<Row> out;
  for (const auto& v : merged) {
    if (!v.enabled || v.key.empty()) continue;
    const bool secret = v.key.starts_with("secret:") || stored.contains(v.value) || (hide && secrets::is_secret_pair(v.key, v.value));
    out.push_back({v.key, secret ? mask_secret(v.value, true) : v.value, true});
  }
  return out;
}

// Every saved secret the page is written with, and what the auths send (Basic and
// client_secret_basic forms included): with secrets hidden, the bodies are masked of these where
// they are rendered, and the rest of the page is read once more as a whole, so that any of them
// left in any field (a plain header, a query, the URL, a description, a variable under a plain
// name, the search keys, the cURL sample) is masked.
std::vector<std::string> page_secrets(const Collection& c, const std::vector<KeyValue>& merged) {
  std::vector<std::string> out = saved_secrets(merged);
  std::map<std::string, std::string> vars;
  for (const auto& v : merged)
    if (v.enabled) vars[v.key] = v.value;
  auto add_auth = [&](const Auth& auth) {
    for (auto& v : resolve::auth_secret_values(auth, vars))
      if (secrets::is_literal_secret(v)) out.push_back(std::move(v));
  };
  add_auth(c.auth);
  for (const auto& f : c.folders) add_auth(f.auth);
  for (const auto& r : c.requests) add_auth(r.auth);
  return out;
}

// With secrets hidden, the page's text outside the bodies is masked of every secret of the set
// (the bodies were masked where they were rendered: a body's coloured text is many times its
// size). Each stretch between two bodies is masked as soon as it is complete, in place at the
// page's end, so a page of tens of megabytes is never copied whole.
class StretchMasker {
 public:
  StretchMasker(const secrets::SecretSet* set, std::size_t from) : set_(set), from_(from) {}
  // Masks what was written since the last body: a body, or the page's end, follows.
  void mask_written(std::string& page) {
    if (set_ && page.size() > from_) {
      // As SecretSet::mask, but a stretch with no secret in it (most) is left where it is.
      const std::string_view stretch = std::string_view(page).substr(from_);
      if (const auto spans = set_->find(stretch); !spans.empty()) {
        std::string masked = secrets::replace_spans(stretch, spans, marker_);
        page.resize(from_);
        page += masked;
      }
    }
    from_ = page.size();
  }
  // Leaves what was written since as it is: a body masked where it was rendered.
  void pass_over(const std::string& page) { from_ = page.size(); }

 private:
  const secrets::SecretSet* set_;
  std::string marker_ = mask_secret("x", true);
  std::size_t from_;
};

std::string code(std::string_view text) { return "<code>" + escape_html(text) + "</code>"; }

std::string auth_summary(const Auth& auth) {
  if (std::holds_alternative<model::AuthInherit>(auth)) return "Inherited";
  if (const auto* b = std::get_if<model::AuthBasic>(&auth)) return "Basic auth · user " + code(b->username);
  if (const auto* b = std::get_if<model::AuthBearer>(&auth)) return "Bearer token · " + code(b->token);
  if (const auto* k = std::get_if<model::AuthApiKey>(&auth))
    return std::string("API key in ") + (k->location == model::ApiKeyLocation::header ? "header" : "query") + " · <code>" +
           escape_html(k->key) + ": " + escape_html(k->value) + "</code>";
  if (const auto* o = std::get_if<model::OAuth2>(&auth)) {
    std::string out = "OAuth 2.0 · ";
    out += o->grant == model::OAuth2Grant::authorizationCode   ? "authorization code"
           : o->grant == model::OAuth2Grant::clientCredentials ? "client credentials"
                                                               : "password";
    if (!o->tokenUrl.empty()) out += " · token URL " + code(o->tokenUrl);
    if (!o->scope.empty()) out += " · scope " + code(o->scope);
    return out;
  }
  return "No auth";
}

std::vector<Row> path_parameters(std::string_view url) {
  std::vector<Row> out;
  for (std::size_t start = 0; start <= url.size();) {
    std::size_t slash = url.find('/', start);
    std::string_view seg = url.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string name;
    bool param = false;
    if (seg.starts_with(":")) {
      param = true;
      name = seg.substr(1);
    } else if (seg.size() >= 4 && seg.starts_with("{{") && seg.ends_with("}}")) {
      param = true;
      name = seg.substr(2, seg.size() - 4);
    }
    if (param && !util::iequals_ascii(name, "baseUrl")) out.push_back({name, "{{" + name + "}}", true});
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

Variables sample_variables() {
  Variables v;
  for (const auto& d : resolve::DYNAMIC_VARIABLES) v.emplace(std::string(d.name), "{{" + std::string(d.name) + "}}");
  return v;
}

// The request's cURL sample as the Code dialog makes it (the request as sent, then the
// settings), or the engine's refusal, which the page shows in its place.
Result<std::string> curl_sample(HttpRequest request, const SampleRule& rule) {
  static const Variables vars = sample_variables();
  if (const auto* o = std::get_if<model::OAuth2>(&request.auth)) {
    request.headers.push_back({"Authorization", (o->headerPrefix.empty() ? "Bearer" : o->headerPrefix) + " <access token>", true});
    request.auth = model::AuthNone{};
  }
  resolve::ResolvedRequest resolved = resolve::resolve_request(request, vars);
  // A URL that still holds a {{variable}}, or names no scheme and host (a path the reader puts
  // behind their own), is the reader's to complete: it is written as it stands (after --url,
  // where no text is an option of curl's), and everything else is checked as a send checks it.
  const std::string written = resolved.url;
  const bool placeholder = written.find("{{") != std::string::npos || written.find("://") == std::string::npos;
  if (placeholder) resolved.url = "http://placeholder.invalid/";
  auto sent = codegen::as_sent(std::move(resolved), rule.files);
  if (!sent) return std::move(sent).error();
  if (placeholder) sent->url = written;
  return codegen::curl(*sent, rule.settings);
}

void sample_block(std::string& page, const HttpRequest& r, const SampleRule& rule) {
  auto sample = curl_sample(HttpRequest::clone(r), rule);
  if (sample) {
    code_box(page, "cURL", *sample);
    return;
  }
  // Outside any code box: nothing of a refused request is there to copy or run.
  page += "<h4>cURL</h4><p class=\"muted refused\">Not sent as it stands: " + escape_html(sample.error().message) + "</p>";
}

std::string_view status_class(unsigned status) {
  if (status >= 200 && status <= 299) return "s2";
  if (status >= 300 && status <= 399) return "s3";
  if (status >= 400 && status <= 499) return "s4";
  return "s5";
}

std::string reason(unsigned status) {
  return status >= 100 && status <= 999 ? std::string(http::reason_phrase(status)) : std::string();
}

std::string status_line(unsigned status) {
  return std::string(util::trim_unicode(std::to_string(status) + " " + reason(status)));
}

bool blank(std::string_view s) { return util::trim_unicode(s).empty(); }

void examples_block(std::string& page, const HttpRequest& r) {
  const auto& ex = r.examples;
  const std::size_t n = ex.size();
  std::size_t def = 0;
  bool found = false;
  for (std::size_t i = 0; i < n && !found && r.mockExample; ++i)
    if (ex[i].id == *r.mockExample) def = i, found = true;
  for (std::size_t i = 0; i < n && !found; ++i)
    if (ex[i].status >= 200 && ex[i].status <= 299) def = i, found = true;

  page += "<div class=\"examples\"><h4>Responses <span class=\"count\">" + std::to_string(n) +
          "</span></h4><div class=\"ex-tabs\" role=\"tablist\">";
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = ex[i];
    std::string cls(status_class(e.status));
    std::string label = blank(e.name) ? status_line(e.status) : e.name;
    page += "<button type=\"button\" role=\"tab\" class=\"ex-tab" + std::string(i == 0 ? " active" : "") + "\" data-i=\"" +
            std::to_string(i) + "\"><span class=\"dot " + cls + "\"></span><b class=\"" + cls + "\">" +
            std::to_string(e.status) + "</b> " + escape_html(label);
    if (n > 1 && i == def) page += " <span class=\"tag\">default</span>";
    page += "</button>";
  }
  page += "</div>";
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = ex[i];
    page += "<div class=\"ex-panel\" data-i=\"" + std::to_string(i) + "\"" + (i > 0 ? " hidden" : "") + ">";
    page += "<div class=\"ex-status\"><span class=\"pill " + std::string(status_class(e.status)) + "\">" +
            escape_html(std::to_string(e.status) + " " + reason(e.status)) + "</span>";
    for (const auto& h : e.headers) {
      if (h.enabled && util::iequals_ascii(h.key, "content-type")) {
        page += "<span class=\"muted mono\">" + escape_html(h.value) + "</span>";
        break;
      }
    }
    if (e.delayMs != 0) page += "<span class=\"muted\">~" + std::to_string(e.delayMs) + " ms</span>";
    page += "</div>";
    if (!blank(e.description)) page += "<div class=\"md\">" + render_markdown(e.description) + "</div>";
    if (e.requestBody && !blank(*e.requestBody)) code_box(page, "Request body", *e.requestBody);
    std::vector<Row> headers;
    for (const auto& h : e.headers)
      if (h.enabled && !h.key.empty()) headers.push_back({h.key, h.value, true});
    kv_table(page, "Response headers", headers);
    if (!blank(e.body)) code_box(page, "Response body", e.body);
    else page += "<p class=\"muted small\">Empty body.</p>";
    page += "</div>";
  }
  page += "</div>";
}

void body_block(std::string& page, const model::Body& body) {
  if (const auto* raw = std::get_if<model::BodyRaw>(&body)) {
    code_box(page, "Body · " + escape_html(raw->content_type ? *raw->content_type : "text/plain"), raw->content);
  } else if (const auto* j = std::get_if<model::BodyJson>(&body)) {
    code_box(page, "Body · JSON", j->content);
  } else if (const auto* f = std::get_if<model::BodyFormUrlEncoded>(&body)) {
    kv_table(page, "Body · form (urlencoded)", rows_of(f->fields));
  } else if (const auto* m = std::get_if<model::BodyMultipart>(&body)) {
    std::vector<Row> rows;
    for (const auto& field : m->fields)
      rows.push_back({field.key, field.isFile ? "<file> " + codegen::file_name(field.value) : field.value, field.enabled});
    kv_table(page, "Body · multipart form", rows);
  } else if (const auto* g = std::get_if<model::BodyGraphQl>(&body)) {
    code_box(page, "GraphQL query", g->query);
    if (!blank(g->variables)) code_box(page, "GraphQL variables", g->variables);
  }
}

std::string request_label(const HttpRequest& r) { return r.name.empty() ? r.url : r.name; }

std::string search_text(const HttpRequest& r) {
  return escape_html(util::lower_ascii(r.method + " " + request_label(r) + " " + r.url));
}

std::string short_method(std::string_view method) {
  std::string m(method);
  for (char& c : m) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (m == "DELETE") return "DEL";
  if (m == "OPTIONS") return "OPT";
  return m;
}

std::string upper(std::string_view s) {
  std::string m(s);
  for (char& c : m) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return m;
}

// The "from folder" tag of an inherited auth: the nearest folder with an auth of its own,
// else the collection's.
std::string auth_source(const model::TreeIndex& index, const HttpRequest& r) {
  if (!r.auth.is_inherit()) return {};
  auto chain = index.ancestors(r.folderId);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (!(*it)->auth.is_inherit()) return " <span class=\"tag\">from folder “" + escape_html((*it)->name) + "”</span>";
  if (!index.collection().auth.is_none()) return " <span class=\"tag\">from the collection</span>";
  return {};
}

void request_section(std::string& page, const model::TreeIndex& index, const HttpRequest& original,
                     const std::string& anchor, const DocsOptions& o, const secrets::SecretSet& saved,
                     const SampleRule& rule, StretchMasker& stretches) {
  const bool hide = o.hideSecrets;
  HttpRequest migrated = HttpRequest::clone(original);
  model::migrate_legacy_mock(migrated);
  mask_examples(migrated, saved, hide);
  HttpRequest r = model::effective_request(index, migrated);
  r.params = masked_pairs(std::move(r.params), hide);
  r.headers = masked_pairs(std::move(r.headers), hide);
  r.auth = masked_auth(std::move(r.auth), hide);
  r.body = masked_body(std::move(r.body), saved, hide);
  HttpRequest bare = HttpRequest::clone(migrated);
  bare.headers.clear();
  std::vector<Row> inherited = rows_of(masked_pairs(model::effective_request(index, bare).headers, hide));

  const std::string label = request_label(r);
  page += "<section class=\"req\" id=\"" + escape_html(anchor) + "\" data-search=\"" + search_text(r) + "\">";
  page += "<div class=\"req-head\"><h3>" + escape_html(label) + "</h3><a class=\"anchor\" href=\"#" + escape_html(anchor) +
          "\" aria-label=\"Link\">#</a></div>";
  page += "<div class=\"endpoint\"><span class=\"m " + std::string(method_class(r.method)) + "\">" + escape_html(upper(r.method)) +
          "</span><code>" + mark_variables(r.url) + "</code></div>";
  if (!blank(r.description)) page += "<div class=\"md\">" + render_markdown(r.description) + "</div>";
  page += "<div class=\"cols\"><div class=\"col\">";
  if (!r.auth.is_none())
    page += "<h4>Auth</h4><p class=\"auth\">" + auth_summary(r.auth) + auth_source(index, migrated) + "</p>";
  kv_table(page, "Query parameters", rows_of(r.params));
  kv_table(page, "Path parameters", path_parameters(original.url));
  kv_table(page, "Headers", rows_of(r.headers), inherited);
  stretches.mask_written(page);
  body_block(page, r.body);
  stretches.pass_over(page);
  page += "</div><div class=\"col\">";
  sample_block(page, r, rule);
  if (o.includeExamples && !migrated.examples.empty()) {
    stretches.mask_written(page);
    examples_block(page, migrated);
    stretches.pass_over(page);
  }
  page += "</div></div></section>";
}

void folder_section(std::string& page, const model::TreeIndex& index, const Folder& f, const std::string& anchor) {
  std::string trail;
  auto chain = index.ancestors(f.id);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (i) trail += " / ";
    trail += chain[i]->name;
  }
  page += "<section class=\"folder\" id=\"" + escape_html(anchor) + "\"><div class=\"eyebrow\">" + escape_html(trail) +
          "</div><h2>" + escape_html(f.name) + "</h2>";
  if (!blank(f.description)) page += "<div class=\"md\">" + render_markdown(f.description) + "</div>";
  page += "</section>";
}

std::size_t row_bytes(const std::vector<KeyValue>& rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.key.size() + r.value.size();
  return n;
}

std::size_t body_bytes(const model::Body& body) {
  if (const auto* raw = std::get_if<model::BodyRaw>(&body)) return raw->content.size();
  if (const auto* j = std::get_if<model::BodyJson>(&body)) return j->content.size();
  if (const auto* f = std::get_if<model::BodyFormUrlEncoded>(&body)) return row_bytes(f->fields);
  if (const auto* m = std::get_if<model::BodyMultipart>(&body)) {
    std::size_t n = 0;
    for (const auto& field : m->fields) n += field.key.size() + field.value.size();
    return n;
  }
  if (const auto* g = std::get_if<model::BodyGraphQl>(&body)) return g->query.size() + g->variables.size();
  return 0;
}

// What the page of `c` will about hold. A large collection's page runs to tens of megabytes:
// grown by doubling from a small start it is copied a dozen times into freshly mapped memory,
// which costs more than writing it once. A short estimate costs one regrowth; a generous one
// only address space that is never written. Coloured JSON takes about 12 bytes per byte of a
// typical API body (a span per token and the indentation).
std::size_t estimated_size(const Collection& c, const DocsOptions& o) {
  constexpr std::size_t kColoured = 12, kPerRow = 160, kPerRequest = 2048, kPerExample = 768, kPerFolder = 256;
  std::size_t n = kStyleSheet.size() + kPageScript.size() + 8192 + 2 * c.description.size() + row_bytes(c.variables);
  for (const auto& f : c.folders) n += kPerFolder + 3 * f.name.size() + 2 * f.description.size();
  for (const auto& r : c.requests) {
    // The name and URL stand in the navigation, the search keys, the heading and the sample.
    n += kPerRequest + 6 * (r.name.size() + r.url.size()) + 2 * r.description.size();
    // Query and header rows go in their tables and the cURL sample.
    n += (r.params.size() + r.headers.size()) * kPerRow + 3 * (row_bytes(r.params) + row_bytes(r.headers));
    n += (kColoured + 2) * body_bytes(r.body);
    if (!o.includeExamples) continue;
    for (const auto& e : r.examples) {
      n += kPerExample + 2 * e.name.size() + 2 * e.description.size() + e.headers.size() * kPerRow + 2 * row_bytes(e.headers);
      n += kColoured * (e.body.size() + (e.requestBody ? e.requestBody->size() : 0));
    }
  }
  return n;
}

}  // namespace

std::string render_html(const Collection& c, const DocsOptions& o, const SampleRule& samples) {
  std::string page;
  page.reserve(estimated_size(c, o));
  const std::string title = escape_html(c.name.empty() ? "API" : c.name);
  const model::TreeIndex index(c);
  const auto nav = folder_nav(c);
  Anchors anchors;
  std::vector<std::string> ids;
  ids.reserve(nav.size());
  for (const auto& item : nav) ids.push_back(anchors.request_anchor(item));

  page += "<!doctype html>\n<html lang=\"en\"";
  if (o.theme == "dark" || o.theme == "light") page += " data-theme=\"" + o.theme + "\"";
  page += "><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<meta name=\"generator\" content=\"Molvek\"><title>" + title + " · API docs</title><style>";
  page += kStyleSheet;
  page += "</style></head>";
  const std::size_t body_start = page.size();
  page += "<body><button class=\"menu\" type=\"button\" aria-label=\"Menu\">☰</button><aside>";
  page += "<div class=\"brand\"><span class=\"logo\">M</span><div><b>" + title + "</b><span>API reference</span></div></div>";
  page += "<input class=\"search\" type=\"search\" placeholder=\"Search endpoints…\" aria-label=\"Search\">";
  page += "<nav><a class=\"nav-intro\" href=\"#intro\">Introduction</a>";
  for (std::size_t i = 0; i < nav.size(); ++i) {
    const auto& item = nav[i];
    const std::string href = "#" + escape_html(ids[i]);
    const std::string depth = std::to_string(item.depth);
    if (item.folder) {
      page += "<a class=\"nav-folder\" href=\"" + href + "\" style=\"--d:" + depth + "\">" + escape_html(item.f->name) + "</a>";
    } else {
      page += "<a class=\"nav-req\" href=\"" + href + "\" style=\"--d:" + depth + "\" data-search=\"" + search_text(*item.r) +
              "\"><span class=\"m " + std::string(method_class(item.r->method)) + "\">" + escape_html(short_method(item.r->method)) +
              "</span><span class=\"n\">" + escape_html(request_label(*item.r)) + "</span></a>";
    }
  }
  page += "</nav><div class=\"aside-foot\"><button class=\"theme\" type=\"button\"><svg width=\"12\" height=\"12\" "
          "viewBox=\"0 0 24 24\" aria-hidden=\"true\"><circle cx=\"12\" cy=\"12\" r=\"9\" fill=\"none\" stroke=\"currentColor\" "
          "stroke-width=\"2\"/><path d=\"M12 3a9 9 0 0 0 0 18z\" fill=\"currentColor\"/></svg> Theme</button></div></aside>";

  // The introduction.
  std::size_t examples = 0;
  for (const auto& r : c.requests) {
    if (!r.examples.empty()) examples += r.examples.size();
    else if (r.mock) examples += 1;
  }
  page += "<main><section class=\"intro\" id=\"intro\"><div class=\"eyebrow\">API reference</div><h1>" + title + "</h1>";
  if (!blank(c.description)) page += "<div class=\"md lead\">" + render_markdown(c.description) + "</div>";
  auto stat = [&](std::size_t n, std::string_view word) {
    std::string text = plural(n, word);
    std::size_t space = text.find(' ');
    page += "<div class=\"stat\"><b>" + text.substr(0, space) + "</b><span>" + text.substr(space + 1) + "</span></div>";
  };
  page += "<div class=\"stats\">";
  stat(c.requests.size(), "endpoint");
  stat(c.folders.size(), "folder");
  stat(examples, "example response");
  page += "</div>";
  const auto merged = merged_variables(c, o);
  for (const auto& v : merged) {
    if (!v.enabled || !util::iequals_ascii(v.key, "baseUrl")) continue;
    if (!v.value.empty())
      page += "<div class=\"card\"><h4>Base URL</h4><div class=\"endpoint\"><code>" + escape_html(v.value) +
              "</code></div><p class=\"muted small\">Requests below use <code>{{baseUrl}}</code>.</p></div>";
    break;
  }
  if (!c.auth.is_none())
    page += "<div class=\"card\"><h4>Authentication</h4><p>" + auth_summary(masked_auth(c.auth, o.hideSecrets)) + "</p></div>";
  if (auto vars = visible_variables(merged, o.hideSecrets); !vars.empty()) {
    page += "<div class=\"card\">";
    kv_table(page, "Variables", vars);
    page += "</div>";
  }
  page += "</section>";

  const auto saved = o.hideSecrets ? page_secrets(c, merged) : std::vector<std::string>{};
  // Made once for the page: every body and example field is read against the same secrets.
  const secrets::SecretSet body_saved = secrets::body_saved_set(saved);
  // The rest of the page is read once more, from its body on: every secret left in any field
  // (a plain header, a query, the URL, a description, the search keys, the cURL sample).
  const secrets::SecretSet page_saved(saved);
  StretchMasker stretches(o.hideSecrets && !saved.empty() ? &page_saved : nullptr, body_start);
  for (std::size_t i = 0; i < nav.size(); ++i) {
    if (nav[i].folder) folder_section(page, index, *nav[i].f, ids[i]);
    else request_section(page, index, *nav[i].r, ids[i], o, body_saved, samples, stretches);
  }
  page += "<footer>Generated by <b>Molvek</b>";
  if (!o.generatedAt.empty()) page += " · " + escape_html(o.generatedAt);
  page += "</footer></main>";
  stretches.mask_written(page);
  page += "<script>";
  page += kPageScript;
  page += "</script></body></html>";
  return page;
}

}  // namespace molvek::docs
