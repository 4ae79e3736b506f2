// Hoppscotch collection exports: one collection or an array of them.

#include "core/import/formats.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::hoppscotch {

using model::KeyValue;

namespace {

using Notes = std::vector<ImportNote>;

// A byte that does not decode gives length 0. The loop then steps one byte, so broken UTF-8 cannot
// stall it, and c is not tested for that byte.
bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = util::decode_utf8_at(s, i, c);
    if (n && util::is_space_unicode(c)) return true;
    i += n ? n : 1;
  }
  return false;
}

// The path shown in notes: "Login" at the top level, "Users / Login" inside the folder Users.
std::string path_of(const std::string& prefix, const std::string& name) { return prefix.empty() ? name : prefix + " / " + name; }

}  // namespace

// Scans left to right and copies everything outside a reference unchanged, so "<<host>>/<<a b>>"
// becomes "{{host}}/<<a b>>": the second name holds a blank and keeps its brackets.
std::string convert_vars(std::string_view text) {
  if (text.find("<<") == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("<<", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find(">>", open + 2);
    // With no closing ">>" left, no later "<<" can be a reference either, so the whole rest is
    // copied as it stands.
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 2, close - open - 2);
    if (!name.empty() && !has_white_space(name)) {
      out += "{{";
      out += name;
      out += "}}";
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  return out;
}

namespace {

std::string converted(const json::Value& obj, std::string_view key) { return convert_vars(json_text(obj, key)); }

}  // namespace

// For a setting that goes by either of two member names: the second is read only when the first is
// absent or gives empty text.
std::string first_text(const json::Value& obj, std::string_view first, std::string_view second) {
  std::string a = converted(obj, first);
  return a.empty() ? converted(obj, second) : a;
}

// Reads rows of key, value and active, the shape shared by headers, parameters and form bodies. A
// missing or non-array value gives no rows, a row without a key is dropped, and a row that does
// not say whether it is active counts as enabled.
std::vector<KeyValue> key_values(const json::Value* value) {
  std::vector<KeyValue> rows;
  if (!value || !value->is_array()) return rows;
  for (const auto& e : *value) {
    const std::string key = json_text(e, "key");
    if (key.empty()) continue;
    rows.push_back({convert_vars(key), converted(e, "value"), bool_member(e, "active", true)});
  }
  return rows;
}

// Reads a form body kept as text, one "key: value" per line. "a: 1" gives an enabled row and "# b:
// 2" a disabled one with key "b". Lines without a colon are dropped, which covers blank lines.
std::vector<KeyValue> form_lines(std::string_view text) {
  std::vector<KeyValue> rows;
  for (std::string_view line : util::split_lines(text)) {
    line = util::trim_unicode(line);
    bool enabled = true;
    if (!line.empty() && line.front() == '#') {
      enabled = false;
      line = util::trim_unicode(line.substr(1));
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      rows.push_back({convert_vars(util::trim_unicode(line.substr(0, colon))),
                      convert_vars(util::trim_unicode(line.substr(colon + 1))), enabled});
  }
  return rows;
}

// Finds status checks by plain text search, without parsing the script. For
// "pw.expect(pw.response.status).toBe(200);" the text after the needle is "200);", and its leading
// number becomes an assertion that the status equals 200. A check against something that gives no
// number adds nothing.
std::vector<model::Assertion> status_check(std::string_view script) {
  static constexpr std::string_view needle = ".response.status).toBe(";
  std::vector<model::Assertion> out;
  for (const std::string_view line : util::split_lines(script)) {
    if (const std::size_t at = line.find(needle); at != std::string_view::npos) {
      const std::string digits = leading_number(line.substr(at + needle.size()));
      if (!digits.empty()) out.push_back({model::ValueSource::status, "", model::AssertionOp::eq, digits, true});
    }
  }
  return out;
}

// Tells whether a script holds more than status_check takes from it. Blank lines, "//" comments,
// the opening "pw.test(" or "hopp.test(" line, the closing "});" and the status checks themselves
// do not count. The needle here must stay the same as in status_check, or a check could be lost
// without a note.
bool script_has_code(std::string_view script) {
  for (const std::string_view line : util::split_lines(script)) {
    if (line.find(".response.status).toBe(") == std::string_view::npos) {
      const std::string_view t = util::trim_unicode(line);
      if (!t.empty() && t.substr(0, 2) != "//" && t != "});" && t.substr(0, 8) != "pw.test(" &&
          t.substr(0, 10) != "hopp.test(")
        return true;
    }
  }
  return false;
}

// Maps authType to the model's auth. What cannot be carried over is added to reasons, which the
// caller turns into notes. Inactive auth, an empty type and "none" all mean no auth, which differs
// from "inherit", where the parent's auth applies.
model::Auth convert_auth(const json::Value& auth, std::vector<std::string>& reasons) {
  if (!bool_member(auth, "authActive", true)) return model::AuthNone{};
  const std::string type = json_text(auth, "authType");
  if (type.empty() || type == "none") return model::AuthNone{};
  if (type == "inherit") return model::AuthInherit{};
  if (type == "basic") return model::AuthBasic{converted(auth, "username"), converted(auth, "password")};
  if (type == "bearer") return model::AuthBearer{converted(auth, "token")};
  if (type == "api-key") {
    // Compared in upper case and by prefix, so "query" and "QUERY_PARAMS" both choose the query
    // string; any other text, or none, means a header.
    const std::string add_to = util::upper_ascii(converted(auth, "addTo"));
    return model::AuthApiKey{converted(auth, "key"), converted(auth, "value"),
                             add_to.size() >= 5 && add_to.rfind("QUERY", 0) == 0 ? model::ApiKeyLocation::query
                                                                                 : model::ApiKeyLocation::header};
  }
  if (type == "oauth-2") {
    const json::Value* info = member(auth, "grantTypeInfo");
    // The OAuth settings sit either in a nested grantTypeInfo object or directly on the auth
    // object. g refers to whichever is present, and the reads below work for both layouts, with
    // first_text covering members named differently.
    const json::Value& g = info ? *info : auth;
    model::OAuth2 o;
    const std::string grant = converted(g, "grantType");
    if (grant == "CLIENT_CREDENTIALS") {
      o.grant = model::OAuth2Grant::clientCredentials;
    } else if (grant == "PASSWORD") {
      o.grant = model::OAuth2Grant::password;
    } else {
      // Any grant other than the two above ends up here, an absent one included. Only IMPLICIT
      // also adds a reason, since it is being replaced by another grant.
      o.grant = model::OAuth2Grant::authorizationCode;
      if (grant == "IMPLICIT") reasons.emplace_back(kImplicitGrantReason);
    }
    o.authUrl = first_text(g, "authEndpoint", "authURL");
    o.tokenUrl = first_text(g, "tokenEndpoint", "accessTokenURL");
    o.clientId = converted(g, "clientID");
    o.clientSecret = converted(g, "clientSecret");
    o.scope = first_text(g, "scopes", "scope");
    o.usePkce = bool_member(g, "isPKCE", false);
    o.username = converted(g, "username");
    o.password = converted(g, "password");
    o.clientAuth = converted(g, "clientAuthentication") == "IN_BODY" ? model::ClientAuth::body : model::ClientAuth::header;
    return o;
  }
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"digest", "Digest"}, {"ntlm", "NTLM"}, {"hawk", "Hawk"}, {"jwt", "JWT"},
      {"akamai-eg", "Akamai EdgeGrid"}, {"aws-signature", "AWS Signature"}};
  return unsupported_auth(type, kLabels, reasons);
}

model::Example convert_response(const json::Value& response) {
  model::Example ex = saved_example(response);
  ex.headers = key_values(member(response, "headers"));
  return ex;
}

// Turns a collection's variables into an environment named after the collection, or nothing when
// no variable has a key.
std::optional<ImportedEnvironment> collection_environment(const json::Value& collection) {
  const json::Value* vars = member(collection, "variables");
  if (!vars || !vars->is_array()) return std::nullopt;
  std::vector<KeyValue> rows;
  for (const auto& v : *vars) {
    std::string value = json_text(v, "value");
    // The first non-empty of value, currentValue and initialValue wins.
    if (value.empty()) value = json_text(v, "currentValue");
    if (value.empty()) value = json_text(v, "initialValue");
    std::string key = json_text(v, "key");
    if (key.empty()) continue;
    rows.push_back({std::move(key), convert_vars(value), true});
  }
  if (rows.empty()) return std::nullopt;
  return ImportedEnvironment{"", json_text(collection, "name"), std::move(rows)};
}

namespace {

// What the recursive conversion shares. The references point into the ImportResult being built in
// import_hoppscotch, which must outlive the walk.
struct Walk {
  model::Collection& collection;
  Notes& notes;
  ImportStop* stop = nullptr;
};

// Declared ahead because convert_folder and convert_children call each other.
Status convert_children(const json::Value& node, const std::optional<std::string>& parent, const std::string& prefix,
                        Walk& walk, std::size_t depth);

// Builds one request and appends it to the collection. Whatever has no counterpart in the model is
// gathered in reasons and written as notes at the end, under the request's path.
void convert_request(const json::Value& req, const std::optional<std::string>& parent, const std::string& prefix, Walk& walk) {
  std::vector<std::string> reasons;
  model::HttpRequest r;
  r.name = json_text(req, "name");
  const std::string path = path_of(prefix, r.name);
  // A request with a query and no endpoint is GraphQL: its address is in "url", its body is built
  // from the query and variables, and its method is set to POST below.
  const bool graphql = member(req, "query") && !member(req, "endpoint");
  model::SplitUrl split = model::split_url(converted(req, graphql ? "url" : "endpoint"));
  r.url = std::move(split.base);
  r.params = std::move(split.params);
  // Parameters written in the URL come first; the separately stored ones are appended after them.
  for (auto& row : key_values(member(req, "params"))) r.params.push_back(std::move(row));
  if (graphql) {
    r.body = model::BodyGraphQl{json_text(req, "query"), converted(req, "variables"), std::nullopt};
  } else if (const json::Value* body = member(req, "body")) {
    const std::string type = json_text(*body, "contentType");
    // No content type means no body, so r.body keeps its default.
    if (type.empty()) {
    } else if (type == "multipart/form-data") {
      model::BodyMultipart mp;
      if (const json::Value* rows = member(*body, "body"); rows && rows->is_array()) {
        for (const auto& row : *rows) {
          model::FormField f;
          f.isFile = bool_member(row, "isFile", false);
          f.enabled = bool_member(row, "active", true);
          f.key = converted(row, "key");
          const json::Value* value = member(row, "value");
          // An array value supplies its first entry, if that is a string. Otherwise the field
          // stays empty, and a file field left empty adds a reason below.
          if (value && value->is_array()) {
            if (!value->empty() && (*value)[0].is_string()) f.value = (*value)[0].get<std::string>();
          } else {
            f.value = converted(row, "value");
          }
          if (f.isFile && f.value.empty()) reasons.push_back("file for form field " + json_text(row, "key"));
          mp.fields.push_back(std::move(f));
        }
      }
      r.body = std::move(mp);
    } else if (type == "application/x-www-form-urlencoded") {
      const json::Value* rows = member(*body, "body");
      // The form body is either an array of rows or text with one pair per line; each has its own
      // reader.
      r.body = model::BodyFormUrlEncoded{rows && rows->is_array() ? key_values(rows) : form_lines(json_text(*body, "body"))};
    } else if (type == "application/octet-stream") {
      reasons.push_back("binary file body");
    } else {
      const std::string text = converted(*body, "body");
      if (!text.empty()) r.body = text_body(text, type);
    }
  }
  if (const json::Value* auth = member(req, "auth"))
    r.auth = convert_auth(*auth, reasons);
  else
    r.auth = model::AuthInherit{};
  r.method = graphql ? "POST" : util::upper_ascii(json_text(req, "method"));
  if (r.method.empty()) r.method = "GET";
  const std::string test_script = json_text(req, "testScript");
  // The status checks become assertions here, and script_has_code skips those same lines, so a
  // test script holding nothing else produces no note.
  r.assertions = status_check(test_script);
  if (script_has_code(json_text(req, "preRequestScript"))) reasons.push_back("pre-request script");
  if (script_has_code(test_script)) reasons.push_back("test script (simple status checks are imported)");
  if (const json::Value* rv = member(req, "requestVariables"); rv && rv->is_array() && !rv->empty())
    reasons.push_back("request variables");
  if (const json::Value* responses = member(req, "responses"); responses && responses->is_object())
    for (const auto& [name, value] : responses->items()) r.examples.push_back(convert_response(value));
  r.headers = key_values(member(req, "headers"));
  r.description = json_text(req, "description");
  r.folderId = parent;
  // Must run before the move below, because the notes are made from r.
  for (const auto& reason : reasons) note_not_carried_over(walk.notes, path, r, reason);
  walk.collection.requests.push_back(std::move(r));
}

Status convert_folder(const json::Value& folder, const std::optional<std::string>& parent, const std::string& prefix,
                      Walk& walk, std::size_t depth) {
  // Depth starts at 0 for the outermost folders, so with the limit of 100 a chain of 101 nested
  // folders passes and the next level fails the whole import. This bounds the recursion.
  if (depth > kMaxTreeDepth) return import_error("the Hoppscotch collection is nested too deeply");
  model::Folder f;
  f.id = new_id();
  f.name = json_text(folder, "name");
  const std::string path = path_of(prefix, f.name);
  std::vector<std::string> reasons;
  f.auth = member(folder, "auth") ? convert_auth(*member(folder, "auth"), reasons) : model::Auth(model::AuthInherit{});
  f.headers = key_values(member(folder, "headers"));
  f.description = json_text(folder, "description");
  f.parentId = parent;
  for (auto& reason : reasons) walk.notes.push_back({path, std::move(reason), true});
  // The id is copied because f is moved on the next line while the children still need it as their
  // parent. Adding the folder before descending also puts parents ahead of their children in the
  // list.
  const std::string id = f.id;
  walk.collection.folders.push_back(std::move(f));
  return convert_children(folder, id, path, walk, depth + 1);
}

// Converts subfolders before the node's own requests, so requests from deeper folders come earlier
// in the collection's flat list. An error from any folder ends the walk at once.
Status convert_children(const json::Value& node, const std::optional<std::string>& parent, const std::string& prefix,
                        Walk& walk, std::size_t depth) {
  if (const json::Value* folders = member(node, "folders"); folders && folders->is_array())
    for (const auto& f : *folders)
      if (auto s = convert_folder(f, parent, prefix, walk, depth); !s) return s;
  if (const json::Value* requests = member(node, "requests"); requests && requests->is_array())
    for (const auto& r : *requests) {
      // The stop is asked once per request.
      tick(walk.stop);
      convert_request(r, parent, prefix, walk);
    }
  return {};
}

// Both members must be present as arrays, though either may be empty.
bool has_arrays(const json::Value& v) {
  const json::Value* r = member(v, "requests");
  const json::Value* f = member(v, "folders");
  return r && r->is_array() && f && f->is_array();
}

}  // namespace

// For an array, every element must look like a collection. The empty array is refused explicitly,
// as the loop would otherwise accept it.
bool is_hoppscotch(const json::Value& document) {
  if (document.is_array()) {
    if (document.empty()) return false;
    for (const auto& e : document)
      if (!has_arrays(e)) return false;
    return true;
  }
  return has_arrays(document);
}

// A single collection, bare or as an array of one, becomes the result itself, with its own name,
// auth and headers. Several become top-level folders of a collection named "Hoppscotch", each
// adding its own environment if it has variables.
ImportOutcome import_hoppscotch(const json::Value& document, ImportStop* stop) {
  ImportResult result;
  model::Collection& c = result.collection;
  Walk walk{c, result.notes, stop};
  // Pointers into the document, so no collection is copied; the document must stay unchanged while
  // they are used.
  std::vector<const json::Value*> exported;
  if (document.is_array())
    for (const auto& e : document) exported.push_back(&e);
  else
    exported.push_back(&document);
  if (exported.size() == 1) {
    const json::Value& one = *exported[0];
    c.name = json_text(one, "name");
    std::vector<std::string> reasons;
    if (const json::Value* auth = member(one, "auth")) {
      c.auth = convert_auth(*auth, reasons);
      // The root has no parent to inherit from, so "inherit" becomes no auth.
      if (c.auth.is_inherit()) c.auth = model::AuthNone{};
    }
    c.headers = key_values(member(one, "headers"));
    c.description = json_text(one, "description");
    for (auto& reason : reasons) result.notes.push_back({c.name, std::move(reason), true});
    if (auto s = convert_children(one, std::nullopt, "", walk, 0); !s) return s.error();
    if (auto env = collection_environment(one)) result.environments.push_back(std::move(*env));
  } else {
    c.name = "Hoppscotch";
    for (const json::Value* e : exported) {
      if (auto s = convert_folder(*e, std::nullopt, "", walk, 0); !s) return s.error();
      if (auto env = collection_environment(*e)) result.environments.push_back(std::move(*env));
    }
  }
  if (c.name.empty()) c.name = "Hoppscotch";
  // Checked after the whole walk, so folders without a single request among them are still an
  // error.
  if (c.requests.empty()) return import_error("the Hoppscotch collection has no requests");
  return result;
}

}  // namespace molvek::import::hoppscotch
