#pragma once
// A test peer run as a child process (a Node script or any program) that prints one JSON
// line once it listens, e.g. {"http": 40123}; it ends when its standard input closes or
// when the object is destroyed. Ports come from the peer binding port 0.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::test {

/// The repository root (MOLVEK_SOURCE_DIR, set by ctest), else ".".
std::string source_dir();

/// A CA and a server certificate for 127.0.0.1 and localhost made with the openssl command.
struct TestCa {
  explicit TestCa(const std::string& dir);
  std::string ca_pem, server_pem, server_key;
};

class ChildPeer {
 public:
  /// Starts `argv` (argv[0] looked up on PATH) and waits for its first stdout line; throws
  /// std::runtime_error when it does not start or prints no JSON.
  explicit ChildPeer(const std::vector<std::string>& argv);
  ChildPeer(const ChildPeer&) = delete;
  ChildPeer& operator=(const ChildPeer&) = delete;

  const nlohmann::json& info() const { return info_; }
  int port(const std::string& name) const { return info_.at(name).get<int>(); }

 private:
  Child child_;
  nlohmann::json info_;
};

/// GET with a plain libcurl easy handle, no proxy; the body ("" on failure).
std::string plain_get(const std::string& url);

}  // namespace molvek::test
