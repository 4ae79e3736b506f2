#pragma once
// The settings that go with every send: time limit, redirects, verification, trace headers,
// cookie jar use, proxy and TLS trust. Plain values, decoded once per call and never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/util/result.hpp"

namespace molvek::transport {

/// Which proxy carries a send. Written as "system", "none" or "manual".
enum class ProxyMode { system, none, manual };
json::Names json_enum_names(ProxyMode);

struct ProxySettings {
  ProxyMode mode = ProxyMode::system;
  std::string url;       // manual mode: the proxy's URL ("host:port" gets "http://")
  std::string username;  // manual mode: basic credentials, attached when not empty
  std::string password;
  std::string bypass;    // manual mode: hosts that go direct, split at "," and line feeds

  bool operator==(const ProxySettings&) const = default;
  static const json::RecordDef<ProxySettings>& json_record();
};

struct CaCert {
  std::string id;
  std::string name;
  std::string path;      // PEM or DER file with one or more CA certificates
  bool enabled = false;  // only enabled entries are trusted

  bool operator==(const CaCert&) const = default;
  static const json::RecordDef<CaCert>& json_record();
};

struct ClientCert {
  std::string id;
  std::string host;        // host pattern (see host_patterns.hpp) the certificate is offered to
  std::string certPath;    // PEM or DER certificate
  std::string keyPath;     // PEM key; empty or equal to certPath: the certificate file holds it
  std::string pfxPath;     // PKCS#12 archive; when set, certPath and keyPath are not looked at
  std::string passphrase;  // of the PKCS#12 archive, used exactly as entered
  bool enabled = false;    // only enabled entries are offered

  bool operator==(const ClientCert&) const = default;
  static const json::RecordDef<ClientCert>& json_record();
};

struct TlsSettings {
  bool useSystemCa = true;                 // also trust the operating system's store
  std::vector<CaCert> ca;                  // further trusted CA files
  std::vector<ClientCert> client;          // client certificates, chosen by host
  std::vector<std::string> insecureHosts;  // host patterns whose certificate is not verified

  bool operator==(const TlsSettings&) const = default;
  static const json::RecordDef<TlsSettings>& json_record();
};

struct SendOptions {
  std::uint64_t timeoutMs = 30000;  // whole send, redirects included; 0 is valid
  bool followRedirects = true;
  bool verifyTls = true;
  bool trace = true;
  bool cookies = true;
  ProxySettings proxy;
  TlsSettings tls;
  /// "Allow files outside the collection folder": a file part of a request loaded from a
  /// collection folder may name a file outside it. Off unless the user turns it on.
  bool allowFilesOutsideCollection = false;

  /// Strict decoder of the "options" argument of a command; pure, any thread.
  /// Errors (Errc::invalid_input) carry the reader's text, e.g. "invalid type: null, expected
  /// struct ProxySettings"; the command layer wraps it as "invalid args `options` ...".
  static Result<SendOptions> deserialize(const nlohmann::ordered_json& value);

  /// The options of a saved workspace (its member "options"); never fails: anything that does
  /// not decode gives the default options. Used by the MCP tools.
  static SendOptions from_workspace(const nlohmann::ordered_json& workspace);

  bool operator==(const SendOptions&) const = default;
  static const json::RecordDef<SendOptions>& json_record();
};

/// "system", "none" or "manual".
std::string_view to_string(ProxyMode mode);

/// Decodes a lone ProxyMode by the same rules ("manual", or {"manual": null}); used when a
/// response record's `proxyMode` is read back.
Result<ProxyMode> read_proxy_mode(const nlohmann::ordered_json& value);

/// Decodes a lone ClientCert (the argument "cert" of the client-certificate inspection).
Result<ClientCert> read_client_cert(const nlohmann::ordered_json& value);

/// Writers: every member, in declaration order; what the readers accept back unchanged.
nlohmann::ordered_json to_json(const SendOptions& options);
nlohmann::ordered_json to_json(const ProxySettings& proxy);
nlohmann::ordered_json to_json(const TlsSettings& tls);
nlohmann::ordered_json to_json(const CaCert& ca);
nlohmann::ordered_json to_json(const ClientCert& cert);

}  // namespace molvek::transport
