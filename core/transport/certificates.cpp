/*
 * Reads certificate and key files and turns them into lists of DER certificates, a client identity
 * or a short summary. A client entry first becomes one PEM text, whether it names a PKCS#12
 * archive or plain files. That text is then split strictly into DER parts for the TLS setup, or
 * scanned leniently for the summary. CA files skip the identity step and go from the file read
 * straight to the lenient PEM scan. OpenSSL reports failures through a per-thread error queue, so
 * the functions that quote its errors clear the queue first.
 */
#include "core/transport/certificates.hpp"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include "core/transport/host_patterns.hpp"
#include "core/transport/openssl_util.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

namespace molvek::transport {
namespace {

Error user_error(std::string message) { return make_error(Errc::invalid_input, std::move(message)); }

struct PemBlock {
  std::string label;
  std::string bytes;
};

// The lenient PEM walk of CA files: damaged blocks are dropped, header lines skipped.
std::vector<PemBlock> pem_blocks(std::string_view text) {
  // A block is kept once its END line is reached and its body decodes. A BEGIN line inside an open
  // block discards what was gathered so far, the label on the END line is not compared, and a
  // block without an END line yields nothing.
  std::vector<PemBlock> blocks;
  std::optional<std::string> open_label;
  std::string body;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Moving past text.size() ends the loop after a last line that has no newline.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    std::string_view line = util::trim_unicode(raw);
    if (line.starts_with("-----BEGIN ") && line.ends_with("-----") && line.size() > 15) {
      // The prefix takes 11 characters and the closing dashes 5. For "-----BEGIN
      // CERTIFICATE-----", 27 characters long, substr(11, 11) gives "CERTIFICATE". The length test
      // above keeps size() - 16 from wrapping below zero.
      open_label = std::string(line.substr(11, line.size() - 16));
      body.clear();
    } else if (line.starts_with("-----END ")) {
      if (open_label) {
        if (auto bytes = util::base64_decode(body)) blocks.push_back({*open_label, std::move(*bytes)});
        open_label.reset();
        body.clear();
      }
    } else if (open_label && !line.empty() && line.find(':') == std::string_view::npos) {
      // Base64 has no colon, so a line with one must be a header such as "Proc-Type: ..." and
      // stays out of the body.
      body += line;
    }
  }
  return blocks;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// With HOME=/home/u, "~/ca.pem" becomes "/home/u/ca.pem". A lone "~", a form like "~bob/x", or a
// path with neither variable set comes back unchanged.
std::string expand_home(std::string_view path) {
  if (path.size() > 1 && path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home != nullptr) {
      std::string out(home);
      if (!out.empty() && out.back() != '/') out += '/';
      out += path.substr(2);
      return out;
    }
  }
  return std::string(path);
}

// Entries of one multi-valued name part share a set number and are joined by " + ", the others by
// ", ". Set numbers 0, 1, 1 give "CN=a, O=b + OU=c". An attribute type OpenSSL has no name for
// appears as its dotted OID, and a value that cannot be converted is left empty after the "=".
std::string name_text(const X509_NAME* name) {
  std::string out;
  int count = X509_NAME_entry_count(name);
  int last_set = -1;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    int set = X509_NAME_ENTRY_set(e);
    if (i > 0) out += set == last_set ? " + " : ", ";
    last_set = set;
    const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
    int nid = OBJ_obj2nid(obj);
    out += nid != NID_undef ? OBJ_nid2sn(nid) : ossl::dotted(obj);
    out += '=';
    out += ossl::utf8_text(X509_NAME_ENTRY_get_data(e)).value_or("");
  }
  return out;
}

// Looks only at the algorithm identifier and never decodes the key itself, so a key of an unknown
// kind still gets its OID as the answer. The text is empty when the identifier cannot be read.
std::string key_type(const X509* cert) {
  const X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
  ASN1_OBJECT* alg = nullptr;
  if (pub == nullptr || X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, pub) != 1) return {};
  std::string oid = ossl::dotted(alg);
  if (oid == "1.2.840.113549.1.1.1") return "RSA";
  if (oid == "1.2.840.10045.2.1") return "EC";
  if (oid == "1.3.101.112") return "Ed25519";
  return oid;
}

std::string read_error_text(int err) { return std::strerror(err); }

}  // namespace

