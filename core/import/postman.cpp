// Postman collections v2.0 and v2.1.

#include <algorithm>

#include "core/import/formats.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"

namespace molvek::import::postman {

using model::KeyValue;

namespace {

// Reads the list shape shared by variables, headers, form fields and URL variables. An entry
// without a "key" is dropped, while a disabled one is kept as a row that is switched off. A
// missing list or one of another type gives no rows.
std::vector<KeyValue> key_values(const json::Value* list) {
  std::vector<KeyValue> rows;
  if (!list || !list->is_array()) return rows;
  for (const auto& e : *list) {
    if (!member(e, "key")) continue;
    rows.push_back({json_text(e, "key"), json_text(e, "value"), !bool_member(e, "disabled")});
  }
  return rows;
}

// A description is either plain text or an object that carries the text in "content"; other shapes
// give empty text.
std::string description_text(const json::Value* d) {
  if (!d) return {};
  if (d->is_string()) return d->get<std::string>();
  if (const std::string* content = string_member(*d, "content")) return *content;
  return {};
}

// Items that are not strings are left out, so joining ["api", 5, "test"] with "." gives
// "api.test".
std::vector<std::string> string_items(const json::Value& array) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

// Reads a setting from either layout: the list [{"key": "token", "value": "t"}] or the plain
// object {"token": "t"}. In a list the first entry with the name decides. A setting that is not
// there gives empty text, which callers take as not set.
std::string auth_param(const json::Value& auth, std::string_view section, std::string_view name) {
  const json::Value* s = member(auth, section);
  if (!s) return {};
  if (s->is_array()) {
    for (const auto& e : *s) {
      const std::string* key = string_member(e, "key");
      if (!key || *key != name) continue;
      return json_text(e, "value");
    }
    return {};
  }
  if (const std::string* v = string_member(*s, name)) return *v;
  return {};
}

// A type that is missing or not handled here becomes no authentication, which differs from
// inheriting. An absent "auth" member is for the caller to notice, as this function needs an
// object to read.
model::Auth convert_auth(const json::Value& auth) {
  const std::string* type = string_member(auth, "type");
  if (!type) return model::AuthNone{};
  if (*type == "inherit") return model::AuthInherit{};
  if (*type == "basic") return model::AuthBasic{auth_param(auth, "basic", "username"), auth_param(auth, "basic", "password")};
  if (*type == "bearer") return model::AuthBearer{auth_param(auth, "bearer", "token")};
  if (*type == "apikey")
    return model::AuthApiKey{auth_param(auth, "apikey", "key"), auth_param(auth, "apikey", "value"),
                             auth_param(auth, "apikey", "in") == "query" ? model::ApiKeyLocation::query
                                                                          : model::ApiKeyLocation::header};
  if (*type == "oauth2") {
    auto p = [&](std::string_view name) { return auth_param(auth, "oauth2", name); };
    model::OAuth2 o;
    read_oauth2_texts(o,
                      {.authUrl = "authUrl", .tokenUrl = "accessTokenUrl", .clientId = "clientId",
                       .clientSecret = "clientSecret", .scope = "scope", .audience = "audience",
                       .username = "username", .password = "password"},
                      p);
    // Assigned only when present, so that an absent setting leaves the model's own default in
    // place.
    if (std::string r = p("redirect_uri"); !r.empty()) o.redirectUri = r;
    if (std::string h = p("headerPrefix"); !h.empty()) o.headerPrefix = h;
    const std::string grant = p("grant_type");
    // Any other grant, including a missing one, is taken as the authorization code flow.
    o.grant = grant == "client_credentials"     ? model::OAuth2Grant::clientCredentials
              : grant == "password_credentials" ? model::OAuth2Grant::password
                                                : model::OAuth2Grant::authorizationCode;
    // PKCE is on when no grant is named or when the grant asks for it; a plain
    // "authorization_code" turns it off.
    o.usePkce = grant.empty() || grant == "authorization_code_with_pkce";
    o.clientAuth = p("client_authentication") == "body" ? model::ClientAuth::body : model::ClientAuth::header;
    return o;
  }
  return model::AuthNone{};
}

model::Body convert_body(const json::Value& body) {
  if (bool_member(body, "disabled")) return model::BodyNone{};
  const std::string* mode = string_member(body, "mode");
  if (!mode) return model::BodyNone{};
  if (*mode == "raw") {
    std::string content = json_text(body, "raw");
    const json::Value* lang = at_pointer(body, "/options/raw/language");
    const std::string language = lang && lang->is_string() ? lang->get<std::string>() : std::string();
    if (language == "json") return model::BodyJson{std::move(content)};
    if (language.empty()) {
      // With no language given the text itself decides: {"a": 1} parses and becomes a JSON body,
      // while {"a": {{x}}} does not parse because of the placeholder and stays plain text. A body
      // marked "json" is not tested, so placeholders do no harm there.
      if (json::Value::accept(content.begin(), content.end())) return model::BodyJson{std::move(content)};
      return model::BodyRaw{std::move(content), std::string("text/plain")};
    }
    const char* type = language == "xml"          ? "application/xml"
                       : language == "html"       ? "text/html"
                       : language == "javascript" ? "application/javascript"
                                                  : "text/plain";
    return model::BodyRaw{std::move(content), std::string(type)};
  }
  if (*mode == "urlencoded") return model::BodyFormUrlEncoded{key_values(member(body, "urlencoded"))};
  if (*mode == "formdata") {
    model::BodyMultipart mp;
    const json::Value* fields = member(body, "formdata");
    if (fields && fields->is_array()) {
      for (const auto& e : *fields) {
        model::FormField f;
        f.key = json_text(e, "key");
        f.enabled = !bool_member(e, "disabled");
        const std::string* type = string_member(e, "type");
        if (type && *type == "file") {
          f.isFile = true;
          const json::Value* src = member(e, "src");
          // "src" may be one path or a list of paths. A field holds a single file, so the first of
          // a list is taken; with neither shape the field remains a file field with an empty
          // value.
          if (src && src->is_string()) {
            f.value = src->get<std::string>();
          } else if (src && src->is_array() && !src->empty() && (*src)[0].is_string()) {
            f.value = (*src)[0].get<std::string>();
          }
        } else {
          f.value = json_text(e, "value");
        }
        mp.fields.push_back(std::move(f));
      }
    }
    return mp;
  }
  if (*mode == "graphql") {
    // Both members are taken as text only; one that is missing or not a string becomes an empty
    // string.
    const json::Value* q = at_pointer(body, "/graphql/query");
    const json::Value* v = at_pointer(body, "/graphql/variables");
    return model::BodyGraphQl{q && q->is_string() ? q->get<std::string>() : std::string(),
                              v && v->is_string() ? v->get<std::string>() : std::string(), std::nullopt};
  }
  return model::BodyNone{};
}

// Builds everything that can be read from the request object itself; the name, folder and tests
// belong to the surrounding item. It also runs once ahead of the real conversion for requests with
// URL variables, so equal input must give an equal url both times.
model::HttpRequest convert_request(const json::Value& request, std::optional<model::Auth> auth) {
  model::HttpRequest r;
  // In the short form the whole request is just its URL, so there are no headers, body or settings
  // to read.
  if (request.is_string()) {
    model::SplitUrl split = model::split_url(request.get<std::string>());
    r.url = std::move(split.base);
    r.params = std::move(split.params);
    r.auth = model::AuthInherit{};
    return r;
  }
  const std::string* method = string_member(request, "method");
  r.method = method ? util::upper_ascii(*method) : "GET";
  std::string url;
  if (const json::Value* u = member(request, "url")) {
    if (u->is_string()) {
      url = u->get<std::string>();
    } else if (u->is_object()) {
      // The raw text is preferred because it is the URL as written. Otherwise it is put together
      // from its parts: host ["api", "test"] and path ["v1", ":id"] give "api.test/v1/:id", with
      // the protocol in front if there is one.
      if (const std::string* raw = string_member(*u, "raw")) {
        url = *raw;
      } else {
        const std::string* protocol = string_member(*u, "protocol");
        std::string host, path;
        if (const json::Value* h = member(*u, "host")) {
          if (h->is_string()) host = h->get<std::string>();
          else if (h->is_array()) host = util::join(string_items(*h), ".");
        }
        if (const json::Value* p = member(*u, "path")) {
          if (p->is_string()) {
            // Leading slashes go because one is added when host and path are joined.
            std::string_view s = p->get_ref<const std::string&>();
            while (!s.empty() && s.front() == '/') s.remove_prefix(1);
            path = std::string(s);
          } else if (p->is_array()) {
            path = util::join(string_items(*p), "/");
          }
        }
        url = protocol ? *protocol + "://" + host : host;
        if (!path.empty()) url += "/" + path;
      }
    }
  }
  // The query is split off first, so the rewriting of path variables below sees only the base and
  // leaves colons in query values alone.
  model::SplitUrl split = model::split_url(url);
  {
    // Walks the base piece by piece between slashes and turns ":id" into "{{id}}". Only a piece
    // that starts with a colon and has more text qualifies, so "h:8080/a/:id" becomes
    // "h:8080/a/{{id}}" with its port intact.
    std::string base;
    std::size_t start = 0;
    const std::string& b = split.base;
    while (true) {
      const std::size_t slash = b.find('/', start);
      std::string_view piece = std::string_view(b).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (start) base += '/';
      if (piece.size() > 1 && piece.front() == ':') {
        base += "{{";
        base += piece.substr(1);
        base += "}}";
      } else {
        base += piece;
      }
      // The last piece has no slash after it. A base ending in "/" yields an empty last piece,
      // which keeps that slash in the result.
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    r.url = std::move(base);
  }
  r.params = std::move(split.params);
  // Only the disabled rows are taken from this list; adding enabled ones would repeat those
  // already split from a raw URL.
  if (const json::Value* query = at_pointer(request, "/url/query"); query && query->is_array()) {
    for (const auto& q : *query)
      if (bool_member(q, "disabled")) r.params.push_back({json_text(q, "key"), json_text(q, "value"), false});
  }
  r.headers = key_values(member(request, "header"));
  // No value here means the request follows its folder or collection, whereas a given AuthNone
  // switches authentication off.
  r.auth = auth ? std::move(*auth) : model::Auth(model::AuthInherit{});
  if (const json::Value* body = member(request, "body")) r.body = convert_body(*body);
  return r;
}

// Gathers the script lines of every event with this name into one list. A script is stored either
// as a list of lines or as one text, which is split here, so callers see lines in both cases.
std::vector<std::string> convert_events(const json::Value& item, std::string_view event_name) {
  std::vector<std::string> lines;
  const json::Value* events = member(item, "event");
  if (!events || !events->is_array()) return lines;
  for (const auto& e : *events) {
    const std::string* listen = string_member(e, "listen");
    if (!listen || *listen != event_name) continue;
    const json::Value* exec = at_pointer(e, "/script/exec");
    if (!exec) continue;
    if (exec->is_array()) {
      for (const auto& line : *exec)
        if (line.is_string()) lines.push_back(line.get<std::string>());
    } else if (exec->is_string()) {
      for (const std::string_view line : util::split_lines(exec->get_ref<const std::string&>())) lines.emplace_back(line);
    }
  }
  return lines;
}

// Recognises one pattern and takes the number right after it: "to.have.status(200)" gives an
// assertion that the status equals 200. An argument that does not start with a number, such as a
// quoted reason phrase, gives none, and a line yields at most one.
std::vector<model::Assertion> status_check(const std::vector<std::string>& lines) {
  static constexpr std::string_view needle = "to.have.status(";
  std::vector<model::Assertion> out;
  for (const auto& line : lines) {
    const std::size_t at = line.find(needle);
    if (at == std::string::npos) continue;
    const std::string digits = leading_number(std::string_view(line).substr(at + needle.size()));
    if (digits.empty()) continue;
    out.push_back(model::Assertion{model::ValueSource::status, "", model::AssertionOp::eq, digits, true});
  }
  return out;
}

namespace {

// Blank lines and "//" lines do not count as code, so a script holding only comments causes no
// warning.
bool has_code(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    const std::string_view t = util::trim_unicode(l);
    return !t.empty() && t.substr(0, 2) != "//";
  });
}

// The body of the original request is kept only if it converts to raw text or JSON; for the other
// kinds, and for empty content, `requestBody` is left alone.
model::Example convert_response(const json::Value& response) {
  model::Example ex = saved_example(response);
  ex.headers = key_values(member(response, "header"));
  if (const json::Value* ob = at_pointer(response, "/originalRequest/body")) {
    const model::Body b = convert_body(*ob);
    if (const auto* raw = std::get_if<model::BodyRaw>(&b); raw && !raw->content.empty()) ex.requestBody = raw->content;
    if (const auto* js = std::get_if<model::BodyJson>(&b); js && !js->content.empty()) ex.requestBody = js->content;
  }
  return ex;
}

}  // namespace

namespace {

/// The value a request's URL "variable" list gives one of its path variables.
struct PathValue {
  // Position among all requests of the collection, counted from 0 across folders. It has to equal
  // the number of requests already added when convert_items reaches the same one.
  std::size_t request;
  std::string key;
  std::string value;
};

/// The "/url/variable" rows of a request whose key names a path variable of its converted URL.
void collect_path_values(const json::Value& request, const model::HttpRequest& r, std::size_t index, std::vector<PathValue>& out) {
  for (KeyValue& row : key_values(at_pointer(request, "/url/variable"))) {
    if (row.key.empty() || !row.enabled) continue;
    // Relies on convert_request having written ":id" as "{{id}}"; a row for a variable the URL no
    // longer uses is ignored.
    if (r.url.find("{{" + row.key + "}}") == std::string::npos) continue;
    out.push_back({index, std::move(row.key), std::move(row.value)});
  }
}

/// The path values of every request, `ordinal` counting requests as convert_items adds them.
/// A tree too deep is left for convert_items to refuse.
void gather_path_values(const json::Value& items, std::size_t& ordinal, std::vector<PathValue>& out, std::size_t depth,
                        ImportStop* stop) {
  if (depth > kMaxTreeDepth) return;
  for (const auto& item : items) {
    tick(stop);
    // These tests must mirror those in convert_items. If one walk skipped an item that the other
    // counts, every later value would be written to the wrong request.
    if (!item.is_object()) continue;
    if (const json::Value* children = member(item, "item"); children && children->is_array()) {
      gather_path_values(*children, ordinal, out, depth + 1, stop);
      continue;
    }
    const json::Value* request = member(item, "request");
    if (!request) continue;
    // The conversion serves only to learn the final url, so it is spared for requests that list no
    // URL variables.
    if (const json::Value* rows = at_pointer(*request, "/url/variable"); rows && rows->is_array() && !rows->empty())
      collect_path_values(*request, convert_request(*request, std::nullopt), ordinal, out);
    // Counted with or without variables, since convert_items adds the request either way.
    ++ordinal;
  }
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

/// Postman sends a path variable with the value its request gives it. A key whose requests all
/// agree (and that the collection's variables do not set otherwise) becomes one variable of the
/// imported environment; a key given different values is written into each URL as its value.
struct PathPlan {
  std::vector<PathValue> values;  // in the order of their requests
  std::vector<std::string> written;  // the keys written into URLs, in the order first met
  // apply moves this forward only, so it must be called with rising request numbers, which the
  // walk in document order provides.
  std::size_t next = 0;  // the first value of a request not yet converted

  /// Writes the values of request `index` into its URL, key by key in the order above.
  void apply(std::size_t index, std::string& url) {
    while (next < values.size() && values[next].request < index) ++next;
    // The values of one request lie side by side, from `next` up to but not including `end`. With
    // values for requests 0, 0 and 2, a call for request 1 finds an empty range and changes
    // nothing.
    std::size_t end = next;
    while (end < values.size() && values[end].request == index) ++end;
    // Keys take turns on the same text, so a value that cites a later key as "{{key}}" is filled
    // in when that key's turn comes.
    for (const std::string& key : written)
      for (std::size_t k = next; k < end; ++k)
        if (values[k].key == key) replace_all(url, "{{" + key + "}}", values[k].value);
    next = end;
  }
};

// Decides for each key where its value goes. If id is 7 everywhere and the collection has no such
// variable, a row id = 7 is added to `vars`. If requests use 7 and 9, or all use 7 while the
// collection sets 1, the key is listed in `written` and each URL gets its own value.
PathPlan plan_path_values(std::vector<PathValue> values, std::vector<KeyValue>& vars) {
  PathPlan plan;
  std::vector<std::string> keys;
  for (const PathValue& v : values)
    if (std::find(keys.begin(), keys.end(), v.key) == keys.end()) keys.push_back(v.key);
  for (std::string& key : keys) {
    // Found for every key, because the keys were collected from these same values; that is why it
    // can be read below without a test.
    const PathValue* first = nullptr;
    bool agree = true;
    for (const PathValue& v : values) {
      if (v.key != key) continue;
      if (!first) first = &v;
      else if (v.value != first->value) agree = false;
    }
    auto set = std::find_if(vars.begin(), vars.end(), [&](const KeyValue& row) { return row.key == key; });
    if (agree && (set == vars.end() || set->value == first->value)) {
      // Adding a row may move the others and invalidate `set`, so it is not used after this.
      if (set == vars.end()) vars.push_back({key, first->value, true});
      continue;
    }
    plan.written.push_back(std::move(key));
  }
  // Moved last, because `first` points into the list while the keys are being judged.
  plan.values = std::move(values);
  return plan;
}

}  // namespace

// Each item is freed once converted, so the document shrinks as the result grows.
Status convert_items(json::Value& items, const std::optional<std::string>& parent, ImportResult& result, PathPlan& paths,
                     std::size_t depth, ImportStop* stop) {
  // Bounds the recursion; the failure is handed up through each level and ends the import.
  if (depth > kMaxTreeDepth) return import_error("the Postman collection is nested too deeply");
  model::Collection& collection = result.collection;
  for (auto& item : items) {
    tick(stop);
    if (!item.is_object()) continue;
    const std::string* name_member = string_member(item, "name");
    const std::string name = name_member ? *name_member : std::string();
    // Left empty when the item has no "auth", which is not the same as an item that states it has
    // none.
    std::optional<model::Auth> item_auth;
    if (const json::Value* a = member(item, "auth")) item_auth = convert_auth(*a);
    json::Value* children = nullptr;
    if (auto found = item.find("item"); found != item.end() && found->is_array()) children = &*found;
    if (children) {
      model::Folder folder;
      folder.id = new_id();
      folder.name = name;
      folder.parentId = parent;
      folder.auth = item_auth ? *item_auth : model::Auth(model::AuthInherit{});
      folder.description = description_text(member(item, "description"));
      // Copied before the folder is moved into the collection, since the children need it as their
      // parent.
      const std::string id = folder.id;
      collection.folders.push_back(std::move(folder));
      if (auto walked = convert_items(*children, id, result, paths, depth + 1, stop); !walked) return walked;
      // The children are converted and `children` is not used again, so the whole subtree can go.
      item = json::Value();
      continue;
    }
    const json::Value* request = member(item, "request");
    if (!request) continue;
    std::optional<model::Auth> auth = item_auth;
    // The item's own setting comes first and the request's is read only without it.
    if (!auth) {
      if (const json::Value* a = member(*request, "auth")) auth = convert_auth(*a);
    }
    model::HttpRequest r = convert_request(*request, auth);
    // This request is not yet added, so the count so far is its index; the call therefore has to
    // come before add_request. The assertion, name and other members do not depend on the url.
    paths.apply(result.request_count(), r.url);
    r.name = name;
    r.folderId = parent;
    const auto tests = convert_events(item, "test");
    r.assertions = status_check(tests);
    r.description = description_text(member(*request, "description") ? member(*request, "description")
                                                                       : member(item, "description"));
    if (const json::Value* responses = member(item, "response"); responses && responses->is_array()) {
      for (const auto& resp : *responses) r.examples.push_back(convert_response(resp));
    }
    // The warning appears even if a status check was taken from the script, as the rest of its
    // code is not carried over.
    if (has_code(convert_events(item, "prerequest")) || has_code(tests))
      result.warnings.push_back("\"" + name + "\": pre-request/test scripts are not imported (simple status checks are)");
    // `request` and `responses` point into the item, so all reading from them must be finished
    // before this line.
    item = json::Value();
    result.add_request(std::move(r));
  }
  return {};
}

// Takes the document by value because convert_items empties it along the way. The order matters:
// collection variables are read first, path values are gathered and planned from the intact tree,
// and only then are the items converted and freed.
ImportOutcome import_postman(json::Value document, StreamedRequests* streamed, ImportStop* stop) {
  ImportResult result;
  result.streamed = streamed;
  model::Collection& c = result.collection;
  const json::Value* name = at_pointer(document, "/info/name");
  c.name = name && name->is_string() ? name->get<std::string>() : "Postman collection";
  if (const json::Value* auth = member(document, "auth")) {
    c.auth = convert_auth(*auth);
    // The collection is the top level and has nothing above it to inherit from.
    if (c.auth.is_inherit()) c.auth = model::AuthNone{};
  }
  c.description = description_text(at_pointer(document, "/info/description"));
  auto vars = key_values(member(document, "variable"));
  if (auto items = document.find("item"); items != document.end() && items->is_array()) {
    // Where a path variable's value goes depends on every request, so it is settled first.
    std::vector<PathValue> values;
    std::size_t ordinal = 0;
    gather_path_values(*items, ordinal, values, 0, stop);
    // The plan may add rows to `vars`, which is why the environment is built only after it.
    PathPlan paths = plan_path_values(std::move(values), vars);
    if (auto walked = convert_items(*items, std::nullopt, result, paths, 0, stop); !walked) return walked.error();
  }
  if (result.request_count() == 0) return import_error("the Postman collection has no requests");
  // A collection with no variables of its own and none from the plan gets no environment.
  if (!vars.empty()) result.environments.push_back({"", c.name, std::move(vars)});
  return result;
}

}  // namespace molvek::import::postman
