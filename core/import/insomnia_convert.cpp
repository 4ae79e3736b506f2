// Insomnia's item tree into folders and requests, with auth; every wire text through the
// template conversion, and what has no counterpart as a reason on its item.

#include "core/import/formats.hpp"
#include "core/import/insomnia.hpp"
#include "core/import/openapi.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"

namespace molvek::import::insomnia {

using model::KeyValue;

namespace {

// Each call may add to the scope's refs and reasons, so the order of calls matters: of two tags
// that want the same variable name, the first converted gets it plain and the next gets a suffix.
std::string converted(const json::Value& obj, std::string_view key, TemplateScope& scope) {
  return convert_template(json_text(obj, key), scope);
}

std::string pointer_string(const json::Value& root, std::string_view pointer) {
  const json::Value* v = at_pointer(root, pointer);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string resource_kind(const json::Value& r) {
  if (!r.is_object()) return "request";
  if (const std::string* type = string_member(r, "_type")) return *type;
  if (member(r, "children")) return "request_group";
  if (member(r, "protoMethodName") || member(r, "protoFileId")) return "grpc_request";
  if (member(r, "method")) return "request";
  if (const std::string* url = string_member(r, "url"); url && (url->rfind("ws://", 0) == 0 || url->rfind("wss://", 0) == 0))
    return "websocket_request";
  // Anything unrecognised counts as a request, so it is imported instead of being dropped.
  return "request";
}

// Exports keep the id at the top of the item, v5 files under meta. The result is the key that
// response tags are matched against.
std::string resource_id(const json::Value& r) {
  std::string id = json_text(r, "_id");
  return id.empty() ? pointer_string(r, "/meta/id") : id;
}

// A description at the top level wins even when it is empty; meta is read when there is no such
// string.
std::string description_of(const json::Value& r) {
  if (const std::string* d = string_member(r, "description")) return *d;
  return pointer_string(r, "/meta/description");
}

// Accepts null or a non-array as an empty list, so callers can pass a member lookup straight in.
// Disabled rows are kept and marked as not enabled.
std::vector<KeyValue> key_values(const json::Value* list, TemplateScope& scope) {
  std::vector<KeyValue> rows;
  if (!list || !list->is_array()) return rows;
  for (const auto& e : *list) {
    // Tested on the raw texts: a row with just a name or just a value is kept, and a skipped row
    // adds no refs.
    if (json_text(e, "name").empty() && json_text(e, "value").empty()) continue;
    std::string key = converted(e, "name", scope);
    std::string value = converted(e, "value", scope);
    rows.push_back({std::move(key), std::move(value), !bool_member(e, "disabled")});
  }
  return rows;
}

// Looks for the script at the top level, then under scripts as v5 files have it. Blank lines and
// lines starting with // do not count, so a script made of one such comment line gives no note.
bool has_script(const json::Value& r, std::string_view key) {
  const json::Value* script = member(r, key);
  if (!script) script = at_pointer(r, key == "preRequestScript" ? "/scripts/preRequest" : "/scripts/afterResponse");
  if (!script || !script->is_string()) return false;
  for (std::string_view line : util::split_lines(script->get_ref<const std::string&>())) {
    line = util::trim_unicode(line);
    if (!line.empty() && line.rfind("//", 0) != 0) return true;
  }
  return false;
}

model::Body convert_body(const json::Value& body, TemplateScope& scope, std::vector<std::string>& file_reasons) {
  const std::string mime_full = json_text(body, "mimeType");
  // Cuts parameters off the type: "application/json; charset=utf-8" gives "application/json".
  // Without a semicolon the whole text is used.
  const std::string media(util::trim_unicode(std::string_view(mime_full).substr(0, mime_full.find(';'))));
  const std::string text = converted(body, "text", scope);
  if (media == "multipart/form-data") {
    model::BodyMultipart multipart;
    if (const json::Value* params = member(body, "params"); params && params->is_array()) {
      for (const auto& p : *params) {
        const bool is_file = json_text(p, "type") == "file";
        std::string key = converted(p, "name", scope);
        // A file field takes its file name as written, with no template conversion.
        std::string value = is_file ? json_text(p, "fileName") : converted(p, "value", scope);
        multipart.fields.push_back({std::move(key), std::move(value), is_file, !bool_member(p, "disabled")});
      }
    }
    return multipart;
  }
  if (media == "application/graphql") {
    model::BodyGraphQl g;
    // The text is parsed after its templates were converted, so the query and variables taken from
    // it already hold "{{name}}" references.
    const auto doc = parse_json(text);
    if (doc && doc->is_object()) {
      g.query = json_text(*doc, "query");
      // Variables are stored as text: a string is taken as it is, other JSON is printed.
      if (const json::Value* v = member(*doc, "variables"); v && !v->is_null())
        g.variables = v->is_string() ? v->get<std::string>() : openapi::pretty_text(*v);
      if (const std::string* op = string_member(*doc, "operationName"); op && !op->empty()) g.operationName = *op;
    }
    return g;
  }
  // Without a file name this type falls through and is treated by its text, like other media
  // types.
  if (media == "application/octet-stream" && !json_text(body, "fileName").empty()) {
    file_reasons.push_back("binary file body (" + json_text(body, "fileName") + ")");
    return model::BodyNone{};
  }
  if (media == "application/x-www-form-urlencoded") return model::BodyFormUrlEncoded{key_values(member(body, "params"), scope)};
  if (text.empty()) return model::BodyNone{};
  return text_body(text, media);
}

// Builds the request and adds its notes, but leaves folderId to convert_resources. Reasons are
// gathered in separate lists while the fields are read, then reported in a fixed order: file body,
// auth, templates, scripts.
model::HttpRequest convert_request(const json::Value& r, const std::string& label, InsomniaContext& c) {
  std::vector<std::string> template_reasons;
  TemplateScope scope{label, c.refs, template_reasons};
  model::HttpRequest out;
  const bool ws = resource_kind(r) == "websocket_request";
  // Templates are converted before the split, so a ? or & inside the arguments of a converted tag
  // cannot cut the url. Parameters from the url come first, followed by those from the item's own
  // list.
  model::SplitUrl split = model::split_url(converted(r, "url", scope));
  out.url = std::move(split.base);
  out.params = std::move(split.params);
  for (auto& row : key_values(member(r, "parameters"), scope)) out.params.push_back(std::move(row));
  out.headers = key_values(member(r, "headers"), scope);
  std::vector<std::string> file_reasons;
  if (const json::Value* body = member(r, "body")) {
    model::Body b = convert_body(*body, scope, file_reasons);
    // For a websocket the body is converted all the same, which records its refs and reasons, but
    // the result is not stored.
    if (!ws) out.body = std::move(b);
  }
  std::vector<std::string> auth_reasons;
  const json::Value* auth = member(r, "authentication");
  // No authentication member means inherit, the same as an empty object in convert_auth.
  out.auth = auth ? convert_auth(*auth, scope, auth_reasons) : model::Auth(model::AuthInherit{});
  if (ws) {
    out.method = "WS";
    out.ws = model::WsSettings{};
  } else {
    out.method = util::upper_ascii(json_text(r, "method"));
    if (out.method.empty()) out.method = "GET";
  }
  out.name = json_text(r, "name");
  out.description = description_of(r);
  std::vector<std::string> reasons = file_reasons;
  reasons.insert(reasons.end(), auth_reasons.begin(), auth_reasons.end());
  reasons.insert(reasons.end(), template_reasons.begin(), template_reasons.end());
  if (has_script(r, "preRequestScript")) reasons.emplace_back("pre-request script");
  if (has_script(r, "afterResponseScript")) reasons.emplace_back("after-response script");
  // Drops a reason equal to the one just before it, so a tag repeated in a row is noted once; A,
  // A, B, A is reported as A, B, A.
  for (std::size_t i = 0; i < reasons.size(); ++i)
    if (i == 0 || reasons[i] != reasons[i - 1]) note_not_carried_over(c.notes, label, out, reasons[i]);
  return out;
}

}  // namespace

// Joins nested keys with dots: {"a":{"b":1},"c":null} gives a.b with "1" and c with an empty
// value. Arrays are not walked but stored as compact JSON text under their own key.
void flatten_data(const std::string& prefix, const json::Value& value, std::vector<KeyValue>& out, std::size_t depth) {
  if (value.is_object()) {
    // Objects below the bound are left out without an error, which keeps the recursion finite in
    // depth.
    if (depth > kMaxTreeDepth) return;
    for (auto it = value.begin(); it != value.end(); ++it)
      flatten_data(prefix.empty() ? it.key() : prefix + "." + it.key(), it.value(), out, depth + 1);
    return;
  }
  // A top-level value that is not an object has no name to be stored under, so null data yields no
  // rows.
  if (prefix.empty()) return;
  if (value.is_string()) out.push_back({prefix, value.get<std::string>(), true});
  else if (value.is_null()) out.push_back({prefix, "", true});
  else out.push_back({prefix, compact_text(value), true});
}

// Template problems go to scope.reasons and auth ones to reasons, so the caller can order the two
// groups.
model::Auth convert_auth(const json::Value& auth, TemplateScope& scope, std::vector<std::string>& reasons) {
  // Empty and disabled differ: {} inherits from the parent, while a disabled entry turns auth off
  // whatever its type.
  if (!auth.is_object() || auth.empty()) return model::AuthInherit{};
  if (bool_member(auth, "disabled")) return model::AuthNone{};
  const std::string type = json_text(auth, "type");
  auto field = [&](std::string_view key) { return converted(auth, key, scope); };
  if (type.empty() || type == "none") return model::AuthNone{};
  if (type == "basic") {
    std::string user = field("username");
    return model::AuthBasic{std::move(user), field("password")};
  }
  if (type == "bearer") {
    const std::string prefix = field("prefix");
    // The prefix is compared without regard to case, so "BEARER" gives no reason; the token is
    // imported in either case.
    if (!prefix.empty() && !util::iequals_ascii(prefix, "bearer"))
      reasons.push_back("bearer prefix \"" + prefix + "\" (Molvek always sends \"Bearer\")");
    return model::AuthBearer{field("token")};
  }
  if (type == "apikey") {
    const std::string add_to = field("addTo");
    std::string key = field("key");
    std::string value = field("value");
    if (add_to == "cookie") reasons.emplace_back("API key sent as a cookie (imported as a header)");
    // Any place other than queryParams becomes a header, and a cookie also leaves the reason
    // above.
    return model::AuthApiKey{std::move(key), std::move(value),
                             add_to == "queryParams" ? model::ApiKeyLocation::query : model::ApiKeyLocation::header};
  }
  if (type == "oauth2") {
    model::OAuth2 o;
    const std::string grant = field("grantType");
    // An unknown or missing grant falls back to authorization code. That includes implicit, which
    // adds its own reason below.
    o.grant = grant == "password"             ? model::OAuth2Grant::password
              : grant == "client_credentials" ? model::OAuth2Grant::clientCredentials
                                              : model::OAuth2Grant::authorizationCode;
    const std::string token_prefix = field("tokenPrefix");
    const std::string redirect = field("redirectUrl");
    read_oauth2_texts(o,
                      {.authUrl = "authorizationUrl", .tokenUrl = "accessTokenUrl", .clientId = "clientId",
                       .clientSecret = "clientSecret", .scope = "scope", .audience = "audience",
                       .username = "username", .password = "password"},
                      field);
    // Set when present, so an empty text keeps the default of OAuth2; the header prefix below is
    // treated the same way.
    if (!redirect.empty()) o.redirectUri = redirect;
    o.usePkce = bool_member(auth, "usePkce");
    o.clientAuth = bool_member(auth, "credentialsInBody") ? model::ClientAuth::body : model::ClientAuth::header;
    if (!token_prefix.empty()) o.headerPrefix = token_prefix;
    if (grant == "implicit") reasons.emplace_back(kImplicitGrantReason);
    return o;
  }
  // Readable names for the types that unsupported_auth reports.
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"iam", "AWS IAM"}, {"ntlm", "NTLM"}, {"hawk", "Hawk"}, {"asap", "Atlassian ASAP"}, {"netrc", "Netrc"}, {"digest", "Digest"}};
  return unsupported_auth(type, kLabels, reasons);
}

