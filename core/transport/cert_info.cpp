/*
 * Turns one DER certificate into plain values for display: names, validity times, alternative
 * names, serial, algorithms, key size and fingerprint. cert_info parses the bytes once and hands
 * the resulting certificate to the helpers, which read it without changing it. Names and object
 * identifiers become text through lookup tables that fall back to OpenSSL's own names and then to
 * dotted numbers. Serial and RSA key size are taken from the encoded bytes rather than from big
 * numbers. Only a failed parse yields no result; a part that cannot be read becomes empty or
 * substitute text in its own field.
 */
#include "core/transport/cert_info.hpp"

#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "core/transport/openssl_util.hpp"

namespace molvek::transport {
namespace {

namespace ossl = transport::ossl;

// Registered names where OpenSSL's own short or long names differ from the usual ones.
std::string algorithm_name(const ASN1_OBJECT* obj) {
  int nid = OBJ_obj2nid(obj);
  switch (nid) {
    case NID_undef: return ossl::dotted(obj);
    case NID_ED25519: return "ed25519";
    case NID_ED448: return "ed448";
    case NID_X25519: return "x25519";
    case NID_X448: return "x448";
    case NID_dsa: return "id-dsa";
    case NID_rsassaPss: return "rsassa-pss";
    case NID_X9_62_id_ecPublicKey: return "id-ecPublicKey";
    default: break;
  }
  // Reached only for identifiers OpenSSL has registered; unregistered ones have already returned
  // in dotted form.
  const char* ln = OBJ_nid2ln(nid);
  return ln != nullptr ? ln : ossl::dotted(obj);
}

std::string attribute_type(const ASN1_OBJECT* obj) {
  switch (OBJ_obj2nid(obj)) {
    case NID_commonName: return "CN";
    case NID_countryName: return "C";
    case NID_localityName: return "L";
    case NID_stateOrProvinceName: return "ST";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_domainComponent: return "DC";
    case NID_pkcs9_emailAddress: return "Email";
    case NID_undef: return ossl::dotted(obj);
    default: break;
  }
  const char* sn = OBJ_nid2sn(OBJ_obj2nid(obj));
  return sn != nullptr ? sn : ossl::dotted(obj);
}

bool is_string_type(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING: return true;
    default: return false;
  }
}

// Entries are joined in encoded order. Those sharing a set number belong to one multi-valued part
// and are joined with " + ", others with ", ", as in "CN=a + OU=b, O=c".
std::string name_line(const X509_NAME* name) {
  std::string out;
  int last_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    int set = X509_NAME_ENTRY_set(e);
    if (i > 0) out += set == last_set ? " + " : ", ";
    last_set = set;
    out += attribute_type(X509_NAME_ENTRY_get_object(e));
    out += '=';
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    if (is_string_type(ASN1_STRING_type(v))) {
      auto text = ossl::utf8_text(v);
      // One undecodable value replaces the whole line, so a partly read name is never returned.
      if (!text) return "<X509Error: Invalid X.509 name>";
      out += *text;
    } else {
      // A value of a non-string type is shown as the hex of its content bytes, without tag or
      // length: bytes 0A 1F give "0A1F".
      static const char* digits = "0123456789ABCDEF";
      const unsigned char* d = ASN1_STRING_get0_data(v);
      for (int k = 0; k < ASN1_STRING_length(v); ++k) {
        out += digits[d[k] >> 4];
        out += digits[d[k] & 0xF];
      }
    }
  }
  return out;
}