// The list is written by hand, so a member added to CertSummary appears in the JSON only when it
// is added here too.
nlohmann::ordered_json to_json(const CertSummary& s) {
  return {{"subject", s.subject},       {"issuer", s.issuer},       {"name", s.name},
          {"sans", s.sans},             {"notBefore", s.notBefore}, {"notAfter", s.notAfter},
          {"sha256", s.sha256},         {"isCa", s.isCa},           {"selfSigned", s.selfSigned},
          {"count", s.count},           {"hasKey", s.hasKey},       {"keyType", s.keyType}};
}

Result<Bytes> read_cert_file(std::string_view path, std::string_view label) {
  std::string_view trimmed = util::trim_unicode(path);
  if (trimmed.empty()) return user_error(std::string(label) + ": no file chosen");
  std::string real = expand_home(trimmed);
  // Quotes the path as the user typed it, trimmed but with "~/" unexpanded.
  auto fail = [&](int err) {
    return make_error(Errc::io, std::string(label) + " " + std::string(trimmed) + ": " + read_error_text(err));
  };
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  Bytes out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, so the read error is saved before it.
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::vector<Bytes>> parse_ca_pem(std::string_view bytes) {
  // Input without a PEM marker is passed on unchecked as a single DER item, even when it is empty.
  // A successful result therefore holds at least one element, which the callers that take front()
  // rely on.
  if (!contains(bytes, "-----BEGIN ")) return std::vector<Bytes>{Bytes(bytes)};
  std::vector<Bytes> certs;
  for (auto& block : pem_blocks(bytes))
    if (block.label == "CERTIFICATE" || block.label == "TRUSTED CERTIFICATE") certs.push_back(std::move(block.bytes));
  if (certs.empty()) return user_error("no certificate found in the file");
  return certs;
}

Result<std::vector<Bytes>> load_ca(const CaCert& ca) {
  auto bytes = read_cert_file(ca.path, "CA certificate");
  if (!bytes) return bytes.error();
  auto certs = parse_ca_pem(*bytes);
  if (!certs) return user_error("CA certificate " + ca.path + ": " + certs.error().message);
  return certs;
}

// The pointer returned by either overload refers to an element of `certs` and is good only while
// that vector is left unchanged.
const ClientCert* client_cert_for(const std::vector<ClientCert>& certs, std::string_view url) {
  if (certs.empty()) return nullptr;
  auto target = url_host(url);
  return target ? client_cert_for(certs, *target) : nullptr;
}

const ClientCert* client_cert_for(const std::vector<ClientCert>& certs, const UrlHost& target) {
  const ClientCert* best = nullptr;
  int best_score = -1;
  for (const auto& c : certs) {
    if (!c.enabled || !host_matches(c.host, target.host, target.port)) continue;
    std::string_view h = util::trim_unicode(c.host);
    // A plain host scores 2. If "*", "example.com" and "example.com:443" all match, they score 0,
    // 2 and 3 and the last one wins. The sub-domain test comes before the port test, so
    // "*.example.com:8443" scores 1.
    int score = 2;
    if (h == "*") score = 0;
    else if (h.starts_with(".") || h.starts_with("*.")) score = 1;
    else if (contains(h, ":")) score = 3;
    if (score >= best_score) {
      best = &c;
      best_score = score;
    }
  }
  return best;
}

std::string der_to_pem(std::string_view label, std::string_view der) {
  std::string b64 = util::base64_encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  // 100 base64 characters make one line of 64 and one of 36. Empty input gives just the BEGIN and
  // END lines.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += "-----END " + std::string(label) + "-----\n";
  return out;
}

namespace {

// Archives exported by older tools (and by Windows) are encrypted with RC2 or RC4, which
// OpenSSL 3 keeps in its legacy provider. Loaded once, on the first archive that needs it.
bool load_legacy_provider() {
  // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so both
  // are loaded here. The outcome is kept for the life of the process, and a failed load is not
  // tried again.
  static const bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr && OSSL_PROVIDER_load(nullptr, "default") != nullptr;
  return loaded;
}

// Unpacks the archive and writes it out again as PEM: the leaf, the extra certificates in archive
// order, then the key as unencrypted PKCS#8. The legacy provider is tried only when the first
// parse fails with an "unsupported" reason, so archives with current encryption never load it.
Result<std::string> identity_from_pfx(const ClientCert& cert) {
  auto bytes = read_cert_file(cert.pfxPath, "PFX file");
  if (!bytes) return bytes.error();
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
  ossl::Ptr<PKCS12> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes->size())));
  EVP_PKEY* key_raw = nullptr;
  X509* cert_raw = nullptr;
  STACK_OF(X509)* extra = nullptr;
  bool parsed = p12 && PKCS12_parse(p12.get(), cert.passphrase.c_str(), &key_raw, &cert_raw, &extra) == 1;
  std::string reason = parsed ? "" : ossl::last_error("not a PKCS#12 file");
  if (!parsed && p12 && contains(util::lower_ascii(reason), "unsupported") && load_legacy_provider()) {
    parsed = PKCS12_parse(p12.get(), cert.passphrase.c_str(), &key_raw, &cert_raw, &extra) == 1;
    if (!parsed) reason = ossl::last_error("not a PKCS#12 file");
  }
  if (!parsed) {
    // OpenSSL checks the archive's MAC with a key derived from the passphrase, so a MAC failure is
    // reported as a wrong passphrase.
    if (contains(util::lower_ascii(reason), "mac")) return user_error("PFX file " + cert.pfxPath + ": wrong passphrase");
    return user_error("PFX file " + cert.pfxPath + ": " + reason);
  }
  ossl::Ptr<EVP_PKEY> key(key_raw);
  ossl::Ptr<X509> leaf(cert_raw);
  // The stack is a raw pointer with no owner, so each path after a successful parse has to call
  // this once.
  auto free_extra = [&] { sk_X509_pop_free(extra, X509_free); };
  if (!key) {
    free_extra();
    return user_error("PFX file " + cert.pfxPath + ": no private key inside");
  }
  std::string pem;
  auto add_cert = [&](X509* x) {
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, and it must go back
    // through OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    if (n > 0) {
      pem += der_to_pem("CERTIFICATE", std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
      OPENSSL_free(der);
    }
  };
  if (leaf) add_cert(leaf.get());
  for (int i = 0; extra != nullptr && i < sk_X509_num(extra); ++i) add_cert(sk_X509_value(extra, i));
  free_extra();
  ossl::Ptr<PKCS8_PRIV_KEY_INFO> p8(EVP_PKEY2PKCS8(key.get()));
  unsigned char* der = nullptr;
  int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der) : -1;
  if (n <= 0) return user_error("PFX file " + cert.pfxPath + ": " + ossl::last_error("the private key cannot be exported"));
  pem += der_to_pem("PRIVATE KEY", std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  return pem;
}

