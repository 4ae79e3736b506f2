// A Bruno request record in the shared model: path parameters filled, body by mode, auth,
// response variables and asserts as extractions and assertions; the rest becomes reasons.

#include "core/import/bruno.hpp"
#include "core/util/text.hpp"

namespace molvek::import::bruno {

using model::KeyValue;

namespace {

// The first row with a matching key wins. A missing key gives the same empty text as an empty
// value, so callers can only test for empty, not for absence. Values pass through rewrite_env
// here, which spares convert_auth from doing it for each field.
std::string setting(const Pairs& settings, std::string_view key) {
  for (const auto& [k, v] : settings)
    if (k == key) return rewrite_env(v);
  return {};
}

// Disabled rows are kept with their flag instead of being dropped, and keys go through unchanged.
std::vector<KeyValue> rewritten_rows(const std::vector<BruEntry>& entries) {
  std::vector<KeyValue> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) rows.push_back({e.key, rewrite_env(e.value), e.enabled});
  return rows;
}

// Removes a run of the given characters from each end without checking that they pair up, so 'id'
// and id' both give id.
std::string strip_quotes(std::string_view s, std::string_view quotes) {
  while (!s.empty() && quotes.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && quotes.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

// Words are compared whole and with case, so a word outside the table gives nullopt and
// convert_request reports the assert as a reason.
std::optional<model::AssertionOp> assert_op(std::string_view word) {
  using Op = model::AssertionOp;
  static constexpr std::pair<std::string_view, Op> ops[] = {
      {"eq", Op::eq},       {"neq", Op::ne},       {"lt", Op::lt},
      {"lte", Op::lte},     {"gt", Op::gt},        {"gte", Op::gte},
      {"contains", Op::contains}, {"notContains", Op::notContains}, {"isDefined", Op::exists},
      {"isUndefined", Op::notExists}, {"matches", Op::matches}};
  for (const auto& [name, op] : ops)
    if (word == name) return op;
  return std::nullopt;
}

}  // namespace

// Only the opening is replaced; the name and the closing braces are copied along with the plain
// text after it. "{{process.env.HOST}}/v1" becomes "{{HOST}}/v1".
std::string rewrite_env(std::string_view text) {
  static constexpr std::string_view from = "{{process.env.";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out += "{{";
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// With a row id = 42, ":id" gives "42". With no such row, or an empty value, it gives "{{id}}", so
// the parameter survives as a variable. A lone ":" and ordinary segments come back unchanged.
std::string fill_path_param(std::string_view segment, const std::vector<BruEntry>& path_params) {
  if (segment.size() <= 1 || segment.front() != ':') return std::string(segment);
  const std::string_view name = segment.substr(1);
  for (const auto& p : path_params)
    if (p.key == name && !p.value.empty()) return rewrite_env(p.value);
  return "{{" + std::string(name) + "}}";
}

// Maps a response expression to a source plus a body path or header name. Expressions outside the
// forms below give nullopt, and convert_request then lists the whole var or assert as a reason.
std::optional<AssertTarget> assert_target(std::string_view expression) {
  using model::ValueSource;
  const std::string_view e = util::trim_unicode(expression);
  if (e == "res.status" || e == "res.getStatus()") return AssertTarget{ValueSource::status, ""};
  if (e == "res.responseTime" || e == "res.getResponseTime()") return AssertTarget{ValueSource::time, ""};
  // The 5 counts "res(" and ")". For "res('id')", nine characters long, substr(4, 4) is 'id' with
  // its quotes, and the path becomes "$.id".
  if (e.size() >= 5 && e.rfind("res(", 0) == 0 && e.back() == ')')
    return AssertTarget{ValueSource::body, "$." + strip_quotes(e.substr(4, e.size() - 5), "'\"")};
  if (e == "res.body") return AssertTarget{ValueSource::body, ""};
  // The character after "res.body" must start a path step, so "res.bodySize" is not taken for a
  // body path. That character is kept: "res.body[0].id" becomes "$[0].id". The size test comes
  // first because it guards e[8].
  if (e.size() > 8 && e.rfind("res.body", 0) == 0 && (e[8] == '.' || e[8] == '['))
    return AssertTarget{ValueSource::body, "$" + std::string(e.substr(8))};
  if (e.rfind("res.headers", 0) == 0) {
    // Both spellings end as a bare name: "res.headers.etag" and "res.headers['etag']" give etag.
    // Brackets go before quotes, because the quotes reach the ends only once the brackets are
    // gone.
    std::string_view rest = e.substr(11);
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
    std::string name = strip_quotes(rest, "'\"");
    if (name.empty()) return std::nullopt;
    return AssertTarget{ValueSource::header, std::move(name)};
  }
  return std::nullopt;
}

// Settings are looked up by snake case keys; auth_fields converts the JSON export's names to
// match. An empty mode means inherit, so a request or folder without auth takes its parent's.
model::Auth convert_auth(std::string_view mode, const Pairs& settings, std::vector<std::string>& reasons) {
  if (mode.empty() || mode == "inherit") return model::AuthInherit{};
  if (mode == "none") return model::AuthNone{};
  if (mode == "basic") return model::AuthBasic{setting(settings, "username"), setting(settings, "password")};
  if (mode == "bearer") return model::AuthBearer{setting(settings, "token")};
  if (mode == "apikey") {
    // Only the start of placement is compared, so "queryparams" counts as query. Any other text,
    // or none, means header.
    return model::AuthApiKey{setting(settings, "key"), setting(settings, "value"),
                             setting(settings, "placement").rfind("query", 0) == 0 ? model::ApiKeyLocation::query
                                                                                   : model::ApiKeyLocation::header};
  }
  if (mode == "oauth2") {
    model::OAuth2 o;
    const std::string grant = setting(settings, "grant_type");
    // A missing or unknown grant becomes authorization code. So does "implicit", for which a
    // reason is added further down.
    o.grant = grant == "client_credentials" ? model::OAuth2Grant::clientCredentials
              : grant == "password"         ? model::OAuth2Grant::password
                                            : model::OAuth2Grant::authorizationCode;
    read_oauth2_texts(o,
                      {.authUrl = "authorization_url", .tokenUrl = "access_token_url", .clientId = "client_id",
                       .clientSecret = "client_secret", .scope = "scope", .audience = "",
                       .username = "username", .password = "password"},
                      [&](std::string_view key) { return setting(settings, key); });
    // Assigned only when not empty, so a missing setting leaves the value OAuth2 starts with. The
    // header prefix below follows the same rule.
    if (std::string redirect = setting(settings, "callback_url"); !redirect.empty()) o.redirectUri = std::move(redirect);
    o.usePkce = setting(settings, "pkce") == "true";
    o.clientAuth = setting(settings, "credentials_placement") == "body" ? model::ClientAuth::body : model::ClientAuth::header;
    if (std::string prefix = setting(settings, "token_header_prefix"); !prefix.empty()) o.headerPrefix = std::move(prefix);
    if (grant == "implicit") reasons.emplace_back(kImplicitGrantReason);
    return o;
  }
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"digest", "Digest"}, {"ntlm", "NTLM"}, {"wsse", "WSSE"}, {"awsv4", "AWS Signature v4"}};
  return unsupported_auth(mode, kLabels, reasons);
}

// Shared by the folder, JSON and single file imports. What the model cannot hold is gathered in
// reasons and turned into notes at the end, so a request is still imported when parts of it are
// not.
model::HttpRequest convert_request(const BruRequest& request, const std::string& item, std::vector<ImportNote>& notes,
                                   std::vector<KeyValue>& variables) {
  model::HttpRequest out;
  std::vector<std::string> reasons;

  model::SplitUrl split = model::split_url(rewrite_env(request.url));
  // The request's own query rows replace those split from the URL; the two are not merged. Only
  // split.params is moved from, so split.base is still intact for the loop below.
  out.params = request.query.empty() ? std::move(split.params) : rewritten_rows(request.query);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = split.base.find('/', start);
    const std::string_view piece = std::string_view(split.base).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    out.url += fill_path_param(piece, request.pathParams);
    if (slash == std::string::npos) break;
    out.url += '/';
    start = slash + 1;
  }

