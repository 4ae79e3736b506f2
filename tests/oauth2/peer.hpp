#pragma once
// Starts the Node OAuth 2.0 peers (tests/peers/oauth/server.mjs) on 127.0.0.1 and reads back
// what they received. The peer lives as long as this object: closing its input ends it.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace molvek::testing {

struct HttpGot {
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
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got.body);
  if (curl_easy_perform(h) == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &got.status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    if (eff) got.last_url = eff;
  }
  curl_easy_cleanup(h);
  return got;
}

class OAuthPeers {
 public:
  explicit OAuthPeers(const std::string& redirect_uri) {
    const char* src = std::getenv("MOLVEK_SOURCE_DIR");
    std::string dir = std::string(src ? src : ".") + "/tests/peers/oauth";
    std::string script = dir + "/server.mjs";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    const char* argv[] = {"node", script.c_str(), redirect_uri.c_str(), nullptr};
    if (posix_spawnp(&pid_, "node", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("could not start node");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.empty()) throw std::runtime_error("the OAuth peer did not start (run scripts/npm-deps.sh)");
    auto ports = nlohmann::json::parse(line);
    mock_ = ports["mock"].get<int>();
    oidc_ = ports["oidc"].get<int>();
    quirks_ = ports["quirks"].get<int>();
  }
  ~OAuthPeers() {
    ::close(stdin_);
    int status = 0;
    if (::waitpid(pid_, &status, 0) < 0) ::kill(pid_, SIGKILL);
  }
  OAuthPeers(const OAuthPeers&) = delete;
  OAuthPeers& operator=(const OAuthPeers&) = delete;

  std::string mock(const std::string& path = "") const { return base(mock_) + path; }
  std::string oidc(const std::string& path = "") const { return base(oidc_) + path; }
  std::string quirks(const std::string& path = "") const { return base(quirks_) + path; }

  /// What one peer recorded, oldest first.
  nlohmann::json received(const std::string& base_url) const { return nlohmann::json::parse(http_get(base_url + "/__received").body); }

 private:
  static std::string base(int port) { return "http://127.0.0.1:" + std::to_string(port); }
  pid_t pid_ = -1;
  int stdin_ = -1;
  int mock_ = 0, oidc_ = 0, quirks_ = 0;
};

/// A port that was free a moment ago (bound to port 0 on 127.0.0.1 and released).
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace molvek::testing
