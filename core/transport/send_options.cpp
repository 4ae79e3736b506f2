#include "core/transport/send_options.hpp"

#include "core/transport/json_read.hpp"

namespace molvek::transport {
namespace {

using json_read::Field;
using json_read::Json;
using json_read::member;

Result<CaCert> read_ca(const Json& v) {
  static const std::vector<Field<CaCert>> fields{
      member("id", &CaCert::id), member("name", &CaCert::name), member("path", &CaCert::path),
      member("enabled", &CaCert::enabled)};
  return json_read::read_record(v, "struct CaCert", fields);
}

Result<ClientCert> read_client(const Json& v) {
  static const std::vector<Field<ClientCert>> fields{
      member("id", &ClientCert::id),           member("host", &ClientCert::host),
      member("certPath", &ClientCert::certPath), member("keyPath", &ClientCert::keyPath),
      member("pfxPath", &ClientCert::pfxPath), member("passphrase", &ClientCert::passphrase),
      member("enabled", &ClientCert::enabled)};
  return json_read::read_record(v, "struct ClientCert", fields);
}

Result<TlsSettings> read_tls(const Json& v) {
  static const std::vector<Field<TlsSettings>> fields{
      member("useSystemCa", &TlsSettings::useSystemCa),
      {"ca", [](const Json& j, TlsSettings& t) { return json_read::read_list(j, t.ca, read_ca); }},
      {"client", [](const Json& j, TlsSettings& t) { return json_read::read_list(j, t.client, read_client); }},
      member("insecureHosts", &TlsSettings::insecureHosts)};
  return json_read::read_record(v, "struct TlsSettings", fields);
}

Result<ProxySettings> read_proxy(const Json& v) {
  static const std::vector<Field<ProxySettings>> fields{
      {"mode",
       [](const Json& j, ProxySettings& p) -> Status {
         auto m = read_proxy_mode(j);
         if (!m) return m.error();
         p.mode = *m;
         return {};
       }},
      member("url", &ProxySettings::url), member("username", &ProxySettings::username),
      member("password", &ProxySettings::password), member("bypass", &ProxySettings::bypass)};
  return json_read::read_record(v, "struct ProxySettings", fields);
}

std::optional<ProxyMode> mode_named(std::string_view name) {
  if (name == "system") return ProxyMode::system;
  if (name == "none") return ProxyMode::none;
  if (name == "manual") return ProxyMode::manual;
  return std::nullopt;
}

constexpr std::string_view kModeVariants = "one of `system`, `none`, `manual`";

}  // namespace

std::string_view to_string(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::none: return "none";
    case ProxyMode::manual: return "manual";
    case ProxyMode::system: break;
  }
  return "system";
}

Result<ProxyMode> read_proxy_mode(const nlohmann::ordered_json& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (auto m = mode_named(name)) return *m;
    return json_read::unknown_variant(name, kModeVariants);
  }
  if (v.is_object()) {
    if (v.size() != 1) return json_read::invalid_value(v, "map with a single key");
    auto it = v.begin();
    auto m = mode_named(it.key());
    if (!m) return json_read::unknown_variant(it.key(), kModeVariants);
    if (!it.value().is_null()) return json_read::invalid_type(it.value(), "unit");
    return *m;
  }
  return json_read::invalid_type(v, "string or map");
}

Result<ClientCert> read_client_cert(const nlohmann::ordered_json& value) { return read_client(value); }

Result<SendOptions> SendOptions::deserialize(const nlohmann::ordered_json& v) {
  static const std::vector<Field<SendOptions>> fields{
      member("timeoutMs", &SendOptions::timeoutMs),
      member("followRedirects", &SendOptions::followRedirects),
      member("verifyTls", &SendOptions::verifyTls),
      member("trace", &SendOptions::trace),
      member("cookies", &SendOptions::cookies),
      {"proxy",
       [](const Json& j, SendOptions& o) -> Status {
         auto p = read_proxy(j);
         if (!p) return p.error();
         o.proxy = std::move(*p);
         return {};
       }},
      {"tls",
       [](const Json& j, SendOptions& o) -> Status {
         auto t = read_tls(j);
         if (!t) return t.error();
         o.tls = std::move(*t);
         return {};
       }}};
  return json_read::read_record(v, "struct SendOptions", fields);
}

SendOptions SendOptions::from_value(const nlohmann::ordered_json& workspace) {
  static const Json null_value;
  const Json* options = &null_value;
  if (workspace.is_object())
    if (auto it = workspace.find("options"); it != workspace.end()) options = &*it;
  auto decoded = deserialize(*options);
  return decoded ? std::move(*decoded) : SendOptions{};
}

nlohmann::ordered_json to_json(const ProxySettings& p) {
  return {{"mode", to_string(p.mode)}, {"url", p.url}, {"username", p.username}, {"password", p.password},
          {"bypass", p.bypass}};
}

nlohmann::ordered_json to_json(const CaCert& c) {
  return {{"id", c.id}, {"name", c.name}, {"path", c.path}, {"enabled", c.enabled}};
}

nlohmann::ordered_json to_json(const ClientCert& c) {
  return {{"id", c.id},           {"host", c.host},           {"certPath", c.certPath}, {"keyPath", c.keyPath},
          {"pfxPath", c.pfxPath}, {"passphrase", c.passphrase}, {"enabled", c.enabled}};
}

nlohmann::ordered_json to_json(const TlsSettings& t) {
  Json ca = Json::array(), client = Json::array();
  for (const auto& c : t.ca) ca.push_back(to_json(c));
  for (const auto& c : t.client) client.push_back(to_json(c));
  return {{"useSystemCa", t.useSystemCa}, {"ca", ca}, {"client", client}, {"insecureHosts", t.insecureHosts}};
}

nlohmann::ordered_json to_json(const SendOptions& o) {
  return {{"timeoutMs", o.timeoutMs}, {"followRedirects", o.followRedirects}, {"verifyTls", o.verifyTls},
          {"trace", o.trace},         {"cookies", o.cookies},                 {"proxy", to_json(o.proxy)},
          {"tls", to_json(o.tls)}};
}

}  // namespace molvek::transport
