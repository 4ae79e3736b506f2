// Bruno's JSON export, and single .bru files: both fill the request record the .bru reader makes
// and share its conversion, so a request imports alike from either source.

#include <algorithm>
#include <cmath>

#include "core/import/bruno.hpp"
#include "core/import/formats.hpp"
#include "core/util/text.hpp"

namespace molvek::import::bruno {

using model::KeyValue;

namespace {

// A missing value and one that is not a string both give empty text, so callers need no type check
// of their own.
std::string pointer_text(const json::Value& root, std::string_view pointer) {
  const json::Value* v = at_pointer(root, pointer);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Only a JSON number counts; a quoted "3" is treated as missing and sorts with the items that have
// no seq.
double seq_of(const json::Value& item) {
  const json::Value* v = member(item, "seq");
  if (!v || !v->is_number()) return kNoSeq;
  const double d = v->get<double>();
  return std::isnan(d) ? kNoSeq : d;
}

// A row without "enabled" counts as enabled. Anything but an array, null included, gives no rows.
std::vector<KeyValue> json_key_values(const json::Value* value) {
  std::vector<KeyValue> rows;
  if (!value || !value->is_array()) return rows;
  for (const auto& e : *value) rows.push_back({json_text(e, "name"), json_text(e, "value"), bool_member(e, "enabled", true)});
  return rows;
}

// Values are left as exported here, because convert_request rewrites the entries it uses.
// Rewriting belongs in one place only.
std::vector<BruEntry> entries_of(const json::Value* value) {
  std::vector<BruEntry> out;
  for (auto& kv : json_key_values(value)) out.push_back({std::move(kv.key), std::move(kv.value), kv.enabled});
  return out;
}

// For rows that do not pass through convert_request: collection and folder headers, and
// environment variables.
std::vector<KeyValue> rewritten(std::vector<KeyValue> rows) {
  for (auto& r : rows) r.value = rewrite_env(r.value);
  return rows;
}

// Turns the export's names into the keys convert_auth looks up: "accessTokenUrl" becomes
// "access_token_url". Each capital gets its own underscore, so "clientID" would become
// "client_i_d".
std::string snake_case(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The fields sit in an object named after the mode: {"mode": "bearer", "bearer": {"token": "x"}}
// gives bearer with token = x. Settings of other modes are ignored. No auth at all gives an empty
// mode, which convert_auth reads as inherit.
std::pair<std::string, Pairs> auth_fields(const json::Value* auth) {
  if (!auth) return {};
  std::pair<std::string, Pairs> out{json_text(*auth, "mode"), {}};
  const json::Value* fields = member(*auth, out.first);
  if (fields && fields->is_object()) {
    for (auto it = fields->begin(); it != fields->end(); ++it) {
      const json::Value& v = it.value();
      // Values become text because Pairs holds strings. A true for pkce turns into "true", the
      // very text convert_auth compares with; null becomes empty.
      out.second.emplace_back(snake_case(it.key()), v.is_null() ? "" : v.is_string() ? v.get<std::string>() : compact_text(v));
    }
  }
  return out;
}

// Fills the same record as the .bru parser and leaves the model's rules to convert_request.
// Missing members become empty fields, so an incomplete item still gives a request.
BruRequest convert_json_request(const json::Value& item) {
  // A static null value, so that req and body can be references even when the export has no such
  // member.
  static const json::Value none;
  const json::Value* found = member(item, "request");
  const json::Value& req = found && found->is_object() ? *found : none;
  BruRequest r;
  r.name = json_text(item, "name");
  r.method = util::upper_ascii(json_text(req, "method"));
  // An export without a method would otherwise leave it empty. convert_request also relies on this
  // default when it changes a GraphQL GET to POST.
  if (r.method.empty()) r.method = "GET";
  r.url = json_text(req, "url");
  if (const json::Value* params = member(req, "params"); params && params->is_array()) {
    // Path and query parameters share one array in the export. Only the type "path" goes to
    // pathParams; a missing type counts as query.
    for (const auto& p : *params) {
      BruEntry e{json_text(p, "name"), json_text(p, "value"), bool_member(p, "enabled", true)};
      (json_text(p, "type") == "path" ? r.pathParams : r.query).push_back(std::move(e));
    }
  }
  r.headers = entries_of(member(req, "headers"));
  const json::Value* body_found = member(req, "body");
  const json::Value& body = body_found ? *body_found : none;
  r.bodyMode = json_text(body, "mode");
  // The text sits in a member named after the mode, as in {"mode": "xml", "xml": "<a/>"}. GraphQL
  // keeps its query one level deeper and is read separately below.
  for (std::string_view mode : {"json", "text", "xml", "sparql"})
    if (r.bodyMode == mode) r.bodyText = json_text(body, mode);
  if (r.bodyMode == "graphql") r.bodyText = pointer_text(body, "/graphql/query");
  r.formFields = entries_of(member(body, "formUrlEncoded"));
  if (const json::Value* parts = member(body, "multipartForm"); parts && parts->is_array()) {
    for (const auto& p : *parts) {
      std::string value;
      // A part's value may be an array or plain text. From an array the first element is taken if
      // it is a string; an empty array leaves the value empty.
      if (const json::Value* v = member(p, "value"); v && v->is_array()) {
        if (!v->empty() && (*v)[0].is_string()) value = (*v)[0].get<std::string>();
      } else {
        value = json_text(p, "value");
      }
      r.multipartFields.push_back({json_text(p, "name"), std::move(value), json_text(p, "type") == "file", bool_member(p, "enabled", true)});
    }
  }
  r.graphqlVariables = pointer_text(body, "/graphql/variables");
  std::tie(r.authMode, r.authFields) = auth_fields(member(req, "auth"));
  r.postResponseVars = entries_of(at_pointer(req, "/vars/res"));
  r.preRequestVars = entries_of(at_pointer(req, "/vars/req"));
  r.asserts = entries_of(member(req, "assertions"));
  r.docs = json_text(req, "docs");
  // convert_json_items passes in only http and graphql requests, so everything that is not graphql
  // can be named http.
  r.type = json_text(item, "type") == "graphql-request" ? "graphql" : "http";
  r.seq = seq_of(item);
  // Only the fact that a script has code is kept, not its text. convert_request turns each flag
  // into a reason for the notes.
  r.preRequestScriptHasCode = script_has_code(pointer_text(req, "/script/req"));
  r.postResponseScriptHasCode = script_has_code(pointer_text(req, "/script/res"));
  const std::string* tests = string_member(req, "tests");
  r.testsHaveCode = tests && script_has_code(*tests);
  return r;
}

// Walks the item tree depth first, storing a folder before the items inside it. parent is the id
// of the enclosing folder and empty at the top, while prefix is the readable path used in notes. A
// folder without an items array is simply empty.
Status convert_json_items(const json::Value* items, const std::optional<std::string>& parent, const std::string& prefix,
                          model::Collection& collection, std::vector<ImportNote>& notes, std::size_t depth, ImportStop* stop) {
  if (!items || !items->is_array()) return {};
  if (depth > kMaxTreeDepth) return import_error("the Bruno collection is nested too deeply");
  // Pointers are sorted instead of the items, so the document stays unchanged and no subtree is
  // copied. They stay valid because the document is not modified during the walk.
  std::vector<const json::Value*> ordered;
  for (const auto& item : *items) ordered.push_back(&item);
  // Folders first, then by seq; a missing or NaN seq is the largest finite value, so the order is
  // strict and weak and equal keys keep the export's order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const json::Value* a, const json::Value* b) {
    const bool fa = json_text(*a, "type") == "folder", fb = json_text(*b, "type") == "folder";
    if (fa != fb) return fa;
    return seq_of(*a) < seq_of(*b);
  });
  for (const json::Value* item : ordered) {
    tick(stop);
    const std::string name = json_text(*item, "name");
    const std::string path = label_of(prefix, name);
    const std::string type = json_text(*item, "type");
    if (type == "folder") {
      model::Folder folder{new_id(), name, parent, model::AuthInherit{}, {}, ""};
      std::vector<std::string> reasons;
      // A folder's own settings lie under root/request, next to its items. Without auth there,
      // mode is empty and the folder inherits.
      const auto [mode, fields] = auth_fields(at_pointer(*item, "/root/request/auth"));
      folder.auth = convert_auth(mode, fields, reasons);
      folder.headers = rewritten(json_key_values(at_pointer(*item, "/root/request/headers")));
      folder.description = pointer_text(*item, "/root/docs");
      for (auto& r : reasons) notes.push_back({path, std::move(r), true});
      // Taken before the folder is moved away, since the recursive call needs it as the parent id.
      const std::string id = folder.id;
      collection.folders.push_back(std::move(folder));
      if (auto walked = convert_json_items(member(*item, "items"), id, path, collection, notes, depth + 1, stop); !walked)
        return walked;
    } else if (type == "http-request" || type == "graphql-request") {
      // The collection's variables are passed in because a request's pre-request variables are
      // stored there.
      model::HttpRequest request = convert_request(convert_json_request(*item), path, notes, collection.variables);
      request.folderId = parent;
      collection.requests.push_back(std::move(request));
    } else if (!type.empty()) {
      notes.push_back({path, type + " items are not imported", false});
    }
  }
  return {};
}

}  // namespace

// Both an items array and a name are required. After that one sign is enough: a brunoConfig
// member, the version as the string "1" (a number does not match), or a top-level item of a Bruno
// type. An empty items array without the first two signs is refused.
bool is_bruno_json(const json::Value& doc) {
  const json::Value* items = member(doc, "items");
  if (!items || !items->is_array() || !member(doc, "name")) return false;
  if (member(doc, "brunoConfig")) return true;
  if (const std::string* version = string_member(doc, "version"); version && *version == "1") return true;
  for (const auto& item : *items) {
    const std::string* type = string_member(item, "type");
    if (type && (*type == "folder" || *type == "http-request" || *type == "graphql-request")) return true;
  }
  return false;
}

// Reads the collection's own settings first, then the items, then the environments. An error in
// the tree, or a tree without requests, ends the import before any environment is read.
ImportOutcome import_bruno_json(const json::Value& doc, ImportStop* stop) {
  ImportResult result;
  model::Collection& c = result.collection;
  c.name = json_text(doc, "name");
  if (c.name.empty()) c.name = "Bruno";
  std::vector<std::string> reasons;
  const auto [mode, fields] = auth_fields(at_pointer(doc, "/root/request/auth"));
  c.auth = convert_auth(mode, fields, reasons);
  // As at the top of a folder import, there is nothing above to inherit from.
  if (c.auth.is_inherit()) c.auth = model::AuthNone{};
  for (auto& r : reasons) result.notes.push_back({c.name, std::move(r), true});
  c.headers = rewritten(json_key_values(at_pointer(doc, "/root/request/headers")));
  c.description = pointer_text(doc, "/root/docs");
  if (auto walked = convert_json_items(member(doc, "items"), std::nullopt, "", c, result.notes, 0, stop); !walked)
    return walked.error();
  if (c.requests.empty()) return import_error("the Bruno collection has no requests");
  if (const json::Value* envs = member(doc, "environments"); envs && envs->is_array()) {
    for (const auto& e : *envs) {
      ImportedEnvironment env{"", json_text(e, "name"), {}};
      std::string secrets;
      if (const json::Value* vars = member(e, "variables"); vars && vars->is_array()) {
        for (const auto& v : *vars) {
          // Only secrets with an empty value are listed; one that was exported with its value
          // needs no action from the user. For two empty secrets, key and token, the note ends in
          // "fill in key, token".
          if (bool_member(v, "secret") && json_text(v, "value").empty()) {
            if (!secrets.empty()) secrets += ", ";
            secrets += json_text(v, "name");
          }
        }
      }
      if (!secrets.empty())
        result.notes.push_back({"Environment " + env.name, "secret values are not in the export; fill in " + secrets, true});
      // Secrets are included here as well, so the names listed in the note already exist as
      // variables waiting for a value.
      env.variables = rewritten(json_key_values(member(e, "variables")));
      result.environments.push_back(std::move(env));
    }
  }
  return result;
}

// The collection name is also the second argument of the parser, where the folder import passes
// the file's own name. There is no folder path, so notes are labelled with the request's name
// alone.
ImportOutcome import_bru_file(std::string_view text, const std::string& collection_name) {
  const BruRequest parsed = parse_request_file(text, collection_name);
  ImportResult result;
  result.collection.name = collection_name;
  result.collection.requests.push_back(convert_request(parsed, parsed.name, result.notes, result.collection.variables));
  return result;
}

}  // namespace molvek::import::bruno
