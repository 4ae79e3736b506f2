#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/transport/cert_info.hpp"
#include "core/transport/certificates.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::transport {
namespace {

namespace fs = std::filesystem;
using testpeers::CertSpec;
using testpeers::Issued;
using testpeers::Pki;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class Certificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new molvek::test::TempDir;
    pki_ = new Pki(dir_->path);
    server_ = new Issued(pki_->issue({.cn = "server-1", .dns = {"localhost", "api.example.com"}, .ips = {"127.0.0.1", "::1"}, .stem = "server"}));
    client_ = new Issued(pki_->issue({.cn = "client-1", .stem = "client"}));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete client_;
    delete pki_;
    delete dir_;
  }
  static molvek::test::TempDir* dir_;
  static Pki* pki_;
  static Issued* server_;
  static Issued* client_;
};
molvek::test::TempDir* Certificates::dir_;
Pki* Certificates::pki_;
Issued* Certificates::server_;
Issued* Certificates::client_;

TEST_F(Certificates, CaFilesInEveryAcceptedForm) {
  std::string ca = slurp(pki_->ca().cert), srv = slurp(server_->cert), cli = slurp(client_->cert);
  std::string trusted = ca;
  trusted.replace(trusted.find("BEGIN CERTIFICATE"), 17, "BEGIN TRUSTED CERTIFICATE");
  trusted.replace(trusted.find("END CERTIFICATE"), 15, "END TRUSTED CERTIFICATE");
  std::string damaged = srv;
  damaged[damaged.find('\n') + 5] = '!';
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"DER", pki_->ca().der_bytes, {pki_->ca().der_bytes}},
      {"PEM bundle", ca + srv + cli, {pki_->ca().der_bytes, server_->der_bytes, client_->der_bytes}},
      {"trusted certificate block", trusted, {pki_->ca().der_bytes}},
      {"comments between blocks, CRLF", "# bundle\r\n" + ca + "\r\nsubject=whatever\r\n" + srv, {pki_->ca().der_bytes, server_->der_bytes}},
      {"damaged block skipped", ca + damaged, {pki_->ca().der_bytes}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto certs = parse_ca_pem(c.bytes);
    ASSERT_TRUE(certs) << certs.error().message;
    EXPECT_EQ(*certs, c.expected);
  }
  EXPECT_EQ(parse_ca_pem(damaged).error().message, "no certificate found in the file");
  EXPECT_EQ(parse_ca_pem(slurp(client_->key)).error().message, "no certificate found in the file");
}

TEST_F(Certificates, LoadCaNamesThePathAsWritten) {
  fs::path key_only = *dir_ / "key-only.pem";
  put(key_only, slurp(client_->key));
  EXPECT_EQ(load_ca({"", "", key_only.string(), true}).error().message,
            "CA certificate " + key_only.string() + ": no certificate found in the file");
  EXPECT_EQ(load_ca({"", "", "  ", true}).error().message, "CA certificate: no file chosen");
  EXPECT_EQ(load_ca({"", "", "~/molvek-missing-ca.pem", true}).error().message,
            "CA certificate ~/molvek-missing-ca.pem: No such file or directory");
  EXPECT_EQ(load_ca({"", "", dir_->path, true}).error().message, "CA certificate " + dir_->path + ": Is a directory");
  auto ok = load_ca({"", "", pki_->ca().cert.string(), false});  // enabled is the caller's business
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
}

TEST_F(Certificates, TildeMeansHomeAlsoWithSurroundingSpaces) {
  const molvek::test::ScopedEnv home_env("HOME", dir_->path);
  auto bytes = read_cert_file("  ~/ca.pem ", "CA certificate");
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, slurp(pki_->ca().cert));
}

TEST(ClientCertFor, MostSpecificEnabledEntryWins) {
  std::vector<ClientCert> certs{
      {.id = "any", .host = "*", .enabled = true},
      {.id = "sub", .host = "*.example.com", .enabled = true},
      {.id = "host", .host = "api.example.com", .enabled = true},
      {.id = "port", .host = "api.example.com:8443", .enabled = true},
      {.id = "off", .host = "off.example.com", .enabled = false},
  };
  struct Case {
    const char* url;
    const char* id;
  };
  const Case cases[] = {
      {"https://api.example.com:8443/x", "port"}, {"https://api.example.com/", "host"},
      {"https://www.example.com/", "sub"},        {"https://other.test/", "any"},
      {"https://off.example.com/", "sub"},        {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ClientCert* chosen = client_cert_for(certs, c.url);
    if (c.id == nullptr) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_EQ(chosen->id, c.id);
    }
  }
  std::vector<ClientCert> twins{{.id = "first", .host = "h", .enabled = true}, {.id = "second", .host = "h", .enabled = true}};
  EXPECT_EQ(client_cert_for(twins, "https://h/")->id, "second");
  EXPECT_EQ(client_cert_for({{.host = "h"}}, "https://h/"), nullptr);
}

