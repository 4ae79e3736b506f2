/*
 * Gives the tests a running set of HTTP servers and a small client for talking to them.
 * Constructing the peer object spawns node and blocks until one JSON line with three port numbers
 * arrives; its URL builders work from those ports. The GET helper plays a simple browser for
 * redirects and cookies, and it is also how the recorded requests come back as JSON.
 */
#pragma once
// Starts the Node OAuth 2.0 peers (tests/peers/oauth/server.mjs) on 127.0.0.1 and reads back
// what they received. The peer lives as long as this object: closing its input ends it.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/process.hpp"

namespace molvek::testing {

struct HttpGot {
  // Stays 0 after a failed transfer, and last_url stays empty, but body may hold bytes that
  // arrived before the failure.
  long status = 0;
  std::string body;
  std::string last_url;
};

/// A GET with libcurl; follows redirects (with a cookie engine) when asked.
inline HttpGot http_get(const std::string& url, bool follow = false) {
  HttpGot got;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  // An empty file name turns the cookie engine on without reading a file, so a cookie set by one
  // redirect goes out with the next request.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The plus turns the lambda into a plain function pointer, which a variadic function like
  // curl_easy_setopt needs.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got.body);
  if (curl_easy_perform(h) == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &got.status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    // The string belongs to the handle, so it is copied before the cleanup below frees it.
    if (eff) got.last_url = eff;
  }
  curl_easy_cleanup(h);
  return got;
}

class OAuthPeers {
 public:
  explicit OAuthPeers(const std::string& redirect_uri)
      : child_({"node", dir() + "/server.mjs", redirect_uri},
               {.in = molvek::test::SpawnOptions::In::pipe, .dir = dir(), .terminate = false}) {
    const std::string line = child_.read_line();
    child_.close_stdout();
    if (line.empty()) throw std::runtime_error("the OAuth peer did not start (run scripts/npm-deps.sh)");
    auto ports = nlohmann::json::parse(line);
    mock_ = ports["mock"].get<int>();
    oidc_ = ports["oidc"].get<int>();
    quirks_ = ports["quirks"].get<int>();
  }
  OAuthPeers(const OAuthPeers&) = delete;
  OAuthPeers& operator=(const OAuthPeers&) = delete;

  std::string mock(const std::string& path = "") const { return base(mock_) + path; }
  std::string oidc(const std::string& path = "") const { return base(oidc_) + path; }
  std::string quirks(const std::string& path = "") const { return base(quirks_) + path; }

  /// What one peer recorded, oldest first.
  nlohmann::json received(const std::string& base_url) const { return nlohmann::json::parse(http_get(base_url + "/__received").body); }

 private:
  static std::string dir() {
    const char* src = std::getenv("MOLVEK_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/peers/oauth";
  }
  static std::string base(int port) { return "http://127.0.0.1:" + std::to_string(port); }
  molvek::test::Child child_;
  int mock_ = 0, oidc_ = 0, quirks_ = 0;
};

}  // namespace molvek::testing