Result<std::string> identity_from_files(const ClientCert& cert) {
  auto bytes = read_cert_file(cert.certPath, "Client certificate");
  if (!bytes) return bytes.error();
  std::string pem = contains(*bytes, "-----BEGIN ") ? std::move(*bytes) : der_to_pem("CERTIFICATE", *bytes);
  std::string_view key_path = util::trim_unicode(cert.keyPath);
  // An empty key path, or one equal to the certificate path, means the key is expected in the
  // certificate file itself.
  if (!key_path.empty() && key_path != util::trim_unicode(cert.certPath)) {
    auto key = read_cert_file(cert.keyPath, "Private key");
    if (!key) return key.error();
    // Keeps the key's BEGIN line on a line of its own when the certificate file does not end in a
    // newline.
    pem += "\n";
    pem += *key;
  }
  // This test has to come before the next one, because "ENCRYPTED PRIVATE KEY-----" also contains
  // "PRIVATE KEY-----". The key file is appended as it is, so a key in DER form ends at the "no
  // private key found" error.
  if (contains(pem, "ENCRYPTED PRIVATE KEY") || contains(pem, "Proc-Type: 4,ENCRYPTED"))
    return user_error(
        "the private key is encrypted. Use a PFX/P12 file with its passphrase, or decrypt the key with "
        "`openssl pkey -in key.pem -out key-plain.pem`");
  if (contains(pem, "PRIVATE KEY-----")) return pem;
  return user_error("no private key found. Choose the key file, or a PEM that has both");
}

struct PemSection {
  std::string label;
  std::string data;
};

// Strict PEM sections in order; an error text for a malformed one.
Result<std::vector<PemSection>> strict_sections(std::string_view pem) {
  ossl::Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::vector<PemSection> out;
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      unsigned long err = ERR_peek_last_error();
      // OpenSSL has no separate end signal here: finding no further BEGIN line is how the text
      // normally ends. The error is cleared so that a later last_error does not pick it up.
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return out;
      }
      return make_error(Errc::invalid_input, ossl::last_error("malformed PEM section"));
    }
    out.push_back({name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
}

}  // namespace

Result<std::string> parse_identity(const ClientCert& cert) {
  if (!util::trim_unicode(cert.pfxPath).empty()) return identity_from_pfx(cert);
  return identity_from_files(cert);
}

