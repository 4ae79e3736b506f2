#pragma once
// The request auth: a union tagged by "type" of six variants, held by requests, folders and
// collections. Representation: `Auth` derives from std::variant; a default Auth is AuthNone
// (a Folder's member starts as AuthInherit). Equality (`==`, `Auth::eq`) compares every field.

#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"
#include "core/model/oauth2.hpp"

namespace molvek::model {

enum class ApiKeyLocation { header, query };
json::Names json_enum_names(ApiKeyLocation);

struct AuthNone {
  bool operator==(const AuthNone&) const = default;
};
struct AuthInherit {
  bool operator==(const AuthInherit&) const = default;
};
struct AuthBasic {
  std::string username;
  std::string password;  // secret
  bool operator==(const AuthBasic&) const = default;
  static const json::RecordDef<AuthBasic>& json_record();
};
struct AuthBearer {
  std::string token;  // secret
  bool operator==(const AuthBearer&) const = default;
  static const json::RecordDef<AuthBearer>& json_record();
};
struct AuthApiKey {
  std::string key;
  std::string value;  // secret
  ApiKeyLocation location = ApiKeyLocation::header;  // required on input
  bool operator==(const AuthApiKey&) const = default;
  static const json::RecordDef<AuthApiKey>& json_record();
};

using AuthVariant = std::variant<AuthNone, AuthInherit, AuthBasic, AuthBearer, AuthApiKey, OAuth2>;

struct Auth : AuthVariant {
  using AuthVariant::AuthVariant;
  Auth() = default;

  /// The tags in variant order: none, inherit, basic, bearer, apiKey, oauth2.
  static json::Names tags();
  std::string_view tag() const { return tags()[index()]; }
  bool is_none() const { return std::holds_alternative<AuthNone>(*this); }
  bool is_inherit() const { return std::holds_alternative<AuthInherit>(*this); }

  static Result<Auth> from_value(const json::Value& v);
  static Result<Auth> from_json_str(std::string_view text);
  /// The command argument "auth": errors (and absence) as "invalid args `auth` for command `{command}`: ...".
  static Result<Auth> from_ipc_arg(const json::Value& args, std::string_view command);
  json::Value to_value() const;
  void write_json(std::string& out) const;

  static bool eq(const Auth& a, const Auth& b) { return a == b; }
  static Auth clone(const Auth& a) { return a; }
};

}  // namespace molvek::model

template <>
struct molvek::json::Codec<molvek::model::Auth> {
  static Status read(Input& in, model::Auth& out);
  static void write(Writer& w, const model::Auth& v);
};
