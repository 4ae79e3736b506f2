#pragma once
// Certificate material named by the user: CA files, client certificates (PEM, DER, PKCS#12),
// and the short summary shown when a file is inspected. Every function reads its files anew
// (nothing is cached, so an edited file counts at the next send), blocks on file reads, keeps
// no state and answers errors as texts for the user (Errc::invalid_input or Errc::io).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/transport/host_patterns.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/result.hpp"

namespace molvek::transport {

/// Bytes as read from a file or decoded from PEM (DER certificates, keys).
using Bytes = std::string;

/// Summary of one certificate (file inspection, the connection test's server certificate).
struct CertSummary {
  std::string subject;        // "CN=a, O=b" in certificate order
  std::string issuer;
  std::string name;           // first common name, else first SAN, else the subject text
  std::vector<std::string> sans;  // DNS names, e-mail addresses, IPv4 addresses
  std::int64_t notBefore = 0;     // Unix seconds
  std::int64_t notAfter = 0;
  std::string sha256;         // "AB:CD:..." (95 characters)
  bool isCa = false;
  bool selfSigned = false;
  std::uint64_t count = 1;    // certificates in the file or chain
  bool hasKey = false;        // a private key goes with it
  std::string keyType;        // "RSA", "EC", "Ed25519" or a dotted OID
  bool operator==(const CertSummary&) const = default;
};

/// Every member, in order.
nlohmann::ordered_json to_json(const CertSummary& summary);

/// A certificate chain (DER, end-entity first) with its private key (DER: PKCS#8, PKCS#1 or SEC1).
struct ClientIdentity {
  std::vector<Bytes> chain;
  Bytes key;
  enum class KeyFormat { pkcs8, pkcs1_rsa, sec1_ec } keyFormat = KeyFormat::pkcs8;
};

/// Reads a file the user named ("~/" is the home directory, the path is trimmed).
/// Errors: "{label}: no file chosen", "{label} {path as written}: {system error}".
Result<Bytes> read_cert_file(std::string_view path, std::string_view label);

/// DER certificates of a PEM text (CERTIFICATE and TRUSTED CERTIFICATE blocks, damaged blocks
/// skipped), or the whole input as one DER certificate when it holds no PEM block.
/// Error: "no certificate found in the file".
Result<std::vector<Bytes>> parse_ca_pem(std::string_view bytes);

/// Reads and parses one CA entry (ignores `enabled`). Errors: those of read_cert_file with the
/// label "CA certificate", or "CA certificate {path}: {reason}".
Result<std::vector<Bytes>> load_ca(const CaCert& ca);

/// The enabled entry whose host pattern applies to the URL and ranks highest (host:port over
/// host over sub-domain pattern over "*"; the later of equals); nullptr when none.
const ClientCert* client_cert_for(const std::vector<ClientCert>& certs, std::string_view url);
/// The same for a URL's host and port already taken from it.
const ClientCert* client_cert_for(const std::vector<ClientCert>& certs, const UrlHost& target);

/// RFC 7468 text of `der` under `label`, 64 base64 characters a line, each line ended by "\n".
std::string der_to_pem(std::string_view label, std::string_view der);

/// The certificate chain and private key of an entry as one PEM text (certificates first).
Result<std::string> parse_identity(const ClientCert& cert);

/// The chain and key of an entry, decoded from parse_identity's text. The key is not yet
/// checked against the TLS parameters (build_client does that).
Result<ClientIdentity> client_identity(const ClientCert& cert);

/// Summary of one DER certificate (count 1, hasKey false). Error: "not a valid certificate: {}".
Result<CertSummary> describe_certs(std::string_view der);

/// Summary of an entry's first certificate, with count = chain length and hasKey true.
Result<CertSummary> load_client_cert(const ClientCert& cert);

/// Summary of the first certificate of a CA file, count = certificates in it (the label
/// "CA certificate"); the body of the CA-file inspection command.
Result<CertSummary> inspect_ca_file(std::string_view path);

}  // namespace molvek::transport
