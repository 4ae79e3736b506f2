#pragma once
// The service stand-in (tests/peers/service/server.js) with the program pointed at it through
// the test gate, and helpers to script its answers and read what it received.

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/node_peer.hpp"

namespace molvek_lib::testing {

class ServicePeer {
 public:
  ServicePeer() : peer_({"node", molvek::test::source_dir() + "/tests/peers/service/server.js"}) {
    base_ = "http://127.0.0.1:" + std::to_string(peer_.port("http"));
    setenv("MOLVEK_AUTOMATION", "1", 1);
    setenv("MOLVEK_SERVICE_BASE", base_.c_str(), 1);
  }
  ~ServicePeer() {
    unsetenv("MOLVEK_SERVICE_BASE");
    unsetenv("MOLVEK_AUTOMATION");
  }
  const std::string& base() const { return base_; }
  /// Merges `settings` into the peer's answers (see server.js).
  void set(const nlohmann::json& settings) const;
  /// Every request the peer recorded, oldest first.
  nlohmann::json log() const { return nlohmann::json::parse(molvek::test::plain_get(base_ + "/__log")); }

 private:
  molvek::test::ChildPeer peer_;
  std::string base_;
};

}  // namespace molvek_lib::testing