TEST(DerToPem, SixtyFourCharacterLines) {
  std::string quartets;
  for (int i = 0; i < 16; ++i) quartets += "YWFh";
  EXPECT_EQ(der_to_pem("X", std::string(48, 'a')), "-----BEGIN X-----\n" + quartets + "\n-----END X-----\n");
  EXPECT_EQ(der_to_pem("CERTIFICATE", std::string(49, '\0')),
            "-----BEGIN CERTIFICATE-----\n" + std::string(64, 'A') + "\nAA==\n-----END CERTIFICATE-----\n");
}

TEST_F(Certificates, IdentityFromFilesAndArchives) {
  fs::path combined = *dir_ / "combined.pem";
  put(combined, slurp(client_->cert) + slurp(client_->key));
  fs::path pfx = pki_->write_pfx(*client_, "pw", "client");
  fs::path encrypted = pki_->write_encrypted_key(*client_, "client-encrypted");
  fs::path traditional = *dir_ / "traditional.key";
  put(traditional, "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nAAAA\n-----END RSA PRIVATE KEY-----\n");
  std::string c = client_->cert.string(), k = client_->key.string(), d = client_->der.string();
  const std::string encrypted_text =
      "the private key is encrypted. Use a PFX/P12 file with its passphrase, or decrypt the key with "
      "`openssl pkey -in key.pem -out key-plain.pem`";
  struct Case {
    const char* name;
    ClientCert cert;
    std::size_t chain;   // 0: fails
    std::string error;
  };
  const Case cases[] = {
      {"PEM certificate and key", {.host = "h", .certPath = c, .keyPath = k}, 1, ""},
      {"DER certificate and PEM key", {.host = "h", .certPath = d, .keyPath = k}, 1, ""},
      {"one file holds both", {.host = "h", .certPath = combined.string(), .keyPath = " " + combined.string()}, 1, ""},
      {"PKCS#12 with its chain", {.host = "h", .certPath = "ignored", .pfxPath = pfx.string(), .passphrase = "pw"}, 2, ""},
      {"DER certificate without key", {.host = "h", .certPath = d}, 0, "no private key found. Choose the key file, or a PEM that has both"},
      {"no certificate path", {.host = "h"}, 0, "Client certificate: no file chosen"},
      {"missing key file", {.host = "h", .certPath = c, .keyPath = "/nonexistent/k.pem"}, 0, "Private key /nonexistent/k.pem: No such file or directory"},
      {"encrypted PKCS#8 key", {.host = "h", .certPath = c, .keyPath = encrypted.string()}, 0, encrypted_text},
      {"encrypted traditional key", {.host = "h", .certPath = c, .keyPath = traditional.string()}, 0, encrypted_text},
      {"wrong passphrase", {.host = "h", .pfxPath = pfx.string(), .passphrase = "nope"}, 0, "PFX file " + pfx.string() + ": wrong passphrase"},
      {"empty passphrase where one is set", {.host = "h", .pfxPath = pfx.string()}, 0, "PFX file " + pfx.string() + ": wrong passphrase"},
      {"not an archive", {.host = "h", .pfxPath = c}, 0, ""},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto id = client_identity(cs.cert);
    if (cs.chain > 0) {
      ASSERT_TRUE(id) << id.error().message;
      EXPECT_EQ(id->chain.size(), cs.chain);
      EXPECT_EQ(id->chain.front(), client_->der_bytes);
      EXPECT_FALSE(id->key.empty());
    } else {
      ASSERT_FALSE(id);
      if (!cs.error.empty()) EXPECT_EQ(id.error().message, cs.error);
      else EXPECT_EQ(id.error().message.rfind("PFX file " + c + ": ", 0), 0u) << id.error().message;
    }
  }
}

TEST_F(Certificates, ArchiveFromOlderToolsWithLegacyCiphers) {
  fs::path legacy = *dir_ / "legacy.p12";
  testpeers::Process export_p12({"openssl", "pkcs12", "-export", "-legacy", "-in", client_->cert.string(), "-inkey",
                                 client_->key.string(), "-out", legacy.string(), "-passout", "pass:pw"});
  ASSERT_EQ(export_p12.wait(), 0) << export_p12.output();
  auto id = client_identity({.host = "h", .pfxPath = legacy.string(), .passphrase = "pw"});
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->chain.front(), client_->der_bytes);
  EXPECT_EQ(client_identity({.host = "h", .pfxPath = legacy.string(), .passphrase = "x"}).error().message,
            "PFX file " + legacy.string() + ": wrong passphrase");
}

