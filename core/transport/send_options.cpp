/*
 * Ties the settings structs to their JSON form. Each json_record table pairs a JSON key with a
 * struct member, and the tables nest: SendOptions holds a ProxySettings and a TlsSettings, which
 * in turn holds lists of CaCert and ClientCert. Reading and writing both go through the generic
 * functions in the json namespace, so the functions here only pick the type. There are two ways in
 * for a full set of options: deserialize passes errors on, while from_workspace replaces them with
 * defaults.
 */
#include "core/transport/send_options.hpp"

namespace molvek::transport {

// The names stand in the order of the enumerators, system, none, manual; a new mode needs its name
// at the same position.
json::Names json_enum_names(ProxyMode) {
  static constexpr std::string_view names[] = {"system", "none", "manual"};
  return names;
}

// The table is a function-local static: it is built on the first call, initialised once even when
// threads race, and lives on, so the returned reference stays valid. The other json_record
// functions work the same way.
const json::RecordDef<ProxySettings>& ProxySettings::json_record() {
  static const auto def = json::RecordDef<ProxySettings>("ProxySettings")
                              .field("mode", &ProxySettings::mode)
                              .field("url", &ProxySettings::url)
                              .field("username", &ProxySettings::username)
                              .field("password", &ProxySettings::password)
                              .field("bypass", &ProxySettings::bypass);
  return def;
}

const json::RecordDef<CaCert>& CaCert::json_record() {
  static const auto def = json::RecordDef<CaCert>("CaCert")
                              .field("id", &CaCert::id)
                              .field("name", &CaCert::name)
                              .field("path", &CaCert::path)
                              .field("enabled", &CaCert::enabled);
  return def;
}

// The quoted keys are the external format. Renaming a struct member leaves stored data readable as
// long as its key string stays as it is.
const json::RecordDef<ClientCert>& ClientCert::json_record() {
  static const auto def = json::RecordDef<ClientCert>("ClientCert")
                              .field("id", &ClientCert::id)
                              .field("host", &ClientCert::host)
                              .field("certPath", &ClientCert::certPath)
                              .field("keyPath", &ClientCert::keyPath)
                              .field("pfxPath", &ClientCert::pfxPath)
                              .field("passphrase", &ClientCert::passphrase)
                              .field("enabled", &ClientCert::enabled);
  return def;
}

const json::RecordDef<TlsSettings>& TlsSettings::json_record() {
  static const auto def = json::RecordDef<TlsSettings>("TlsSettings")
                              .field("useSystemCa", &TlsSettings::useSystemCa)
                              .field("ca", &TlsSettings::ca)
                              .field("client", &TlsSettings::client)
                              .field("insecureHosts", &TlsSettings::insecureHosts);
  return def;
}

// The condition in write_when belongs to the last member and holds only while
// allowFilesOutsideCollection is on.
const json::RecordDef<SendOptions>& SendOptions::json_record() {
  static const auto def = json::RecordDef<SendOptions>("SendOptions")
                              .field("timeoutMs", &SendOptions::timeoutMs)
                              .field("followRedirects", &SendOptions::followRedirects)
                              .field("verifyTls", &SendOptions::verifyTls)
                              .field("trace", &SendOptions::trace)
                              .field("cookies", &SendOptions::cookies)
                              .field("proxy", &SendOptions::proxy)
                              .field("tls", &SendOptions::tls)
                              .field("allowFilesOutsideCollection", &SendOptions::allowFilesOutsideCollection)
                              .write_when([](const SendOptions& o) { return o.allowFilesOutsideCollection; });
  return def;
}

std::string_view to_string(ProxyMode mode) { return json::enum_name(mode); }

Result<ProxyMode> read_proxy_mode(const nlohmann::ordered_json& value) { return json::read_value<ProxyMode>(value); }

Result<ClientCert> read_client_cert(const nlohmann::ordered_json& value) { return json::read_value<ClientCert>(value); }

Result<SendOptions> SendOptions::deserialize(const nlohmann::ordered_json& value) {
  return json::read_value<SendOptions>(value);
}

// The options pointer refers either to the member inside the workspace or to a static null, so no
// JSON is copied. A workspace that is not an object, or has no "options", is thus decoded as null.
SendOptions SendOptions::from_workspace(const nlohmann::ordered_json& workspace) {
  static const json::Value null_value;
  const json::Value* options = &null_value;
  if (workspace.is_object())
    if (auto it = workspace.find("options"); it != workspace.end()) options = &*it;
  // Failure is all or nothing: with a good timeoutMs of 5000 beside a proxy that does not decode,
  // the result is a fresh SendOptions with 30000, not a mix of both.
  auto decoded = deserialize(*options);
  return decoded ? std::move(*decoded) : SendOptions{};
}

nlohmann::ordered_json to_json(const SendOptions& o) { return json::to_value(o); }
nlohmann::ordered_json to_json(const ProxySettings& p) { return json::to_value(p); }
nlohmann::ordered_json to_json(const TlsSettings& t) { return json::to_value(t); }
nlohmann::ordered_json to_json(const CaCert& c) { return json::to_value(c); }
nlohmann::ordered_json to_json(const ClientCert& c) { return json::to_value(c); }

}  // namespace molvek::transport