  const std::string& mode = request.bodyMode;
  // Built ahead of the branches because two of them use it: body mode graphql, and a graphql
  // request whose mode matches no other branch.
  const model::BodyGraphQl graphql{request.bodyText, rewrite_env(request.graphqlVariables), std::nullopt};
  if (mode == "json") {
    out.body = model::BodyJson{rewrite_env(request.bodyText)};
  } else if (mode == "text") {
    out.body = text_body(rewrite_env(request.bodyText), "text/plain");
  } else if (mode == "xml") {
    out.body = text_body(rewrite_env(request.bodyText), "application/xml");
  } else if (mode == "sparql") {
    out.body = text_body(rewrite_env(request.bodyText), "application/sparql-query");
  } else if (mode == "graphql") {
    out.body = graphql;
  } else if (mode == "formUrlEncoded" || mode == "form-urlencoded") {
    out.body = model::BodyFormUrlEncoded{rewritten_rows(request.formFields)};
  } else if (mode == "multipartForm" || mode == "multipart-form") {
    out.body = model::BodyMultipart{request.multipartFields};
  } else if (mode == "file") {
    reasons.emplace_back("binary file body");
  } else if (request.type == "graphql") {
    out.body = graphql;
  }

  out.method = request.method;
  // Only GET is changed, which is also what the JSON reader fills in for a missing method. Another
  // method set on the request is kept.
  if (request.type == "graphql" && request.method == "GET" && mode == "graphql") out.method = "POST";
  out.auth = convert_auth(request.authMode, request.authFields, reasons);

