#include "tests/http/peer.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace molvek::http::test {

namespace {

std::string source_dir() {
  const char* s = std::getenv("MOLVEK_SOURCE_DIR");
  return s ? s : ".";
}

void sh(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  ~Child() {
    if (stdin_fd >= 0) ::close(stdin_fd);  // the peer exits when its input ends
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Child& child() {
  static Child c;
  return c;
}

}  // namespace

std::string plain_get(const std::string& url) {
  std::string out;
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_perform(e);
  curl_easy_cleanup(e);
  return out;
}

Peer& Peer::get() {
  static Peer peer;
  return peer;
}

Peer::Peer() {
  char tmpl[] = "/tmp/molvek-http-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir = tmpl;
  {
    std::ofstream ext(dir + "/ext.cnf");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  }
  sh("cd " + dir +
     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Molvek Test CA'"
     " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
  sh("cd " + dir + " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost'");
  sh("cd " + dir +
     " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30"
     " -extfile ext.cnf");
  sh("cd " + dir +
     " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self.key -out self.pem"
     " -days 30 -subj '/CN=self signed'");
  ca_file = dir + "/ca.pem";
  self_signed = dir + "/self.pem";

  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::string script = source_dir() + "/tests/peers/http/server.js";
    std::string cert = dir + "/server.pem", key = dir + "/server.key";
    ::execlp("node", "node", script.c_str(), cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  child().pid = pid;
  child().stdin_fd = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) throw std::runtime_error("the Node peer did not start");
  ports_ = nlohmann::json::parse(line);
}

int Peer::port(const std::string& server) const { return ports_.at(server).get<int>(); }

std::string Peer::url(const std::string& server, const std::string& path) const {
  std::string scheme = server == "plain" ? "http" : "https";
  return scheme + "://127.0.0.1:" + std::to_string(port(server)) + path;
}

nlohmann::json Peer::received() const { return nlohmann::json::parse(plain_get(url("plain", "/__log"))); }

void Peer::reset() const { plain_get(url("plain", "/__reset")); }

}  // namespace molvek::http::test
