#pragma once
// The details of one certificate a server presented, as the response record shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace molvek::transport {

/// One presented certificate with the fixed text forms of its fields. The response record
/// (core/http) writes and reads it as JSON; this module only computes it.
struct CertInfo {
  std::string subject;                         // "CN=a, O=b", certificate order
  std::optional<std::string> commonName;
  std::string issuer;
  std::optional<std::string> issuerCommonName;
  std::int64_t notBefore = 0;                  // Unix milliseconds
  std::int64_t notAfter = 0;
  std::vector<std::string> altNames;           // e-mail, DNS, URI, IPv4, IPv6 in order
  std::string serial;                          // "03:a1:ff"
  std::string signatureAlgorithm;              // "sha256WithRSAEncryption"
  std::string publicKey;                       // "RSA 2048", "EC 256", "ED25519"...
  std::string sha256;                          // "AB:CD:..." of the input bytes
  bool operator==(const CertInfo&) const = default;
  static const json::RecordDef<CertInfo>& json_record() {
    static const auto def = json::RecordDef<CertInfo>("CertInfo")
                                .field("subject", &CertInfo::subject)
                                .field("commonName", &CertInfo::commonName)
                                .field("issuer", &CertInfo::issuer)
                                .field("issuerCommonName", &CertInfo::issuerCommonName)
                                .field("notBefore", &CertInfo::notBefore)
                                .field("notAfter", &CertInfo::notAfter)
                                .field("altNames", &CertInfo::altNames)
                                .field("serial", &CertInfo::serial)
                                .field("signatureAlgorithm", &CertInfo::signatureAlgorithm)
                                .field("publicKey", &CertInfo::publicKey)
                                .field("sha256", &CertInfo::sha256);
    return def;
  }
};

/// Details of the DER certificate at the start of `der` (bytes after it are ignored); none
/// when the bytes are not an X.509 certificate. Pure, any thread.
std::optional<CertInfo> cert_info(std::string_view der);

}  // namespace molvek::transport
