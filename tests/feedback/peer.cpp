/*
 * Posts a JSON settings object to the peer's /__set address and throws when the transfer itself
 * fails.
 */
#include "tests/feedback/peer.hpp"

#include <stdexcept>

#include <curl/curl.h>

namespace molvek_lib::testing {

void ServicePeer::set(const nlohmann::json& settings) const {
  CURL* easy = curl_easy_init();
  const std::string url = base_ + "/__set", body = settings.dump();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // curl keeps only the pointer here, so `body` has to outlive the perform call below.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  const CURLcode rc = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  if (rc != CURLE_OK) throw std::runtime_error("the service peer did not take its settings");
}

}  // namespace molvek_lib::testing
