/*
 * Makes throwaway certificates with OpenSSL and runs helper programs for tests. The Pki
 * constructor creates the CA, and issue signs with it, writes the files and keeps the OpenSSL
 * objects until destruction. The two export methods find those objects again by DER bytes, so they
 * accept only certificates issued by the same Pki. Process starts a child and drains its output on
 * a reader thread into a string under a mutex; waiting for text and finding a port both work on
 * copies of that string.
 */
#include "tests/peers/tls/pki.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tests/support/process.hpp"

namespace molvek::testpeers {
namespace fs = std::filesystem;

namespace {

// Turns a failed step into an exception, so a test stops there instead of going on with a null
// object.
void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

EVP_PKEY* new_key(bool rsa) {
  EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  must(key != nullptr, "key generation");
  return key;
}

void write_text(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
  must(static_cast<bool>(out), "write file");
}

// The data pointer refers to the BIO's own buffer, so the text is copied before the caller frees
// the BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Without a cipher the key is written in the clear. With one, OpenSSL takes the last argument as a
// null-terminated passphrase, because no callback is given.
std::string key_pem(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr, const char* pass = nullptr) {
  BIO* bio = BIO_new(BIO_s_mem());
  must(PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, nullptr, 0, nullptr, const_cast<char*>(pass)) == 1, "key PEM");
  std::string s = bio_text(bio);
  BIO_free(bio);
  return s;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  must(PEM_write_bio_X509(bio, cert) == 1, "cert PEM");
  std::string s = bio_text(bio);
  BIO_free(bio);
  return s;
}

std::string cert_der(X509* cert) {
  // Starting from null makes i2d_X509 allocate the buffer, which then has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  must(n > 0, "cert DER");
  std::string s(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return s;
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context names
// both certificates because "hash" and "keyid" are worked out from them.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  must(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate its own issuer, signed with its own key. The public key must
// be set before the extensions, since the subject key identifier is a hash of it.
X509* make_cert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  // Shared by every Pki in the process, so automatic serials do not repeat between them; a serial
  // given in the spec does not advance it.
  static std::atomic<long> serial{1000};
  X509* cert = X509_new();
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), spec.serial ? spec.serial : serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), spec.valid_from_days * 86400L);
  // Offsets count from now: 30 gives 2592000 seconds ahead, and a negative number gives a
  // certificate that has already expired.
  X509_gmtime_adj(X509_getm_notAfter(cert), spec.valid_until_days * 86400L);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Molvek Tests"), -1, -1, 0);
  if (!spec.cn.empty())
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1, -1, 0);
  if (!spec.bmp_cn.empty()) {
    // BMPString takes two bytes per character, high byte first, so "A" becomes 00 41. The length
    // is passed explicitly because the text contains zero bytes.
    std::string utf16;
    for (char c : spec.bmp_cn) utf16 += {'\0', c};
    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_BMPSTRING, reinterpret_cast<const unsigned char*>(utf16.data()),
                               static_cast<int>(utf16.size()), -1, 0);
  }
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  add_ext(cert, signer, NID_basic_constraints, spec.is_ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (spec.is_ca) add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert, signer, NID_subject_key_identifier, "hash");
  // Copies the issuer's subject key identifier, which the CA received from the line above when it
  // was made.
  if (issuer) add_ext(cert, signer, NID_authority_key_identifier, "keyid");
  std::string san;
  for (const auto& d : spec.dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : spec.ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  if (!san.empty()) add_ext(cert, signer, NID_subject_alt_name, san);
  // Signing comes last because the signature covers all the fields and extensions set above.
  must(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

}  // namespace

struct Pki::Impl {
  X509* ca = nullptr;
  EVP_PKEY* ca_key = nullptr;
  // Owns each certificate and key until the Pki is destroyed.
  std::vector<std::pair<X509*, EVP_PKEY*>> issued;
};

Pki::Pki(fs::path dir, std::string ca_name) : dir_(std::move(dir)), impl_(new Impl) {
  fs::create_directories(dir_);
  CertSpec spec;
  spec.cn = ca_name;
  spec.is_ca = true;
  spec.valid_until_days = 365;
  spec.stem = "ca";
  impl_->ca_key = new_key(false);
  impl_->ca = make_cert(spec, impl_->ca_key, nullptr, nullptr);
  ca_ = {dir_ / "ca.pem", dir_ / "ca.key", dir_ / "ca.der", cert_der(impl_->ca)};
  write_text(ca_.cert, cert_pem(impl_->ca));
  write_text(ca_.key, key_pem(impl_->ca_key));
  write_text(ca_.der, ca_.der_bytes);
}

Pki::~Pki() {
  for (auto& [c, k] : impl_->issued) {
    X509_free(c);
    EVP_PKEY_free(k);
  }
  X509_free(impl_->ca);
  EVP_PKEY_free(impl_->ca_key);
  delete impl_;
}

Issued Pki::issue(const CertSpec& spec, bool self_signed) {
  EVP_PKEY* key = new_key(spec.rsa);
  X509* cert = self_signed ? make_cert(spec, key, nullptr, nullptr) : make_cert(spec, key, impl_->ca, impl_->ca_key);
  // Stored before the files are written, so the destructor frees both even if a write throws.
  impl_->issued.emplace_back(cert, key);
  Issued out{dir_ / (spec.stem + ".pem"), dir_ / (spec.stem + ".key"), dir_ / (spec.stem + ".der"), cert_der(cert)};
  write_text(out.cert, cert_pem(cert));
  write_text(out.key, key_pem(key));
  write_text(out.der, out.der_bytes);
  return out;
}

namespace {
// Issued holds paths and bytes but no OpenSSL pointers, so the DER bytes serve as the identity.
// The pointers returned still belong to the Pki.
std::pair<X509*, EVP_PKEY*> find(const std::vector<std::pair<X509*, EVP_PKEY*>>& issued, const Issued& leaf) {
  for (const auto& [c, k] : issued)
    if (cert_der(c) == leaf.der_bytes) return {c, k};
  throw std::runtime_error("test PKI: unknown certificate");
}
}  // namespace

fs::path Pki::write_pfx(const Issued& leaf, const std::string& passphrase, const std::string& stem) {
  auto [cert, key] = find(impl_->issued, leaf);
  STACK_OF(X509)* chain = sk_X509_new_null();
  sk_X509_push(chain, impl_->ca);
  PKCS12* p12 = PKCS12_create(passphrase.c_str(), "molvek test", key, cert, chain, 0, 0, 0, 0, 0);
  // Frees the stack but not its elements; the CA certificate in it is only borrowed and is freed
  // by the destructor.
  sk_X509_free(chain);
  must(p12 != nullptr, "PKCS#12");
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  fs::path p = dir_ / (stem + ".p12");
  write_text(p, std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  return p;
}

fs::path Pki::write_encrypted_key(const Issued& leaf, const std::string& stem) {
  auto [cert, key] = find(impl_->issued, leaf);
  (void)cert;
  // The suffix is the one issue uses, so passing the leaf's own stem replaces its plain key file.
  fs::path p = dir_ / (stem + ".key");
  write_text(p, key_pem(key, EVP_aes_256_cbc(), "secret"));
  return p;
}

struct Process::Impl {
  // Standard error joins standard output, so one reader sees everything the child prints.
  explicit Impl(const std::vector<std::string>& argv)
      : child(argv, {.err = test::SpawnOptions::Err::to_stdout, .own_group = true}) {}
  test::Child child;
  mutable std::mutex mutex;
  std::string out;
  std::thread reader;
};

Process::Process(std::vector<std::string> argv, const std::string& ready) : impl_(new Impl(argv)) {
  impl_->reader = std::thread([impl = impl_] {
    char buf[4096];
    for (;;) {
      // Reads without holding the lock, so output() is not blocked while the child is silent. End
      // of file and errors both end the thread.
      ssize_t n = read(impl->child.stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(impl->mutex);
      impl->out.append(buf, static_cast<std::size_t>(n));
    }
  });
  if (!ready.empty() && !wait_for(ready)) throw std::runtime_error("peer did not start: " + output());
}

Process::~Process() {
  // The order matters: stopping the child ends its output, which lets the reader finish, and only
  // then may the Impl used by that thread be deleted.
  impl_->child.stop();
  if (impl_->reader.joinable()) impl_->reader.join();
  delete impl_;
}

int Process::wait() {
  int code = impl_->child.wait();
  // Joining after the child has ended means output() then holds all that the reader received.
  if (impl_->reader.joinable()) impl_->reader.join();
  return code;
}

std::string Process::output() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->out;
}

bool Process::wait_for(const std::string& text) const {
  // The 200 rounds of 10 ms make up the two seconds. Each round searches the whole output, so text
  // that arrived before the call counts too.
  for (int i = 0; i < 200; ++i) {
    if (output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int Process::accept_port() const {
  std::string out = output();
  auto at = out.find("ACCEPT ");
  if (at == std::string::npos) return 0;
  auto end = out.find('\n', at);
  auto colon = out.rfind(':', end);
  // A colon before the marker belongs to earlier output, so the port counts as not seen.
  if (colon == std::string::npos || colon < at) return 0;
  return std::stoi(out.substr(colon + 1, end - colon - 1));
}


}  // namespace molvek::testpeers
