#include "core/oauth2/grants.hpp"
#include "core/transport/client.hpp"

namespace molvek::oauth2 {

Endpoint endpoint_for(const transport::SendOptions& options) {
  // The send options decide proxy, roots, verification and client certificate for the token
  // URL's host, exactly as for a send; the cookie jar and the capture are not used.
  PrepareHandle prepare = [options](CURL* easy, const std::string& url) -> Result<std::shared_ptr<void>> {
    auto client = transport::configure_client(easy, options, url);
    if (!client) return client.error();
    return std::shared_ptr<void>(std::make_shared<transport::Client>(std::move(*client)));
  };
  return Endpoint{curl_token_http(std::move(prepare)), options.timeoutMs};
}

}  // namespace molvek::oauth2
