// Field tables of the plain records and their enumerations; the row operations.

#include <algorithm>

#include "core/model/model.hpp"
#include "core/util/text.hpp"

namespace molvek::model {

// ---- enumerations (names in declaration order) -------------------------------------------------

json::Names json_enum_names(OAuth2Grant) {
  // The unnamed parameter only picks the overload by its enum type; its value is not used. Names
  // and enumerators are tied by position alone, so "clientCredentials" at position 1 stands for
  // OAuth2Grant::clientCredentials. A reordered enum with an unchanged list would still compile
  // and give values the wrong names.
  static constexpr std::string_view n[] = {"authorizationCode", "clientCredentials", "password"};
  return n;
}
json::Names json_enum_names(ClientAuth) {
  static constexpr std::string_view n[] = {"header", "body"};
  return n;
}
json::Names json_enum_names(ApiKeyLocation) {
  static constexpr std::string_view n[] = {"header", "query"};
  return n;
}
json::Names json_enum_names(ValueSource) {
  // "header" is at position 1 here but at 0 in the lists of ClientAuth and ApiKeyLocation, so
  // these tables cannot be shared even where the words agree.
  static constexpr std::string_view n[] = {"body", "header", "status", "time"};
  return n;
}
json::Names json_enum_names(AssertionOp) {
  // Eleven names for eleven operators, counted from 0: "contains" is 6, "notContains" 7 and
  // "matches" 10. A new operator goes at the same position in both the enum and this list.
  static constexpr std::string_view n[] = {"eq", "ne", "lt", "lte", "gt", "gte", "contains", "notContains", "exists", "notExists", "matches"};
  return n;
}
json::Names json_enum_names(MessageFormat) {
  static constexpr std::string_view n[] = {"text", "json"};
  return n;
}
json::Names json_enum_names(GrpcSource) {
  static constexpr std::string_view n[] = {"reflection", "proto"};
  return n;
}

// ---- rows --------------------------------------------------------------------------------------

const json::RecordDef<KeyValue>& KeyValue::json_record() {
  // A row must spell out key and value, even if only as empty text; enabled may be left out and
  // then stays true.
  static const auto def = json::RecordDef<KeyValue>("KeyValue")
                              .required("key", &KeyValue::key)
                              .required("value", &KeyValue::value)
                              .field("enabled", &KeyValue::enabled);
  return def;
}

Result<std::vector<KeyValue>> KeyValue::list_from_value(const json::Value& v) { return json::read_value<std::vector<KeyValue>>(v); }
Result<std::vector<KeyValue>> KeyValue::list_from_json_str(std::string_view text) { return json::read_text<std::vector<KeyValue>>(text); }
json::Value KeyValue::list_to_value(const std::vector<KeyValue>& rows) { return json::to_value(rows); }
void KeyValue::write_json_list(const std::vector<KeyValue>& rows, std::string& out) { json::write_text(rows, out); }

// Assignment through operator[] overwrites, which is how the later row wins: a=1, a=2 and then a
// disabled a=3 give a=2, since a disabled row is skipped and does not remove the earlier one. Row
// order is lost in the map, and "Accept" and "accept" stay two entries.
std::unordered_map<std::string, std::string> enabled_map(const std::vector<KeyValue>& rows) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& r : rows)
    if (r.enabled && !r.key.empty()) out[r.key] = r.value;
  return out;
}

namespace {

// A "+" in a URL's query is a space to the servers that read it as a form; a row's "+" goes out
// as a plus (%2B), so the row holds the URL's space as the escape it sends. Into `out`, replaced.
void assign_row_text(std::string& out, std::string_view wire) {
  std::size_t plus = wire.find('+');
  if (plus == std::string_view::npos) {  // as good as always: one copy
    util::assign_text(out, wire);
    return;
  }
  out.clear();
  // Each "+" becomes three characters, so the text grows by two a time. The 8 spare characters
  // cover four of them; more are still correct and at worst cost another allocation.
  out.reserve(wire.size() + 8);
  // wire shrinks past each "+" found, so the next search sees only the rest. For "a+b+c" the loop
  // appends "a%20" and "b%20" and leaves "c", which the append after the loop adds. Escapes
  // already in the text are copied unchanged.
  for (; plus != std::string_view::npos; plus = wire.find('+')) {
    out.append(wire.substr(0, plus)).append("%20");
    wire.remove_prefix(plus + 1);
  }
  out.append(wire);
}

}  // namespace

