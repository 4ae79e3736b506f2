/*
 * Turns request and folder records into TOML text and parses such text back. Each of the two
 * public writers builds one TomlDocument, puts plain values into its root table, opens further
 * tables through the document, and renders the text at the end. Helpers share that document: they
 * take the table they fill by reference, and the document too when they must open nested entries.
 * Reading has no counterpart to each helper; both readers hand the whole text to read_toml_record,
 * so the keys put here must stay in step with the ones it reads.
 */
#include "core/store/request_toml.hpp"

#include <variant>

#include "core/store/toml_read.hpp"
#include "core/store/toml_write.hpp"

namespace molvek::store {
namespace {

using namespace molvek::model;

// An empty parent gives the bare key, so a list in a table without a path becomes "params", while
// "ws" and "saved" give "ws.saved".
std::string join(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : std::string(parent) + "." + std::string(key);
}

// A list of rows: "key = []" among the plain values, or one [[path.key]] entry per row.
template <class Row, class WriteRow>
void write_rows(TomlDocument& doc, TomlTable& table, std::string_view key, const std::vector<Row>& rows, WriteRow write_row) {
  // TOML has no [[key]] form for zero entries, so an empty list needs a plain array to appear in
  // the file at all.
  if (rows.empty()) {
    table.put_empty_array(key);
    return;
  }
  const std::string path = join(table.path(), key);
  for (const auto& row : rows) write_row(doc.array_entry(path), row);
}

void write_kv(TomlTable& t, const KeyValue& kv) {
  t.put_string("key", kv.key);
  t.put_string("value", kv.value);
  t.put_bool("enabled", kv.enabled);
}

void write_kv_list(TomlDocument& doc, TomlTable& table, std::string_view key, const std::vector<KeyValue>& rows) {
  write_rows(doc, table, key, rows, write_kv);
}

void write_form_field(TomlTable& t, const FormField& f) {
  t.put_string("key", f.key);
  t.put_string("value", f.value);
  t.put_bool("isFile", f.isFile);
  t.put_bool("enabled", f.enabled);
}

// The type is written for every alternative; one that matches no branch below leaves a table
// holding just its type.
void write_body(TomlDocument& doc, const Body& body) {
  TomlTable& t = doc.table("body");
  t.put_string("type", body.tag());
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, BodyRaw>) {
          t.put_string("content", b.content);
          // A content type that is set but empty is still written; only an unset one leaves the
          // key out.
          if (b.content_type) t.put_string("content_type", *b.content_type);
        } else if constexpr (std::is_same_v<B, BodyJson>) {
          t.put_string("content", b.content);
        } else if constexpr (std::is_same_v<B, BodyFormUrlEncoded>) {
          write_kv_list(doc, t, "fields", b.fields);
        } else if constexpr (std::is_same_v<B, BodyMultipart>) {
          write_rows(doc, t, "fields", b.fields, write_form_field);
        } else if constexpr (std::is_same_v<B, BodyGraphQl>) {
          t.put_string("query", b.query);
          t.put_string("variables", b.variables);
          if (b.operationName) t.put_string("operationName", *b.operationName);
        }
      },
      static_cast<const BodyVariant&>(body));
}

// Values go out exactly as they are held, passwords and tokens included. The save code runs
// extract_secrets on its copy first, which puts {{secret:name}} in place of literal secrets.
void write_auth(TomlDocument& doc, const Auth& auth) {
  TomlTable& t = doc.table("auth");
  t.put_string("type", auth.tag());
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, AuthBasic>) {
          t.put_string("username", a.username);
          t.put_string("password", a.password);
        } else if constexpr (std::is_same_v<A, AuthBearer>) {
          t.put_string("token", a.token);
        } else if constexpr (std::is_same_v<A, AuthApiKey>) {
          t.put_string("key", a.key);
          t.put_string("value", a.value);
          t.put_string("location", json::enum_name(a.location));
        } else if constexpr (std::is_same_v<A, OAuth2>) {
          // Every OAuth2 field is written whatever the grant, so switching grants does not lose
          // the values that the current one leaves unused.
          t.put_string("grant", json::enum_name(a.grant));
          t.put_string("authUrl", a.authUrl);
          t.put_string("tokenUrl", a.tokenUrl);
          t.put_string("clientId", a.clientId);
          t.put_string("clientSecret", a.clientSecret);
          t.put_string("scope", a.scope);
          t.put_string("audience", a.audience);
          t.put_string("redirectUri", a.redirectUri);
          t.put_bool("usePkce", a.usePkce);
          t.put_string("username", a.username);
          t.put_string("password", a.password);
          t.put_string("clientAuth", json::enum_name(a.clientAuth));
          t.put_string("headerPrefix", a.headerPrefix);
          t.put_bool("autoRefresh", a.autoRefresh);
        }
      },
      static_cast<const AuthVariant&>(auth));
}

