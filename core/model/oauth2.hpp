#pragma once
// OAuth 2.0 settings: the fields of the auth union's "oauth2" variant. Every field is defaulted,
// null is refused everywhere, and both writers always write all 14 keys.

#include <string>

#include "core/json/json.hpp"

namespace molvek::model {

enum class OAuth2Grant { authorizationCode, clientCredentials, password };
enum class ClientAuth { header, body };
json::Names json_enum_names(OAuth2Grant);
json::Names json_enum_names(ClientAuth);

struct OAuth2 {
  OAuth2Grant grant = OAuth2Grant::authorizationCode;
  std::string authUrl;
  std::string tokenUrl;
  std::string clientId;
  std::string clientSecret;  // secret
  std::string scope;
  std::string audience;
  std::string redirectUri = "http://127.0.0.1:7890/callback";
  bool usePkce = true;
  std::string username;
  std::string password;  // secret
  ClientAuth clientAuth = ClientAuth::header;
  std::string headerPrefix = "Bearer";
  bool autoRefresh = true;

  bool operator==(const OAuth2&) const = default;
  static const json::RecordDef<OAuth2>& json_record();  // named "OAuth2"
  /// The default settings (also what `OAuth2{}` holds).
  static OAuth2 make_default() { return OAuth2{}; }
};
using OAuth2Settings = OAuth2;

}  // namespace molvek::model