// Walks the tree depth first and appends to the one context. An item of an unknown kind is passed
// over without a note, and a value that is not an array counts as no items.
Status convert_resources(const json::Value& items, const std::optional<std::string>& parent, const std::string& prefix,
                         InsomniaContext& c, std::size_t depth) {
  if (!items.is_array()) return {};
  if (depth > kMaxTreeDepth) return import_error("the Insomnia file is nested too deeply");
  for (const auto& item : items) {
    tick(c.stop);
    const std::string name = json_text(item, "name");
    const std::string label = prefix.empty() ? name : prefix + " / " + name;
    const std::string kind = resource_kind(item);
    if (kind == "request" || kind == "graphql_request" || kind == "websocket_request") {
      model::HttpRequest request = convert_request(item, label, c);
      request.folderId = parent;
      // The index is read before push_back, so it is the position the request is about to take. If
      // two requests share an id, the later one wins the entry.
      c.requestIndex[resource_id(item)] = c.collection.requests.size();
      c.collection.requests.push_back(std::move(request));
    } else if (kind == "grpc_request") {
      c.notes.push_back({label, "gRPC requests are not imported; add it again with the gRPC method", false});
    } else if (kind == "socketio_request") {
      c.notes.push_back({label, "Socket.IO requests are not supported", false});
    } else if (kind == "request_group") {
      // Folders get a fresh id; Insomnia's own id is not kept, and children are tied to the new
      // one.
      model::Folder folder{new_id(), name, parent, model::AuthInherit{}, {}, description_of(item)};
      std::vector<std::string> reasons;
      std::vector<std::string> auth_reasons;
      TemplateScope scope{label, c.refs, reasons};
      if (const json::Value* auth = member(item, "authentication")) folder.auth = convert_auth(*auth, scope, auth_reasons);
      folder.headers = key_values(member(item, "headers"), scope);
      reasons.insert(reasons.end(), auth_reasons.begin(), auth_reasons.end());
      for (auto& r : reasons) c.notes.push_back({label, std::move(r), true});
      if (const json::Value* env = member(item, "environment")) {
        // Folders have no variables of their own here, so a group's environment is upserted into
        // the collection's variables, where equal names from different groups meet.
        std::vector<KeyValue> rows;
        flatten_data("", *env, rows);
        for (auto& row : rows) upsert_key_value(c.collection.variables, std::move(row));
      }
      // Copied first, because folder is moved from on the next line and the children still need
      // its id. Adding the folder before the walk also puts parents ahead of their subfolders.
      const std::string id = folder.id;
      c.collection.folders.push_back(std::move(folder));
      if (const json::Value* children = member(item, "children")) {
        if (auto walked = convert_resources(*children, id, label, c, depth + 1); !walked) return walked;
      }
    }
  }
  return {};
}

}  // namespace molvek::import::insomnia
