// OpenAPI 3 and Swagger 2 documents: one request per operation, one environment.

#include <algorithm>

#include "core/import/formats.hpp"
#include "core/import/openapi.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"

namespace molvek::import::openapi {

using model::KeyValue;

namespace {

// The one loopback host of the default base URLs.
constexpr std::string_view kLocalHost = "localhost";
// These are the keys of a path item that count as operations. Each path is probed in this order,
// so its requests come out get first, post second, whatever order the document lists them in, and
// keys such as "parameters" are passed over.
constexpr std::string_view kMethods[] = {"get", "post", "put", "patch", "delete", "head", "options", "trace"};

// A pointer that leads nowhere and a value that is not a string both give the fallback, so callers
// need not tell a missing member from a mistyped one.
std::string str_at(const json::Value& root, std::string_view pointer, std::string fallback) {
  const json::Value* v = at_pointer(root, pointer);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

// The base is joined straight to paths that begin with "/", so every slash at its end goes:
// "/v1//" becomes "/v1", and a base path of "/" becomes empty.
void strip_trailing_slashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // An empty `from` matches at every position, so the loop below would never end.
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

// Swagger 2 spreads the base over three members: scheme "http", host "h" and basePath "/v1/" join
// to the scheme, "://" and "h/v1". OpenAPI 3 gives it whole in the first server. The defaults
// differ too: https when Swagger names no scheme, http when OpenAPI 3 lists no server.
std::string base_url(const json::Value& doc, bool swagger) {
  if (swagger) {
    std::string base = str_at(doc, "/schemes/0", "https") + "://" + str_at(doc, "/host", std::string(kLocalHost));
    std::string path = str_at(doc, "/basePath", "");
    strip_trailing_slashes(path);
    return base + path;
  }
  const json::Value* server = at_pointer(doc, "/servers/0");
  if (!server) return "http://" + std::string(kLocalHost);
  std::string url = server->is_object() ? str_at(*server, "/url", "") : std::string();
  if (const json::Value* vars = member(*server, "variables"); vars && vars->is_object()) {
    for (const auto& [name, var] : vars->items()) {
      const std::string* def = string_member(var, "default");
      // The environment holds one finished base, so server variables are settled here by their
      // defaults; one without a string default is replaced by nothing.
      replace_all(url, "{" + name + "}", def ? *def : std::string());
    }
  }
  // Stripping comes after the substitution because a variable can leave a slash at the end:
  // "/api/{ver}" without a default becomes "/api/", then "/api".
  strip_trailing_slashes(url);
  return url;
}

// The variables of the one environment being built. A single instance passes through all the
// operations, so a name used by several requests shares one row.
struct Vars {
  std::vector<KeyValue> rows;
  /// Path parameters met without a value, in the order met: they get no variable (an empty
  /// one would send "/users/"), so their "{{name}}" stays in the url and the notes say so.
  std::vector<std::string> unfilled;
  bool has(const std::string& key) const {
    for (const auto& r : rows)
      if (r.key == key) return true;
    return false;
  }
  // The first value for a key stays, even an empty one, and later ones are ignored: petId 7 from
  // one operation and 9 from the next leave 7.
  void add(const std::string& key, const std::string& value) {
    if (!has(key)) rows.push_back({key, value, true});
  }
};

}  // namespace

namespace {

// Registers the variable with an empty value for the user to fill in, and returns the text that
// cites it. Asking for the same name again adds no second row.
std::string variable_ref(Vars& vars, const std::string& name) {
  vars.add(name, "");
  return "{{" + name + "}}";
}

// Response keys are text. One that is no number, such as "default", gives nothing, and the caller
// then makes no example for that response.
std::optional<std::uint16_t> status_key(const std::string& key) {
  if (key.empty() || key == "+") return std::nullopt;
  return util::parse_int<std::uint16_t>(key, util::Plus::allowed);
}

// The name is cut from the description in steps: first line, trimmed, then shortened. The views
// point into the document's own string, and only the final piece is copied.
std::string first_line_name(const json::Value& response) {
  const std::string* d = string_member(response, "description");
  if (!d) return {};
  std::string_view line = util::trim_unicode(util::first_line(*d));
  // The first 60 characters, not bytes.
  return std::string(line.substr(0, util::utf8_chars_length(line, 60)));
}

// Sets at most one of `value` (an example the document gives) and `schema` (a sample must be
// made), and a given example wins. With neither, the body stays empty.
model::Example make_example(const json::Value& doc, const json::Value& operation, std::uint16_t status,
                            const json::Value& raw, bool swagger, SampleMemo& memo) {
  const json::Value& response = resolve_ref(doc, raw);
  std::optional<std::string> media;
  std::optional<json::Value> value;
  // A schema's sample, kept once per document with its text; a string sample is its own body.
  const json::Value* schema = nullptr;
  if (swagger) {
    // The operation's own "produces" goes before the document's, and JSON is assumed when neither
    // lists a type.
    media = str_at(operation, "/produces/0", str_at(doc, "/produces/0", "application/json"));
    if (const json::Value* ex = member(response, "examples"); ex && ex->is_object() && !ex->empty()) {
      auto it = ex->find(*media);
      // Without an entry for the chosen media type, the first example listed is used.
      value = it != ex->end() ? *it : ex->begin().value();
    } else {
      schema = member(response, "schema");
    }
  } else if (const json::Value* content = member(response, "content"); content && content->is_object() && !content->empty()) {
    // The first media type containing "json" is preferred, which also catches names like
    // "application/problem+json"; otherwise the first one listed stays chosen.
    auto chosen = content->begin();
    for (auto it = content->begin(); it != content->end(); ++it)
      if (it.key().find("json") != std::string::npos) {
        chosen = it;
        break;
      }
    media = chosen.key();
    const json::Value& m = chosen.value();
    // `schema` is set only when the media has no example of its own, which sends the sample
    // through the memo instead of copying it. Media with neither an example nor a schema falls to
    // the next line and gives an empty object.
    if (m.is_object() && !given_example(doc, m)) schema = member(m, "schema");
    if (!schema) value = example_for_media(doc, m, &memo);
  }
  model::Example ex;
  ex.id = new_id();
  ex.name = first_line_name(response);
  ex.status = status;
  if (schema) {
    const json::Value& sample = memo_sample(doc, *schema, memo);
    // A string sample goes in without JSON quotes: the sample "abc" gives a body of three
    // characters, not five.
    ex.body = sample.is_string() ? sample.get<std::string>() : memo_sample_text(doc, *schema, memo);
  } else {
    ex.body = !value ? std::string() : value->is_string() ? value->get<std::string>() : pretty_text(*value);
  }
  // An empty body gets no Content-Type, even if the document named a media type.
  if (media && !ex.body.empty()) ex.headers.push_back({"Content-Type", *media, true});
  return ex;
}

// The first pointer that hits decides, from the most specific to the least: with a default of 10
// and an enum starting at 5 the result is "10". The "/schema/..." forms are where OpenAPI 3 keeps
// these members, while Swagger 2 puts them on the parameter itself. A hit on null ends the search
// with empty text.
std::string parameter_value(const json::Value& p) {
  for (const char* pointer : {"/example", "/default", "/schema/example", "/schema/default", "/schema/enum/0", "/enum/0"})
    if (const json::Value* v = at_pointer(p, pointer)) return value_text(*v);
  return {};
}

// Routes a parameter by its "in" member. Path values go to the shared variables, because the
// request's url already cites them as "{{name}}"; the other handled kinds change the request
// itself. A place not listed here, such as "cookie", adds nothing.
void apply_parameter(const json::Value& doc, const json::Value& raw, bool swagger, model::HttpRequest& r, Vars& vars,
                     SampleMemo& memo) {
  const json::Value& p = resolve_ref(doc, raw);
  const std::string name = str_at(p, "/name", "");
  const std::string value = parameter_value(p);
  const std::string in = str_at(p, "/in", "");
  if (in == "path") {
    if (!value.empty()) {
      vars.add(name, value);
    } else if (std::find(vars.unfilled.begin(), vars.unfilled.end(), name) == vars.unfilled.end()) {
      vars.unfilled.push_back(name);
    }
  } else if (in == "query") {
    // The last field is the row's enabled flag, so an optional query parameter is kept but
    // switched off, and only required ones are sent at first.
    r.params.push_back({name, value, bool_member(p, "required")});
  } else if (in == "header") {
    r.headers.push_back({name, value, true});
  } else if (swagger && in == "body") {
    const json::Value* schema = member(p, "schema");
    r.body = model::BodyJson{schema ? memo_sample_text(doc, *schema, memo) : pretty_text(json::Value(nullptr))};
  } else if (swagger && in == "formData") {
    const bool file = str_at(p, "/type", "") == "file";
    model::FormField f{name, file ? std::string() : value, file, true};
    // The first form field creates the multipart body and later ones join it, so the fields keep
    // the order of the parameters.
    if (auto* mp = std::get_if<model::BodyMultipart>(&r.body))
      mp->fields.push_back(std::move(f));
    else
      r.body = model::BodyMultipart{{std::move(f)}};
  }
}

// Picks one media type by preference, not by document order: JSON, then form, then multipart, and
// otherwise the first one listed as raw text. Content that is missing or empty means no body.
model::Body request_body(const json::Value& doc, const json::Value& raw, SampleMemo& memo) {
  const json::Value& rb = resolve_ref(doc, raw);
  const json::Value* content = member(rb, "content");
  if (!content || !content->is_object() || content->empty()) return model::BodyNone{};
  auto find = [&](auto pred) -> const json::Value* {
    for (auto it = content->begin(); it != content->end(); ++it)
      if (pred(it.key())) return &it.value();
    return nullptr;
  };
  auto ends_with = [](const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // The prefix test also accepts parameters, as in "application/json; charset=utf-8". The "+json"
  // suffix is tried only when that finds nothing, so plain JSON wins even if
  // "application/hal+json" is listed first.
  if (const json::Value* m = find([](const std::string& k) { return k.rfind("application/json", 0) == 0; });
      m || (m = find([&](const std::string& k) { return ends_with(k, "+json"); })))
    return model::BodyJson{example_text_for_media(doc, *m, memo)};
  if (const json::Value* m = find([](const std::string& k) { return k.rfind("application/x-www-form-urlencoded", 0) == 0; })) {
    model::BodyFormUrlEncoded form;
    // The sample is held in a named value because items() refers into it for the whole loop. A
    // sample that is not an object has no fields to offer and leaves the form empty.
    const json::Value sample = example_for_media(doc, *m, &memo);
    if (sample.is_object())
      for (const auto& [k, v] : sample.items()) form.fields.push_back({k, value_text(v), true});
    return form;
  }
  if (const json::Value* m = find([](const std::string& k) { return k.rfind("multipart/", 0) == 0; })) {
    model::BodyMultipart mp;
    // The fields come from the schema's properties and not from an example, since only the schema
    // tells which of them are files.
    if (const json::Value* schema = member(*m, "schema")) {
      const json::Value& s = resolve_ref(doc, *schema);
      if (const json::Value* props = member(s, "properties"); props && props->is_object()) mp.fields = form_fields(doc, *props);
    }
    return mp;
  }
  return model::BodyRaw{value_text(example_for_media(doc, content->begin().value(), &memo)), content->begin().key()};
}

// The operation's own "security" replaces the document's, even as an empty list, which means no
// authentication. Otherwise the requirements are walked in order and the first scheme that can be
// expressed wins; its credentials become empty variables.
model::Auth operation_auth(const json::Value& doc, const json::Value& operation, const json::Value* schemes, Vars& vars) {
  const json::Value* list = member(operation, "security");
  if (!list) list = member(doc, "security");
  if (!list || !list->is_array() || list->empty() || !schemes || !schemes->is_object()) return model::AuthNone{};
  for (const auto& requirement : *list) {
    if (!requirement.is_object()) break;
    for (const auto& [scheme_name, unused] : requirement.items()) {
      auto it = schemes->find(scheme_name);
      // A requirement may name a scheme that is not defined; it is skipped and the next one gets
      // its chance.
      if (it == schemes->end() || !it->is_object()) continue;
      const json::Value& s = *it;
      const std::string type = str_at(s, "/type", "");
      const std::string scheme = util::lower_ascii(str_at(s, "/scheme", ""));
      if ((type == "http" && scheme == "bearer") || type == "oauth2" || type == "openIdConnect")
        return model::AuthBearer{variable_ref(vars, "token")};
      if ((type == "http" && scheme == "basic") || type == "basic") {
        // variable_ref adds its row as it runs, so making the user name first puts "username"
        // ahead of "password" in the environment.
        std::string user = variable_ref(vars, "username");
        return model::AuthBasic{std::move(user), variable_ref(vars, "password")};
      }
      if (type == "apiKey") {
        const std::string in = str_at(s, "/in", "");
        // A key sent in a cookie has no counterpart among the locations used below, so the search
        // goes on with the next scheme.
        if (in == "cookie") continue;
        return model::AuthApiKey{str_at(s, "/name", "X-API-Key"), variable_ref(vars, "apiKey"),
                                 in == "query" ? model::ApiKeyLocation::query : model::ApiKeyLocation::header};
      }
    }
  }
  return model::AuthNone{};
}

}  // namespace

}  // namespace molvek::import::openapi

namespace molvek::import::openapi {

// The presence of a "swagger" member decides the dialect for the whole run. Each operation adds
// its variables to `vars` while it is converted, so the environment and the notes are made only
// after the last one. Missing paths are an error, whereas paths without operations give just a
// warning.
ImportOutcome import_openapi(const json::Value& doc, ImportStop* stop) {
  const bool swagger = member(doc, "swagger") != nullptr;
  const json::Value* title_value = at_pointer(doc, "/info/title");
  const std::string title = title_value && title_value->is_string() ? title_value->get<std::string>() : "OpenAPI";
  const std::string base = base_url(doc, swagger);
  const json::Value* paths = member(doc, "paths");
  if (!paths || !paths->is_object()) return import_error("the document has no paths");
  Vars vars;
  // Added before any parameter is read: as the first value for a key stays, a path parameter that
  // happens to be called "baseUrl" cannot replace it.
  vars.add("baseUrl", base);
  // The memo keys some schemas by their address in `doc`, so it lives no longer than this call,
  // during which the document does not change.
  SampleMemo memo;
  const json::Value* schemes = swagger ? member(doc, "securityDefinitions") : at_pointer(doc, "/components/securitySchemes");
  ImportResult result;
  model::Collection& c = result.collection;
  c.name = title;
  c.description = std::string(util::trim_unicode(str_at(doc, "/info/description", "")));
  for (const auto& [path, raw_item] : paths->items()) {
    const json::Value& item = resolve_ref(doc, raw_item);
    if (!item.is_object()) continue;
    const json::Value* shared = member(item, "parameters");
    for (std::string_view method : kMethods) {
      const json::Value* operation = member(item, method);
      if (!operation) continue;
      tick(stop);
      model::HttpRequest r;
      r.method = util::upper_ascii(method);
      // A summary that is present but not a string leads straight to method and path, for example
      // "GET /pets"; operationId is read only when there is no summary.
      if (const json::Value* summary = member(*operation, "summary")) {
        r.name = summary->is_string() ? summary->get<std::string>() : r.method + " " + path;
      } else if (const std::string* id = string_member(*operation, "operationId")) {
        r.name = *id;
      } else {
        r.name = r.method + " " + path;
      }
      r.url = "{{baseUrl}}" + path_template(path);
      r.description = std::string(util::trim_unicode(str_at(*operation, "/description", "")));
      if (const json::Value* responses = member(*operation, "responses"); responses && responses->is_object()) {
        for (const auto& [key, response] : responses->items())
          if (auto status = status_key(key)) r.examples.push_back(make_example(doc, *operation, *status, response, swagger, memo));
      }
      if (shared && shared->is_array())
        for (const auto& p : *shared) apply_parameter(doc, p, swagger, r, vars, memo);
      if (const json::Value* own = member(*operation, "parameters"); own && own->is_array())
        for (const auto& p : *own) apply_parameter(doc, p, swagger, r, vars, memo);
      if (!swagger) {
        // Only OpenAPI 3 has this member. A Swagger body was already set from the parameters
        // above.
        if (const json::Value* rb = member(*operation, "requestBody")) r.body = request_body(doc, *rb, memo);
      }
      r.auth = operation_auth(doc, *operation, schemes, vars);
      c.requests.push_back(std::move(r));
    }
  }
  if (c.requests.empty()) result.warnings.push_back("no operations found under paths");
  // Checked after all operations, because a name recorded as unfilled early on may have received a
  // value from a later one.
  for (const std::string& name : vars.unfilled) {
    if (vars.has(name)) continue;  // another operation gave it a value
    result.notes.push_back({"Path parameter " + name,
                            "the spec gives it no example or default: the requests keep {{" + name +
                                "}}; give the variable a value before sending",
                            true});
  }
  // The rows are moved out here, so nothing may ask `vars` for a key after this line.
  result.environments.push_back({"", title, std::move(vars.rows)});
  return result;
}

}  // namespace molvek::import::openapi
