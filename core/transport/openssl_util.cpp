/*
 * Wraps OpenSSL's C calls for certificates so that callers get strings, optionals and owning
 * pointers. Some helpers build on others: sha256_fingerprint formats its digest with hex_colon,
 * and common_name passes the entry it finds to utf8_text. OpenSSL queues errors per thread, so a
 * failed parse or text conversion empties the queue here; otherwise a later last_error could
 * report it for an unrelated call.
 */
#include "core/transport/openssl_util.hpp"

#include <ctime>

#include <openssl/err.h>
#include <openssl/sha.h>

namespace molvek::transport::ossl {

std::string last_error(std::string_view fallback) {
  // The newest entry is read before the whole queue is dropped; clearing first would leave only
  // the fallback text.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

Ptr<X509> parse_der_cert(std::string_view der) {
  // d2i_X509 advances the pointer it is given, so it gets a local copy.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) ERR_clear_error();
  return cert;
}

std::string hex_colon(const unsigned char* data, std::size_t n, bool upper) {
  static const char* lower_digits = "0123456789abcdef";
  static const char* upper_digits = "0123456789ABCDEF";
  const char* d = upper ? upper_digits : lower_digits;
  std::string out;
  out.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ':';
    out += d[data[i] >> 4];
    out += d[data[i] & 0xF];
  }
  return out;
}

std::string sha256_fingerprint(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return hex_colon(md, sizeof md, true);
}

std::string dotted(const ASN1_OBJECT* obj) {
  char buf[128];
  // The final 1 asks for numeric form even when the object has a known name. The result is the
  // full text length without the terminator, even when buf was too small, so it can size the
  // second attempt.
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  OBJ_obj2txt(big.data(), n + 1, obj, 1);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::optional<std::string> utf8_text(const ASN1_STRING* s) {
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

std::optional<std::string> common_name(const X509_NAME* name) {
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return std::nullopt;
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  int type = ASN1_STRING_type(s);
  if (type != V_ASN1_UTF8STRING && type != V_ASN1_PRINTABLESTRING && type != V_ASN1_IA5STRING &&
      type != V_ASN1_NUMERICSTRING)
    return std::nullopt;
  return utf8_text(s);
}

long long unix_seconds(const ASN1_TIME* t) {
  std::tm tm{};
  // Null must be caught first, because ASN1_TIME_to_tm would fill in the current time for it. The
  // 0 returned on failure is also the value for the start of 1970.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return static_cast<long long>(timegm(&tm));
}

}  // namespace molvek::transport::ossl