  for (const auto& v : request.postResponseVars) {
    // The key is the variable to fill and the value is the expression: token = res.body.token
    // extracts "$.token" from the body.
    if (auto target = assert_target(v.value)) {
      out.extract.push_back({v.key, target->source, target->path, v.enabled});
    } else {
      reasons.push_back("post-response var " + v.key + " (" + v.value + ")");
    }
  }
  for (const auto& a : request.asserts) {
    const auto target = assert_target(a.key);
    const std::string_view value = util::trim_unicode(a.value);
    // "eq 200" splits into "eq" and "200". "isDefined" has no blank, so the word is the whole
    // value and rest must be set to empty: npos + 1 wraps to 0 and would repeat the operator as
    // the expected value.
    const std::size_t blank = value.find(' ');
    const std::string_view word = value.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : value.substr(blank + 1);
    const auto op = assert_op(word);
    if (target && op) {
      out.assertions.push_back({target->source, target->path, *op, strip_quotes(util::trim_unicode(rest), "\""), a.enabled});
    } else {
      reasons.push_back("assert " + a.key + ": " + a.value);
    }
  }
  // These land in the collection's variables, not in the request, so requests that use the same
  // name share one list and are applied in the order they are converted.
  for (const auto& v : request.preRequestVars) upsert_key_value(variables, {v.key, rewrite_env(v.value), v.enabled});
  if (request.preRequestScriptHasCode) reasons.emplace_back("pre-request script");
  if (request.postResponseScriptHasCode) reasons.emplace_back("post-response script");
  if (request.testsHaveCode) reasons.emplace_back("tests script");

  out.name = request.name;
  out.headers = rewritten_rows(request.headers);
  out.description = request.docs;
  // Runs last because each note call is also handed the request, which has its name and other
  // fields by now.
  for (const auto& reason : reasons) note_not_carried_over(notes, item, out, reason);
  return out;
}

// Builds the path shown in notes: prefix "API / Users" and name "List" give "API / Users / List".
// The empty prefix of the top level adds no separator.
std::string label_of(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + " / " + name;
}

// Names decide only between equal numbers, which includes items that all lack a seq. Neither
// number may be NaN: it would compare as equal to every other number and break the strict weak
// order std::stable_sort needs.
bool seq_before(double seq_a, std::string_view name_a, double seq_b, std::string_view name_b) {
  if (seq_a != seq_b) return seq_a < seq_b;
  return name_a < name_b;
}

}  // namespace molvek::import::bruno
