#pragma once
// A throwaway certificate authority for tests: CA, server and client certificates (valid,
// expired, for the wrong host), written as PEM, DER, PKCS#12 and encrypted-key files.

#include <filesystem>
#include <string>
#include <vector>

namespace molvek::testpeers {

struct CertSpec {
  std::string cn;                  // empty: no common name
  std::vector<std::string> dns;    // subjectAltName DNS entries
  std::vector<std::string> ips;    // subjectAltName IP entries ("127.0.0.1", "::1")
  long valid_from_days = -1;       // relative to now
  long valid_until_days = 30;
  bool is_ca = false;
  bool rsa = false;                // RSA 2048 instead of EC P-256
  long serial = 0;                 // 0: the next of a counter
  std::string bmp_cn;              // a common name stored as BMPString (ASCII only)
  std::string stem;                // file names: <stem>.pem, <stem>.key, <stem>.der
};

struct Issued {
  std::filesystem::path cert;      // PEM
  std::filesystem::path key;       // PEM (PKCS#8, unencrypted)
  std::filesystem::path der;       // the certificate in DER
  std::string der_bytes;
};

class Pki {
 public:
  /// Creates the CA ("Molvek Test CA") in `dir`.
  explicit Pki(std::filesystem::path dir, std::string ca_name = "Molvek Test CA");
  ~Pki();
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;

  const Issued& ca() const { return ca_; }
  /// A certificate signed by this CA (or self-signed when `self_signed`).
  Issued issue(const CertSpec& spec, bool self_signed = false);
  /// PKCS#12 of a certificate and key, with the CA certificate in its chain.
  std::filesystem::path write_pfx(const Issued& leaf, const std::string& passphrase, const std::string& stem);
  /// The key of `leaf` as an encrypted PKCS#8 PEM.
  std::filesystem::path write_encrypted_key(const Issued& leaf, const std::string& stem);
  const std::filesystem::path& dir() const { return dir_; }

 private:
  struct Impl;
  std::filesystem::path dir_;
  Impl* impl_;
  Issued ca_;
};

/// A program started by a test (openssl s_server, tinyproxy, microsocks), killed on destruction.
class Process {
 public:
  /// Starts argv (no shell); when `ready` is not empty, waits until its output holds it.
  Process(std::vector<std::string> argv, const std::string& ready = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  /// Waits for the program to end; its exit status.
  int wait();
  /// Everything it wrote so far (stdout and stderr).
  std::string output() const;
  /// Waits up to two seconds for `text` in the output.
  bool wait_for(const std::string& text) const;
  /// The port after "ACCEPT 127.0.0.1:" (openssl s_server), 0 when not seen.
  int accept_port() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace molvek::testpeers