// The list path comes from the block passed in, so the same code serves both "ws" and "grpc".
void write_saved(TomlDocument& doc, TomlTable& block, const std::vector<WsSavedMessage>& saved) {
  write_rows(doc, block, "saved", saved, [](TomlTable& t, const WsSavedMessage& m) {
    t.put_string("id", m.id);
    t.put_string("name", m.name);
    t.put_string("body", m.body);
    t.put_string("format", json::enum_name(m.format));
  });
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The names match the keys that write_meta puts; a new member needs an entry in both
// places.
const json::RecordDef<FolderMeta>& FolderMeta::json_record() {
  static const auto def = json::RecordDef<FolderMeta>("FolderMeta")
                              .field("id", &FolderMeta::id)
                              .field("name", &FolderMeta::name)
                              .field("order", &FolderMeta::order)
                              .field("folders", &FolderMeta::folders)
                              .field("headers", &FolderMeta::headers)
                              .optional("auth", &FolderMeta::auth)
                              .field("description", &FolderMeta::description)
                              .field("contract", &FolderMeta::contract);
  return def;
}

// Keys follow a fixed order, so equal requests give equal text and write_if_changed has a stable
// text to compare.
std::string write_request_toml(const HttpRequest& r) {
  TomlDocument doc;
  TomlTable& root = doc.root();
  root.put_string("id", r.id);
  root.put_string("name", r.name);
  root.put_string("method", r.method);
  root.put_string("url", r.url);
  write_kv_list(doc, root, "params", r.params);
  write_kv_list(doc, root, "headers", r.headers);
  // Set but empty is still written here, whereas an empty description leaves no key.
  if (r.mockExample) root.put_string("mockExample", *r.mockExample);
  if (!r.description.empty()) root.put_string("description", r.description);
  write_body(doc, r.body);
  write_auth(doc, r.auth);
  // Without extracts nothing is written, unlike "params", which leaves an empty array.
  for (const auto& e : r.extract) {
    TomlTable& t = doc.array_entry("extract");
    t.put_string("variable", e.variable);
    t.put_string("source", json::enum_name(e.source));
    t.put_string("path", e.path);
    t.put_bool("enabled", e.enabled);
  }
  for (const auto& a : r.assertions) {
    TomlTable& t = doc.array_entry("assertions");
    t.put_string("source", json::enum_name(a.source));
    t.put_string("path", a.path);
    t.put_string("op", json::enum_name(a.op));
    t.put_string("expected", a.expected);
    t.put_bool("enabled", a.enabled);
  }
  for (const auto& ex : r.examples) {
    TomlTable& t = doc.array_entry("examples");
    t.put_string("id", ex.id);
    t.put_string("name", ex.name);
    t.put_uint("status", ex.status);
    // Further plain values are put into t after these rows have opened entries of their own. The
    // reference must therefore survive later array_entry calls, and "body" must land in the
    // example, not in its last header. The rows also have to come before the next example, because
    // TOML attaches [[examples.headers]] to the latest [[examples]].
    write_kv_list(doc, t, "headers", ex.headers);
    t.put_string("body", ex.body);
    t.put_uint("delayMs", ex.delayMs);
    if (ex.requestBody) t.put_string("requestBody", *ex.requestBody);
    if (!ex.description.empty()) t.put_string("description", ex.description);
  }
  // A present block with default values still writes its table, which keeps it distinct from no
  // block.
  if (r.ws) {
    TomlTable& t = doc.table("ws");
    t.put_string("message", r.ws->message);
    t.put_string("format", json::enum_name(r.ws->format));
    write_saved(doc, t, r.ws->saved);
  }
  if (r.grpc) {
    TomlTable& t = doc.table("grpc");
    t.put_string("service", r.grpc->service);
    t.put_string("method", r.grpc->method);
    t.put_string("message", r.grpc->message);
    t.put_string("source", json::enum_name(r.grpc->source));
    t.put_string_array("protoFiles", r.grpc->protoFiles);
    t.put_string_array("importPaths", r.grpc->importPaths);
    write_saved(doc, t, r.grpc->saved);
  }
  return doc.text();
}

// A folder without subfolders, headers, auth, description or contract gets just id, name and
// order.
std::string write_meta(const FolderMeta& m) {
  TomlDocument doc;
  TomlTable& root = doc.root();
  root.put_string("id", m.id);
  root.put_string("name", m.name);
  root.put_string_array("order", m.order);
  if (!m.folders.empty()) root.put_string_array("folders", m.folders);
  // The check keeps write_rows from leaving "headers = []", which a request file does get.
  if (!m.headers.empty()) write_kv_list(doc, root, "headers", m.headers);
  // The save sets auth unless it is "inherit" on a folder or "none" on the collection, so a folder
  // that explicitly has no auth still gets a table.
  if (m.auth) write_auth(doc, *m.auth);
  if (!m.description.empty()) root.put_string("description", m.description);
  if (!m.contract.empty()) root.put_string("contract", m.contract);
  return doc.text();
}

Result<HttpRequest> request_from_toml(std::string_view text) { return read_toml_record<HttpRequest>(text); }

Result<FolderMeta> meta_from_toml(std::string_view text) { return read_toml_record<FolderMeta>(text); }

}  // namespace molvek::store