// url must not view text held by base or params: the rows are cleared before url is read, and base
// is overwritten while the query is still to be cut.
void split_url_into(std::string_view url, std::string& base, std::vector<KeyValue>& params) {
  params.clear();
  url = url.substr(0, url.find('#'));
  const std::size_t q = url.find('?');
  util::assign_text(base, url.substr(0, q));
  if (q == std::string_view::npos) return;
  const std::string_view query = url.substr(q + 1);
  // Room for every piece at once; empty ones make no row.
  params.reserve(static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
  // A query without a "+", as good as always, gives its rows their texts as they stand: looked
  // for once here, not once a text.
  const bool plain = query.find('+') == std::string_view::npos;
  // After the last piece amp equals query.size() and start ends up one past it, so the condition
  // has to be "<" and not "!=".
  for (std::size_t start = 0; start < query.size();) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece(query.data() + start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    // Only the first "=" cuts: "a=b=c" gives key "a" and value "b=c". "flag" and "flag=" both give
    // an empty value, so the difference is not kept. "=v" makes a row with an empty key, which
    // enabled_map later leaves out.
    const std::size_t eq = piece.find('=');
    const std::string_view key = eq == std::string_view::npos ? piece : piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (plain) {
      params.push_back({std::string(key), std::string(value), true});
      continue;
    }
    // The row is built in place and starts enabled by its member initialiser, matching the
    // explicit true of the plain path. The reference is used only before the next row is added.
    KeyValue& row = params.emplace_back();
    assign_row_text(row.key, key);
    assign_row_text(row.value, value);
  }
}

SplitUrl split_url(std::string_view url) {
  SplitUrl out;
  split_url_into(url, out.base, out.params);
  return out;
}

// ---- OAuth2 ------------------------------------------------------------------------------------

const json::RecordDef<OAuth2>& OAuth2::json_record() {
  // No field is marked required, so an empty object reads as the default settings:
  // authorizationCode grant, PKCE on, "Bearer" prefix. A changed initialiser in OAuth2 therefore
  // also changes what documents that omit that key mean.
  static const auto def = json::RecordDef<OAuth2>("OAuth2")
                              .field("grant", &OAuth2::grant)
                              .field("authUrl", &OAuth2::authUrl)
                              .field("tokenUrl", &OAuth2::tokenUrl)
                              .field("clientId", &OAuth2::clientId)
                              .field("clientSecret", &OAuth2::clientSecret)
                              .field("scope", &OAuth2::scope)
                              .field("audience", &OAuth2::audience)
                              .field("redirectUri", &OAuth2::redirectUri)
                              .field("usePkce", &OAuth2::usePkce)
                              .field("username", &OAuth2::username)
                              .field("password", &OAuth2::password)
                              .field("clientAuth", &OAuth2::clientAuth)
                              .field("headerPrefix", &OAuth2::headerPrefix)
                              .field("autoRefresh", &OAuth2::autoRefresh);
  return def;
}

// ---- checks ------------------------------------------------------------------------------------

const json::RecordDef<Assertion>& Assertion::json_record() {
  // op has to be given even though the member starts as eq, so a check without an operator is
  // refused instead of silently testing for equality.
  static const auto def = json::RecordDef<Assertion>("Assertion")
                              .field("source", &Assertion::source)
                              .field("path", &Assertion::path)
                              .required("op", &Assertion::op)
                              .field("expected", &Assertion::expected)
                              .field("enabled", &Assertion::enabled);
  return def;
}
Result<Assertion> Assertion::from_value(const json::Value& v) { return json::read_value<Assertion>(v); }
Result<std::vector<Assertion>> Assertion::list_from_value(const json::Value& v) { return json::read_value<std::vector<Assertion>>(v); }
Result<std::vector<Assertion>> Assertion::list_from_json_str(std::string_view t) { return json::read_text<std::vector<Assertion>>(t); }
void Assertion::write_json(std::string& out) const { json::write_text(*this, out); }

const json::RecordDef<Extraction>& Extraction::json_record() {
  // The variable name is the one thing that cannot be defaulted; without source and path, an
  // extraction reads as body with an empty path.
  static const auto def = json::RecordDef<Extraction>("Extraction")
                              .required("variable", &Extraction::variable)
                              .field("source", &Extraction::source)
                              .field("path", &Extraction::path)
                              .field("enabled", &Extraction::enabled);
  return def;
}
Result<std::vector<Extraction>> Extraction::list_from_value(const json::Value& v) { return json::read_value<std::vector<Extraction>>(v); }
Result<std::vector<Extraction>> Extraction::list_from_json_str(std::string_view t) { return json::read_text<std::vector<Extraction>>(t); }
void Extraction::write_json(std::string& out) const { json::write_text(*this, out); }

// ---- examples ----------------------------------------------------------------------------------

const json::RecordDef<Example>& Example::json_record() {
  // requestBody is optional because absent and empty are different states, and both survive
  // writing and reading back. description is a plain string, where empty and absent mean the same,
  // so its key can be dropped when empty.
  static const auto def = json::RecordDef<Example>("Example")
                              .field("id", &Example::id)
                              .field("name", &Example::name)
                              .required("status", &Example::status)
                              .field("headers", &Example::headers)
                              .field("body", &Example::body)
                              .field("delayMs", &Example::delayMs)
                              .optional("requestBody", &Example::requestBody)
                              .field_unless_empty("description", &Example::description);
  return def;
}
Result<std::vector<Example>> Example::list_from_value(const json::Value& v) { return json::read_value<std::vector<Example>>(v); }
Result<std::vector<Example>> Example::list_from_json_str(std::string_view t) { return json::read_text<std::vector<Example>>(t); }
json::Value Example::list_to_value(const std::vector<Example>& list) { return json::to_value(list); }

const json::RecordDef<MockResponse>& MockResponse::json_record() {
  static const auto def = json::RecordDef<MockResponse>("MockResponse")
                              .required("status", &MockResponse::status)
                              .field("headers", &MockResponse::headers)
                              .field("body", &MockResponse::body)
                              .field("delayMs", &MockResponse::delayMs);
  return def;
}

// ---- WebSocket and gRPC ------------------------------------------------------------------------

const json::RecordDef<WsSavedMessage>& WsSavedMessage::json_record() {
  // A saved message may lack an id or a name, which then stay empty; nothing here creates an id or
  // checks that ids are unique.
  static const auto def = json::RecordDef<WsSavedMessage>("WsSavedMessage")
                              .field("id", &WsSavedMessage::id)
                              .field("name", &WsSavedMessage::name)
                              .required("body", &WsSavedMessage::body)
                              .field("format", &WsSavedMessage::format);
  return def;
}

const json::RecordDef<WsSettings>& WsSettings::json_record() {
  static const auto def = json::RecordDef<WsSettings>("WsSettings")
                              .field("message", &WsSettings::message)
                              .field("format", &WsSettings::format)
                              .field("saved", &WsSettings::saved);
  return def;
}

const json::RecordDef<GrpcSettings>& GrpcSettings::json_record() {
  // saved uses the same WsSavedMessage record as the WebSocket block, so a change to that record's
  // table alters both formats.
  static const auto def = json::RecordDef<GrpcSettings>("GrpcSettings")
                              .field("service", &GrpcSettings::service)
                              .field("method", &GrpcSettings::method)
                              .field("message", &GrpcSettings::message)
                              .field("source", &GrpcSettings::source)
                              .field("protoFiles", &GrpcSettings::protoFiles)
                              .field("importPaths", &GrpcSettings::importPaths)
                              .field("saved", &GrpcSettings::saved);
  return def;
}

// ---- collections and folders -------------------------------------------------------------------

const json::RecordDef<Folder>& Folder::json_record() {
  // A folder read without auth keeps the member's AuthInherit, whereas a collection read without
  // it gets AuthNone. No check is made that parentId names an existing folder.
  static const auto def = json::RecordDef<Folder>("Folder")
                              .field("id", &Folder::id)
                              .required("name", &Folder::name)
                              .optional("parentId", &Folder::parentId)
                              .field("auth", &Folder::auth)
                              .field_unless_empty("headers", &Folder::headers)
                              .field_unless_empty("description", &Folder::description);
  return def;
}
Result<std::vector<Folder>> Folder::list_from_value(const json::Value& v) { return json::read_value<std::vector<Folder>>(v); }
json::Value Folder::list_to_value(const std::vector<Folder>& list) { return json::to_value(list); }

const json::RecordDef<Collection>& Collection::json_record() {
  // write_when() applies to the field just before it, auth, and must stay directly behind it.
  // Leaving out a none auth loses nothing, because a missing key reads back as the default
  // AuthNone; any other kind, AuthInherit included, is written. requests uses plain field(), so
  // its key appears even for an empty list, unlike folders.
  static const auto def = json::RecordDef<Collection>("Collection")
                              .field("id", &Collection::id)
                              .required("name", &Collection::name)
                              .field("requests", &Collection::requests)
                              .field_unless_empty("folders", &Collection::folders)
                              .field("auth", &Collection::auth)
                              .write_when([](const Collection& c) { return !c.auth.is_none(); })
                              .field_unless_empty("headers", &Collection::headers)
                              .optional("path", &Collection::path)
                              .field_unless_empty("variables", &Collection::variables)
                              .field_unless_empty("description", &Collection::description)
                              .field_unless_empty("contract", &Collection::contract);
  return def;
}
Result<Collection> Collection::from_value(const json::Value& v) { return json::read_value<Collection>(v); }
Result<Collection> Collection::from_json_str(std::string_view t) { return json::read_text<Collection>(t); }
Result<Collection> Collection::from_ipc_arg(const json::Value& args, std::string_view command) {
  // "collection" is the argument's name in args, so renaming it here changes what callers must
  // send; command does not affect which argument is read.
  return json::read_arg<Collection>(args, "collection", command);
}
void Collection::write_json(std::string& out) const { json::write_text(*this, out); }
std::string Collection::to_json() const { return json::to_text(*this); }
json::Value Collection::to_value() const { return json::to_value(*this); }

}  // namespace molvek::model