std::vector<std::string> alt_names(const X509* cert) {
  std::vector<std::string> out;
  int crit = 0;
  // Null when the extension is absent or does not decode, and the loop then adds nothing. The
  // decoded list belongs to this function and is freed below.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, &crit, nullptr));
  ERR_clear_error();
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    auto ia5 = [&](const ASN1_IA5STRING* v) {
      // Copied by length, so a zero byte inside a name does not cut it short.
      out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), static_cast<std::size_t>(ASN1_STRING_length(v)));
    };
    if (g->type == GEN_EMAIL) ia5(g->d.rfc822Name);
    else if (g->type == GEN_DNS) ia5(g->d.dNSName);
    else if (g->type == GEN_URI) ia5(g->d.uniformResourceIdentifier);
    else if (g->type == GEN_IPADD) {
      // The length tells the family: 4 bytes for IPv4, 16 for IPv6. An address of another length
      // is left out.
      int len = ASN1_STRING_length(g->d.iPAddress);
      char buf[INET6_ADDRSTRLEN];
      if (len == 4 && inet_ntop(AF_INET, ASN1_STRING_get0_data(g->d.iPAddress), buf, sizeof buf)) out.emplace_back(buf);
      else if (len == 16 && inet_ntop(AF_INET6, ASN1_STRING_get0_data(g->d.iPAddress), buf, sizeof buf)) out.emplace_back(buf);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// The content octets of the serial as encoded (a leading 00 kept).
std::string serial_text(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer, so each way out has to free it.
  int n = i2d_ASN1_INTEGER(serial, &der);
  if (n <= 2) {
    OPENSSL_free(der);
    return {};
  }
  // Skips the tag and length bytes. A short length takes one byte; otherwise the low seven bits of
  // the second byte count the length bytes that follow, so 02 81 C8 is a header of 3.
  std::size_t header = 2;
  if (der[1] & 0x80) header += der[1] & 0x7F;
  std::string out = header < static_cast<std::size_t>(n) ? ossl::hex_colon(der + header, static_cast<std::size_t>(n) - header, false) : "";
  OPENSSL_free(der);
  return out;
}

// Reads one DER header at p; false when it runs past `end`.
bool der_header(const unsigned char*& p, const unsigned char* end, unsigned char& tag, std::size_t& len) {
  if (end - p < 2) return false;
  tag = *p++;
  unsigned char first = *p++;
  if (first < 0x80) {
    len = first;
  } else {
    std::size_t n = first & 0x7F;
    // Refuses the indefinite form (n is 0) and lengths of more than four bytes. The bytes 82 01 0A
    // give n = 2 and a length of 266.
    if (n == 0 || n > 4 || static_cast<std::size_t>(end - p) < n) return false;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | *p++;
  }
  // On success p stands at the first content byte and the whole content lies before `end`, so
  // callers may read or skip len bytes.
  return static_cast<std::size_t>(end - p) >= len;
}

// "RSA {}" from the modulus bytes as encoded, none when the key is not an RSAPublicKey.
std::optional<std::string> rsa_summary(const unsigned char* key, int key_len) {
  const unsigned char* p = key;
  const unsigned char* end = key + key_len;
  unsigned char tag = 0;
  std::size_t len = 0;
  if (!der_header(p, end, tag, len) || tag != 0x30) return std::nullopt;
  // Narrowed to the sequence's content, so neither integer can reach past it.
  end = p + len;
  if (!der_header(p, end, tag, len) || tag != 0x02 || len == 0) return std::nullopt;
  const unsigned char* modulus = p;
  std::size_t modulus_len = len;
  p += len;
  // The exponent's value is not used; it must be present for the key to count as well formed.
  if (!der_header(p, end, tag, len) || tag != 0x02 || len == 0) return std::nullopt;
  // The first byte is taken as the sign byte and not counted: a 2048-bit modulus is encoded as 00
  // plus 256 bytes, so 8 * (257 - 1) = 2048.
  std::size_t bits = modulus[0] < 0x80 ? 8 * (modulus_len - 1) : 0;
  return "RSA " + std::to_string(bits);
}

std::string public_key_text(const X509* cert) {
  const X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
  ASN1_OBJECT* alg = nullptr;
  const unsigned char* key = nullptr;
  int key_len = 0;
  // The pointers filled in here belong to the certificate and must not be freed.
  if (pub == nullptr || X509_PUBKEY_get0_param(&alg, &key, &key_len, nullptr, pub) != 1) return {};
  int nid = OBJ_obj2nid(alg);
  if (nid == NID_rsaEncryption) {
    // A key that does not parse falls through to the algorithm's name at the end.
    if (auto s = rsa_summary(key, key_len)) return *s;
  } else if (nid == NID_X9_62_id_ecPublicKey) {
    std::size_t bits = 0;
    // An uncompressed point is a marker byte and two coordinates: 65 bytes give 8 * 64 / 2 = 256.
    // A compressed one carries a single coordinate: 33 bytes give 8 * 32 = 256.
    if (key_len > 0 && key[0] == 4) bits = 8 * static_cast<std::size_t>(key_len - 1) / 2;
    else if (key_len > 0 && (key[0] == 2 || key[0] == 3)) bits = 8 * static_cast<std::size_t>(key_len - 1);
    return "EC " + std::to_string(bits);
  }
  return algorithm_name(alg);
}

}  // namespace

std::optional<CertInfo> cert_info(std::string_view der) {
  auto cert = ossl::parse_der_cert(der);
  if (!cert) return std::nullopt;
  CertInfo info;
  info.subject = name_line(X509_get_subject_name(cert.get()));
  info.issuer = name_line(X509_get_issuer_name(cert.get()));
  info.commonName = ossl::common_name(X509_get_subject_name(cert.get()));
  info.issuerCommonName = ossl::common_name(X509_get_issuer_name(cert.get()));
  // Seconds become milliseconds here and in the next line.
  info.notBefore = ossl::unix_seconds(X509_get0_notBefore(cert.get())) * 1000;
  info.notAfter = ossl::unix_seconds(X509_get0_notAfter(cert.get())) * 1000;
  info.altNames = alt_names(cert.get());
  info.serial = serial_text(cert.get());
  const X509_ALGOR* sig_alg = nullptr;
  X509_get0_signature(nullptr, &sig_alg, cert.get());
  const ASN1_OBJECT* sig_oid = nullptr;
  if (sig_alg != nullptr) X509_ALGOR_get0(&sig_oid, nullptr, nullptr, sig_alg);
  info.signatureAlgorithm = sig_oid != nullptr ? algorithm_name(sig_oid) : "";
  info.publicKey = public_key_text(cert.get());
  // Hashes the bytes as received, not a re-encoding of the parsed certificate.
  info.sha256 = ossl::sha256_fingerprint(der);
  // OpenSSL's error queue is per thread, so leftovers from these lookups could be mistaken for the
  // failure of a later call.
  ERR_clear_error();
  return info;
}

}  // namespace molvek::transport