Result<ClientIdentity> client_identity(const ClientCert& cert) {
  auto pem = parse_identity(cert);
  if (!pem) return pem.error();
  auto sections = strict_sections(*pem);
  if (!sections) return user_error("client certificate for " + cert.host + ": " + sections.error().message);
  ClientIdentity id;
  bool have_key = false;
  // Certificates keep their order in the text, the first private key wins, and sections with other
  // labels are ignored. The label alone decides the key format, so "RSA PRIVATE KEY" is taken as
  // PKCS#1.
  for (auto& s : *sections) {
    if (s.label == "CERTIFICATE") {
      id.chain.push_back(s.data);
    } else if (!have_key && (s.label == "PRIVATE KEY" || s.label == "RSA PRIVATE KEY" || s.label == "EC PRIVATE KEY")) {
      have_key = true;
      id.key = s.data;
      id.keyFormat = s.label == "PRIVATE KEY"       ? ClientIdentity::KeyFormat::pkcs8
                      : s.label == "RSA PRIVATE KEY" ? ClientIdentity::KeyFormat::pkcs1_rsa
                                                     : ClientIdentity::KeyFormat::sec1_ec;
    }
  }
  if (id.chain.empty()) return user_error("client certificate for " + cert.host + ": no certificate found");
  if (!have_key) return user_error("client certificate for " + cert.host + ": no private key section in the PEM text");
  return id;
}

Result<CertSummary> describe_certs(std::string_view der) {
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ossl::Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return user_error("not a valid certificate: " + ossl::last_error("not DER-encoded X.509"));
  // d2i_X509 moves `p` to the end of the certificate. If 900 of 920 bytes were used, the
  // fingerprint covers those 900, so data trailing a TRUSTED CERTIFICATE block does not change it.
  std::string_view consumed = der.substr(0, static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(der.data())));
  CertSummary s;
  s.subject = name_text(X509_get_subject_name(cert.get()));
  s.issuer = name_text(X509_get_issuer_name(cert.get()));
  int crit = 0;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, &crit, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS || g->type == GEN_EMAIL) {
      const ASN1_IA5STRING* v = g->type == GEN_DNS ? g->d.dNSName : g->d.rfc822Name;
      s.sans.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), static_cast<std::size_t>(ASN1_STRING_length(v)));
    } else if (g->type == GEN_IPADD && ASN1_STRING_length(g->d.iPAddress) == 4) {
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, ASN1_STRING_get0_data(g->d.iPAddress), buf, sizeof buf);
      s.sans.emplace_back(buf);
    }
  }
  GENERAL_NAMES_free(names);
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, &crit, nullptr));
  s.isCa = bc != nullptr && bc->ca != 0;
  BASIC_CONSTRAINTS_free(bc);
  ERR_clear_error();
  if (auto cn = ossl::common_name(X509_get_subject_name(cert.get()))) s.name = *cn;
  else if (!s.sans.empty()) s.name = s.sans.front();
  else s.name = s.subject;
  // Compares the two name texts only; the signature is not checked.
  s.selfSigned = s.subject == s.issuer;
  s.notBefore = ossl::unix_seconds(X509_get0_notBefore(cert.get()));
  s.notAfter = ossl::unix_seconds(X509_get0_notAfter(cert.get()));
  s.sha256 = ossl::sha256_fingerprint(consumed);
  s.count = 1;
  s.hasKey = false;
  s.keyType = key_type(cert.get());
  return s;
}

Result<CertSummary> load_client_cert(const ClientCert& cert) {
  auto pem = parse_identity(cert);
  if (!pem) return pem.error();
  // The lenient scan drops the key block, so the count covers certificates alone.
  auto certs = parse_ca_pem(*pem);
  if (!certs) return certs.error();
  auto summary = describe_certs(certs->front());
  if (!summary) return summary.error();
  summary->count = certs->size();
  // parse_identity fails when it finds no private key, so reaching this point means there is one.
  summary->hasKey = true;
  return summary;
}

Result<CertSummary> inspect_ca_file(std::string_view path) {
  auto bytes = read_cert_file(path, "CA certificate");
  if (!bytes) return bytes.error();
  auto certs = parse_ca_pem(*bytes);
  if (!certs) return certs.error();
  auto summary = describe_certs(certs->front());
  if (!summary) return summary.error();
  summary->count = certs->size();
  return summary;
}

}  // namespace molvek::transport
