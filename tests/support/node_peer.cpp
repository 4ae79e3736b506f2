#include "tests/support/node_peer.hpp"

#include <curl/curl.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace molvek::test {

std::string source_dir() {
  const char* s = std::getenv("MOLVEK_SOURCE_DIR");
  return s ? s : ".";
}

namespace {
void sh(const std::string& cmd) {
  if (run_shell(cmd, true).status != 0) throw std::runtime_error("failed: " + cmd);
}
}  // namespace

TestCa::TestCa(const std::string& dir) {
  std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  sh("cd " + dir +
     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Molvek Test CA'"
     " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
  sh("cd " + dir + " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost'");
  sh("cd " + dir +
     " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30"
     " -extfile ext.cnf");
  ca_pem = dir + "/ca.pem";
  server_pem = dir + "/server.pem";
  server_key = dir + "/server.key";
}

ChildPeer::ChildPeer(const std::vector<std::string>& argv) : child_(argv, {.in = SpawnOptions::In::pipe}) {
  const std::string line = child_.read_line();
  child_.close_stdout();
  info_ = nlohmann::json::parse(line, nullptr, false);
  if (line.empty() || info_.is_discarded()) throw std::runtime_error("the peer " + argv.at(0) + " did not start");
}

namespace {
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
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

}  // namespace molvek::test
