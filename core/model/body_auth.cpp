// The two unions tagged by "type": the request body and the auth.

#include "core/model/model.hpp"

namespace molvek::model {

// ---- body --------------------------------------------------------------------------------------

const json::RecordDef<FormField>& FormField::json_record() {
  // The table is a function-local static: the first call builds it, C++ guards that build against
  // concurrent callers, and later calls return the same object. It holds member pointers, not
  // values, so one table serves every FormField. A part without key or value is refused, while
  // isFile and enabled may be left out and then keep their initialisers: a text part that is
  // enabled.
  static const auto def = json::RecordDef<FormField>("FormField")
                              .required("key", &FormField::key)
                              .required("value", &FormField::value)
                              .field("isFile", &FormField::isFile)
                              .field("enabled", &FormField::enabled);
  return def;
}
// array_required() and write_when() qualify the field added just before them, content_type, so no
// other field may be inserted in between. The constant-true predicate is what makes an absent
// content type come out as null instead of leaving the key out.
const json::RecordDef<BodyRaw>& BodyRaw::json_record() {
  // content_type: absent or null in the object form is "no content type", but the array form must give it.
  static const auto def = json::RecordDef<BodyRaw>("variant Body::Raw")
                              .required("content", &BodyRaw::content)
                              .optional("content_type", &BodyRaw::content_type)
                              .array_required()
                              .write_when([](const BodyRaw&) { return true; });
  return def;
}
const json::RecordDef<BodyJson>& BodyJson::json_record() {
  static const auto def = json::RecordDef<BodyJson>("variant Body::Json").required("content", &BodyJson::content);
  return def;
}
const json::RecordDef<BodyFormUrlEncoded>& BodyFormUrlEncoded::json_record() {
  static const auto def =
      json::RecordDef<BodyFormUrlEncoded>("variant Body::FormUrlEncoded").required("fields", &BodyFormUrlEncoded::fields);
  return def;
}
const json::RecordDef<BodyMultipart>& BodyMultipart::json_record() {
  static const auto def = json::RecordDef<BodyMultipart>("variant Body::Multipart").required("fields", &BodyMultipart::fields);
  return def;
}
const json::RecordDef<BodyGraphQl>& BodyGraphQl::json_record() {
  static const auto def = json::RecordDef<BodyGraphQl>("variant Body::GraphQl")
                              .required("query", &BodyGraphQl::query)
                              .field("variables", &BodyGraphQl::variables)
                              .optional("operationName", &BodyGraphQl::operationName);
  return def;
}

// Position in this list is the link to BodyVariant: tag() indexes it with the variant's index(),
// so a Body holding BodyJson, alternative 2, gives "json". An alternative added or moved in
// BodyVariant needs the same change here, at the same place.
json::Names Body::tags() {
  static constexpr std::string_view n[] = {"none", "raw", "json", "formUrlEncoded", "multipart", "graphql"};
  return n;
}
Result<Body> Body::from_value(const json::Value& v) { return json::read_value<Body>(v); }
Result<Body> Body::from_json_str(std::string_view t) { return json::read_text<Body>(t); }
json::Value Body::to_value() const { return json::to_value(*this); }
void Body::write_json(std::string& out) const { json::write_text(*this, out); }

// ---- auth --------------------------------------------------------------------------------------

const json::RecordDef<AuthBasic>& AuthBasic::json_record() {
  static const auto def = json::RecordDef<AuthBasic>("variant Auth::Basic")
                              .required("username", &AuthBasic::username)
                              .required("password", &AuthBasic::password);
  return def;
}
const json::RecordDef<AuthBearer>& AuthBearer::json_record() {
  static const auto def = json::RecordDef<AuthBearer>("variant Auth::Bearer").required("token", &AuthBearer::token);
  return def;
}
const json::RecordDef<AuthApiKey>& AuthApiKey::json_record() {
  // location is required although the member starts as header: a document that leaves it out is
  // refused rather than read as a header key.
  static const auto def = json::RecordDef<AuthApiKey>("variant Auth::ApiKey")
                              .required("key", &AuthApiKey::key)
                              .required("value", &AuthApiKey::value)
                              .required("location", &AuthApiKey::location);
  return def;
}

// Same order as AuthVariant, with AuthNone first because a default Auth holds alternative 0.
// OAuth2 sits last, at index 5, and has its field table among the plain records.
json::Names Auth::tags() {
  static constexpr std::string_view n[] = {"none", "inherit", "basic", "bearer", "apiKey", "oauth2"};
  return n;
}
Result<Auth> Auth::from_value(const json::Value& v) { return json::read_value<Auth>(v); }
Result<Auth> Auth::from_json_str(std::string_view t) { return json::read_text<Auth>(t); }
Result<Auth> Auth::from_ipc_arg(const json::Value& args, std::string_view command) {
  return json::read_arg<Auth>(args, "auth", command);
}
json::Value Auth::to_value() const { return json::to_value(*this); }
void Auth::write_json(std::string& out) const { json::write_text(*this, out); }

}  // namespace molvek::model

namespace molvek::json {

// Body adds no data of its own to the variant, so the cast to its base lets the helper store the
// chosen alternative straight into out.
Status Codec<model::Body>::read(Input& in, model::Body& out) {
  return read_tagged_variant(in, "internally tagged enum Body", model::Body::tags(), static_cast<model::BodyVariant&>(out));
}
void Codec<model::Body>::write(Writer& w, const model::Body& v) {
  write_tagged_variant(w, model::Body::tags(), static_cast<const model::BodyVariant&>(v));
}
Status Codec<model::Auth>::read(Input& in, model::Auth& out) {
  return read_tagged_variant(in, "internally tagged enum Auth", model::Auth::tags(), static_cast<model::AuthVariant&>(out));
}
// Writing takes its tags from the same list as reading, so the two sides cannot drift apart when a
// tag is renamed.
void Codec<model::Auth>::write(Writer& w, const model::Auth& v) {
  write_tagged_variant(w, model::Auth::tags(), static_cast<const model::AuthVariant&>(v));
}

}  // namespace molvek::json
