#pragma once
// Thin RAII for the OpenSSL handles used here, and the X.509 pieces shared by the two
// certificate summaries.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace molvek::transport::ossl {

struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

/// The text of OpenSSL's most recent error on this thread (and clears the queue), or `fallback`.
std::string last_error(std::string_view fallback = "unknown error");

/// Parses one DER certificate; nullptr when it is not one.
Ptr<X509> parse_der_cert(std::string_view der);

/// Lower-case hex digests joined by ":" (upper case when `upper`).
std::string hex_colon(const unsigned char* data, std::size_t n, bool upper);

/// SHA-256 of the bytes as "AB:CD:..." (95 characters).
std::string sha256_fingerprint(std::string_view bytes);

/// Dotted form of an object identifier.
std::string dotted(const ASN1_OBJECT* obj);

/// The text of an ASN.1 string as UTF-8 (BMPString decoded from UTF-16); none when invalid.
std::optional<std::string> utf8_text(const ASN1_STRING* s);

/// The first common name of `name` when it is a UTF8String, PrintableString, IA5String or
/// NumericString holding valid text; a later common name is not tried.
std::optional<std::string> common_name(const X509_NAME* name);

/// Unix seconds of an ASN.1 time.
long long unix_seconds(const ASN1_TIME* t);

}  // namespace molvek::transport::ossl
