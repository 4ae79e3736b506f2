#include "core/oauth2/grants.hpp"

namespace molvek::oauth2 {

Endpoint endpoint_for(const transport::SendOptions& options) {
  // The send options decide proxy, roots, verification and client certificate for the token
  // URL's host, exactly as for a send; the cookie jar and the capture are not used.
  return Endpoint{engine_token_http(options), options.timeoutMs};
}

}  // namespace molvek::oauth2