TEST_F(Certificates, SummaryOfCertificatesAndEntries) {
  auto s = describe_certs(server_->der_bytes);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->subject, "O=Molvek Tests, CN=server-1");
  EXPECT_EQ(s->issuer, "O=Molvek Tests, CN=Molvek Test CA");
  EXPECT_EQ(s->name, "server-1");
  EXPECT_EQ(s->sans, (std::vector<std::string>{"localhost", "api.example.com", "127.0.0.1"}));  // IPv6 left out
  EXPECT_FALSE(s->isCa);
  EXPECT_FALSE(s->selfSigned);
  EXPECT_EQ(s->keyType, "EC");
  EXPECT_EQ(s->sha256.size(), 95u);
  EXPECT_LT(s->notBefore, s->notAfter);
  EXPECT_EQ(s->notAfter - s->notBefore, 31 * 86400);

  auto ca = describe_certs(pki_->ca().der_bytes);
  ASSERT_TRUE(ca);
  EXPECT_TRUE(ca->isCa && ca->selfSigned);

  Issued nameless = pki_->issue({.dns = {"only.example"}, .stem = "nameless"});
  EXPECT_EQ(describe_certs(nameless.der_bytes)->name, "only.example");
  Issued bare = pki_->issue({.stem = "bare"});
  EXPECT_EQ(describe_certs(bare.der_bytes)->name, "O=Molvek Tests");
  Issued rsa = pki_->issue({.cn = "rsa", .rsa = true, .stem = "rsa"});
  EXPECT_EQ(describe_certs(rsa.der_bytes)->keyType, "RSA");
  EXPECT_EQ(describe_certs("garbage").error().message.rfind("not a valid certificate: ", 0), 0u);

  fs::path pfx = pki_->write_pfx(*client_, "pw", "summary");
  auto entry = load_client_cert({.host = "h", .pfxPath = pfx.string(), .passphrase = "pw"});
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->name, "client-1");
  EXPECT_EQ(entry->count, 2u);
  EXPECT_TRUE(entry->hasKey);

  fs::path bundle = *dir_ / "bundle.pem";
  put(bundle, slurp(server_->cert) + slurp(client_->cert) + slurp(pki_->ca().cert));
  auto inspected = inspect_ca_file(bundle.string());
  ASSERT_TRUE(inspected);
  EXPECT_EQ(inspected->name, "server-1");
  EXPECT_EQ(inspected->count, 3u);
  EXPECT_FALSE(inspected->hasKey);
  EXPECT_EQ(inspect_ca_file("").error().message, "CA certificate: no file chosen");
  auto json = to_json(*inspected);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"subject", "issuer", "name", "sans", "notBefore", "notAfter", "sha256", "isCa",
                                            "selfSigned", "count", "hasKey", "keyType"}));
}

TEST_F(Certificates, PresentedCertificateDetails) {
  auto info = transport::cert_info(server_->der_bytes + "trailing bytes");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subject, "O=Molvek Tests, CN=server-1");
  EXPECT_EQ(info->commonName, "server-1");
  EXPECT_EQ(info->issuerCommonName, "Molvek Test CA");
  EXPECT_EQ(info->altNames, (std::vector<std::string>{"localhost", "api.example.com", "127.0.0.1", "::1"}));
  EXPECT_EQ(info->signatureAlgorithm, "ecdsa-with-SHA256");
  EXPECT_EQ(info->publicKey, "EC 256");
  EXPECT_EQ(info->notAfter - info->notBefore, 31LL * 86400 * 1000);
  Issued high = pki_->issue({.cn = "high", .serial = 0x80A1, .stem = "high-serial"});
  EXPECT_EQ(transport::cert_info(high.der_bytes)->serial, "00:80:a1");  // the sign byte is kept
  EXPECT_NE(info->sha256, describe_certs(server_->der_bytes)->sha256);  // of the whole input

  Issued rsa = pki_->issue({.cn = "rsa", .rsa = true, .stem = "rsa-info"});
  auto r = transport::cert_info(rsa.der_bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->publicKey, "RSA 2048");
  EXPECT_EQ(r->signatureAlgorithm, "ecdsa-with-SHA256");  // signed by the EC CA
  EXPECT_EQ(transport::cert_info(slurp(server_->cert)), std::nullopt);  // PEM text is not DER
  Issued bare = pki_->issue({.stem = "bare-info"});
  EXPECT_EQ(transport::cert_info(bare.der_bytes)->commonName, std::nullopt);
  Issued bmp = pki_->issue({.bmp_cn = "wide", .stem = "bmp"});
  auto wide = transport::cert_info(bmp.der_bytes);
  EXPECT_EQ(wide->subject, "O=Molvek Tests, CN=wide");
  EXPECT_EQ(wide->commonName, std::nullopt);  // only the four plain string types count
  EXPECT_EQ(describe_certs(bmp.der_bytes)->name, "O=Molvek Tests, CN=wide");
}

}  // namespace
}  // namespace molvek::transport
